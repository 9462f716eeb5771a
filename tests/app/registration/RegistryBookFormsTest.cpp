// Registry books through their forms on a real database folder: creating one (and the
// refusals), choosing one, closing one, and the check every registration operation runs.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "app/registration/Unit26.h"
#include "app/registration/Unit27.h"
#include "app/registration/Unit28.h"
#include "app/registration/Unit29.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DateTexts.h"
#include "app/shell/MainCommands.h"
#include "app/shell/Unit1.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Drives the registry book forms with scripted dialogs against a database folder on disk. A test
// queues a handler with onModal, then opens the form; the handler types, selects rows and clicks
// while the form is modal, and the test afterwards compares the recorded messages, the book table
// and the main window with what it expects. The forms and helpers share the one book table of the
// data module, so its cursor, index and filter carry over from one step to the next. This constant
// is initialised at namespace scope, so the Qt platform is chosen before a test body runs.
const bool kQtPlatform = testsupport::chooseQtPlatform();

using Messages = std::vector<std::pair<String, String>>;  // caption, text

// The data module, main window and forms are rebuilt for each test, because a chosen book lives on
// in all of them: in the open tables, in the main window's fields and in its status bar.
class RegistryBookFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    // The data module comes first and the forms after it; TearDown undoes this in reverse, so no
    // form outlives the tables.
    data = std::make_unique<apptest::ScopedDataModule>(testsupport::testDir("books_") / "database");
    main = std::make_unique<TForm1>();
    form26 = std::make_unique<TForm26>();
    form27 = std::make_unique<TForm27>();
    form28 = std::make_unique<TForm28>();
    form29 = std::make_unique<TForm29>();
    // Cleared before registering, so that no target left by an earlier test can lead to a form
    // that has been destroyed.
    CommandTargets().Clear();
    RegisterRegistryBookForms();
  }
  void TearDown() override {
    CommandTargets().Clear();
    form29.reset();
    form28.reset();
    form27.reset();
    form26.reset();
    main.reset();
    data.reset();
    // Resetting the owners above destroys the forms; the global pointers are set to null here so
    // that the next test cannot reach a dead form through them.
    Form26 = nullptr;
    Form27 = nullptr;
    Form28 = nullptr;
    Form29 = nullptr;
    Form1 = nullptr;
  }

  // The first star unwraps the unique_ptr, the second is the scoped module's own operator.
  TDataModule2& dm() { return **data; }
  const std::filesystem::path& folder() { return data->Folder(); }

  // Creates a book through the creation form as a user does: show, type, "Tárol", close.
  void create(const String& Name, const String& Prefix = u"", const String& Suffix = u"",
              const String& Note = u"") {
    // Queued before ShowModal, which returns only once the form has closed. The lambda may
    // therefore hold the parameters by reference. The closing click follows the store click
    // unconditionally, so the form also closes when the identifier is refused.
    dialogs.onModal(u"Form26", [&](TForm&) {
      form26->Edit1->SetText(Name);
      form26->Edit2->SetText(Prefix);
      form26->Edit3->SetText(Suffix);
      form26->Memo1->SetText(Note);
      form26->BitBtn2->Click();
      form26->BitBtn1->Click();
    });
    form26->ShowModal();
  }

  // Moves the book table to the row of Name, as a click on the grid row does.
  void select(const String& Name) {
    // Walks the table under whatever index and filter are in force, so inside a form that filters
    // the books only the rows let through can be found. The comparison is exact, case included. On
    // success the early return leaves the cursor on the row, which the next button click acts on.
    TVuvTable& books = *dm().tbl_Iktkonyv;
    for (books.First(); !books.Eof(); books.Next()) {
      if (books.FieldByName(u"AZ")->AsString() == Name) return;
    }
    // FAIL leaves only this helper; the caller carries on with its clicks while the table stands
    // at its end.
    FAIL() << "no book " << rtl::toUtf8(Name);
  }

  void choose(const String& Name) {
    dialogs.onModal(u"Form29", [&](TForm&) {
      select(Name);
      form29->BitBtn2->Click();
      form29->BitBtn1->Click();
    });
    form29->ShowModal();
  }

  // Gives the file name stem of a book, to which the suffixes of its tables are added, or an empty
  // string when there is no such book. It switches the book table to the AZ index, which FindKey
  // searches, and leaves both index and cursor changed, so select a row again before relying on
  // the current one.
  String stemOf(const String& Name) {
    TVuvTable& books = *dm().tbl_Iktkonyv;
    books.SetIndexName(u"AZ");
    if (!books.FindKey({Variant(Name)})) return String();
    return books.FieldByName(u"FILEN")->AsString();
  }

  // Takes the message count noted before a step and returns what came after it: with 2 noted and 4
  // recorded now, the entries at 2 and 3. Passing 0 returns everything since the test began.
  Messages messagesSince(std::size_t From) const {
    Messages m;
    for (std::size_t i = From; i < dialogs.messages().size(); ++i)
      m.emplace_back(dialogs.messages()[i].Caption, dialogs.messages()[i].Text);
    return m;
  }

  // The picture goes to the common work folder, not the test's database folder, so each caller
  // needs a file name of its own.
  void screenshot(TForm& Form, const char* Name) {
    const String path = rtl::fromUtf8((testsupport::workDir() / Name).string());
    EXPECT_TRUE(ui::saveScreenshot(Form, path));
  }

  // Declared first and so destroyed last: the scripted answers stay available as long as any form
  // exists.
  ui::ScriptedDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> data;
  std::unique_ptr<TForm1> main;
  std::unique_ptr<TForm26> form26;
  std::unique_ptr<TForm27> form27;
  std::unique_ptr<TForm28> form28;
  std::unique_ptr<TForm29> form29;
};

TEST_F(RegistryBookFormsTest, CreatingABookStoresItsRowAndMakesItsFourTables) {
  dialogs.onModal(u"Form26", [&](TForm&) {
    // The label counts the books: 0 before storing, 1 straight after it, while the form is still
    // open.
    EXPECT_EQ(form26->Label2->Caption(), u"0");
    form26->Edit1->SetText(u"Bejövő 2024");
    form26->Edit2->SetText(u"B");
    form26->Edit3->SetText(u"/24");
    form26->Memo1->SetText(u"Beérkező levelek\r\nmásodik sor");
    screenshot(*form26, "form26_create_book.png");
    form26->BitBtn2->Click();
    // Storing empties all four inputs and keeps the form open, ready for another book.
    EXPECT_EQ(form26->Edit1->Text(), u"");
    EXPECT_EQ(form26->Edit2->Text(), u"");
    EXPECT_EQ(form26->Edit3->Text(), u"");
    EXPECT_EQ(form26->Memo1->Text(), u"");
    EXPECT_EQ(form26->Label2->Caption(), u"1");
    form26->BitBtn1->Click();
  });
  form26->ShowModal();
  EXPECT_TRUE(dialogs.messages().empty());
  EXPECT_EQ(form26->Caption(), u"Iktató könyv létrehozás:");

  TVuvTable& books = *dm().tbl_Iktkonyv;
  EXPECT_EQ(books.IndexName(), u"AZ");
  ASSERT_EQ(books.RecordCount(), 1);
  books.First();
  EXPECT_EQ(books.FieldByName(u"AZ")->AsString(), u"Bejövő 2024");
  EXPECT_EQ(books.FieldByName(u"ELOT")->AsString(), u"B");
  EXPECT_EQ(books.FieldByName(u"UTOT")->AsString(), u"/24");
  EXPECT_EQ(books.FieldByName(u"UTFOSZ")->AsInteger(), 0);
  EXPECT_FALSE(books.FieldByName(u"LEZVA")->AsBoolean());
  EXPECT_EQ(books.FieldByName(u"LEIR")->AsString(), u"Beérkező levelek\r\nmásodik sor");
  EXPECT_EQ(books.FieldByName(u"LETRH")->AsString(), WholeShortDateText(Date()));
  EXPECT_EQ(books.FieldByName(u"LEZVAD")->AsString(), u"");
  const String stem = books.FieldByName(u"FILEN")->AsString();
  // A stem is 11 letters, an underscore and one to three further characters, hence 13 to 15 in
  // all; position 11 holds the underscore.
  ASSERT_GE(stem.size(), 13u);
  ASSERT_LE(stem.size(), 15u);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_NE(String(kStemLetters).find(stem[i]), String::npos);
  EXPECT_EQ(stem[11], u'_');
  EXPECT_TRUE(AllBookFilesExist(folder(), stem));
  for (const TBookTable& spec : BookTables()) {
    // Opened through a new table object instead of the data module's own, so the files are proved
    // usable by themselves. Field and index counts are compared with the same specification that
    // supplies the suffix.
    TVuvTable t(nullptr);
    t.SetDatabaseName(u"VuvDatabase1");
    t.SetTableName(stem + spec.Suffix);
    ASSERT_NO_THROW(t.Open()) << rtl::toUtf8(spec.Suffix);
    EXPECT_EQ(t.FieldCount(), static_cast<int>(spec.Fields.size()));
    // Refreshes the index definitions from the table, so that Count reflects what is stored.
    t.IndexDefs().Update();
    EXPECT_EQ(t.IndexDefs().Count(), static_cast<int>(spec.Indexes.size()));
  }
}

TEST_F(RegistryBookFormsTest, TheMainWindowsCommandsOpenTheBookForms) {
  const TCommand& creating = *FindMenuCommand(u"Adatbázis karbantartás > Iktató könyv > Létrehozás");
  const TCommand& closing = *FindMenuCommand(u"Adatbázis karbantartás > Iktató könyv > Lezárás");
  const TCommand& choosing = *FindMenuCommand(u"Adatbázis karbantartás > Iktató könyv > Választás");
  // The three commands stay available with no book at all; the refusal comes as a message when the
  // command runs.
  for (const TCommand* c : {&creating, &closing, &choosing}) EXPECT_TRUE(main->Commands->Available(*c));
  // Without books, closing and choosing are refused.
  main->Commands->Run(choosing);
  main->Commands->Run(closing);
  EXPECT_EQ(messagesSince(0), (Messages{{u"Figyelem:", u"Nincs létrehozott iktatókönyv !!!"},
                                        {u"Figyelem:", u"Nincs létrehozott iktatókönyv !!!"}}));
  dialogs.onModal(u"Form26", [&](TForm&) {
    form26->Edit1->SetText(u"Bejövő 2024");
    form26->BitBtn2->Click();
    form26->BitBtn1->Click();
  });
  main->Commands->Run(creating);
  // Still the two refusals from above: creating through the menu adds no message.
  EXPECT_EQ(dialogs.messages().size(), 2u);
  EXPECT_FALSE(stemOf(u"Bejövő 2024").empty());
  dialogs.onModal(u"Form29", [&](TForm&) {
    select(u"Bejövő 2024");
    form29->BitBtn2->Click();
    form29->BitBtn1->Click();
  });
  main->Commands->Run(choosing);
  EXPECT_EQ(main->StatusBar1->Panels(1).Text(), u"Iktató könyv: Bejövő 2024.");
  // No dialog came up that the script had no answer for.
  EXPECT_EQ(dialogs.unanswered().size(), 0u);
}

TEST_F(RegistryBookFormsTest, RefusedIdentifiersStoreNothing) {
  create(u"Bejövő 2024");
  ASSERT_TRUE(dialogs.messages().empty());
  // Counted once a valid book exists, so table files left behind by a refused attempt would raise
  // the number.
  const auto filesBefore = std::distance(std::filesystem::directory_iterator(folder()), {});
  struct Case {
    String name;
    String text;
  };
  const String forbidden = u"Nem megengedett karakter az azonosítóban !!!";
  const String existing = u"Már szerepel ilyen azonosítójú iktató könyv az adatállományban !!!";
  // Empty and blank identifiers, then each of the nine characters Windows bars from file names,
  // alone or mixed, and last the identifier already in use.
  const std::vector<Case> cases = {
      {u"", u"Azonosító megadása kötelező !!!"},
      {u"     ", u"Azonosító megadása kötelező !!!"},
      {u"a\\b", forbidden}, {u"a/b", forbidden}, {u"a:b", forbidden}, {u"a*b", forbidden},
      {u"a?b", forbidden},  {u"a<b", forbidden}, {u"a>b", forbidden}, {u"a|b", forbidden},
      {u"a\"b", forbidden}, {u"\"", forbidden},  {u"2024/1 *", forbidden},
      {u"Bejövő 2024", existing},
      // The identifier index compares without regard to case.
      {u"BEJÖVŐ 2024", existing},
      {u"bejövő 2024", existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.name));
    const std::size_t from = dialogs.messages().size();
    create(c.name);
    EXPECT_EQ(messagesSince(from), (Messages{{u"Iktató könyv létrehozása:", c.text}}));
    EXPECT_EQ(dm().tbl_Iktkonyv->RecordCount(), 1);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), filesBefore);
  // Accents count, and a leading space makes another identifier.
  for (const String& other : {String(u"Bejovo 2024"), String(u" Bejövő 2024")}) {
    // Two more identifiers are accepted, which with the first book makes the three records checked
    // below.
    const std::size_t from = dialogs.messages().size();
    create(other);
    EXPECT_TRUE(messagesSince(from).empty()) << rtl::toUtf8(other);
  }
  EXPECT_EQ(dm().tbl_Iktkonyv->RecordCount(), 3);
  EXPECT_FALSE(stemOf(u" Bejövő 2024").empty());
}

TEST_F(RegistryBookFormsTest, ChoosingABookOpensItsTablesAndShowsItsName) {
  create(u"Bejövő 2024", u"B");
  create(u"Kimenő 2024", u"K");
  // Looked up before the form opens, since the lookup moves the book table; the handler selects
  // its row afresh.
  const String stem = stemOf(u"Bejövő 2024");
  dialogs.onModal(u"Form29", [&](TForm&) {
    EXPECT_EQ(form29->Label2->Caption(), u"2");
    EXPECT_TRUE(form29->BitBtn2->Enabled());
    select(u"Bejövő 2024");
    screenshot(*form29, "form29_choose_book.png");
    form29->BitBtn2->Click();
    EXPECT_TRUE(form29->Showing());  // the form stays open
    form29->BitBtn1->Click();
  });
  form29->ShowModal();
  // Counting from 0 also shows that creating the two books raised no message.
  EXPECT_EQ(messagesSince(0), (Messages{{u"Választás:", u"Bejövő 2024 iktató könyv kiválasztva !"}}));
  EXPECT_EQ(main->StatusBar1->Panels(1).Text(), u"Iktató könyv: Bejövő 2024.");
  EXPECT_EQ(main->v_iktkonyv, u"Bejövő 2024");
  EXPECT_FALSE(main->v_iktklez);
  EXPECT_EQ(dm().tbl_Ikt->TableName(), stem + u"_Ikt");
  EXPECT_EQ(dm().tbl_Ikt_All->TableName(), stem + u"_Ikt_all");
  EXPECT_EQ(dm().tbl_Ikt_Ball->TableName(), stem + u"_Ikt_ball");
  EXPECT_EQ(dm().tbl_Ikt_Tet->TableName(), stem + u"_Ikt_tet");
  for (TVuvTable* t : {dm().tbl_Ikt, dm().tbl_Ikt_All, dm().tbl_Ikt_Ball, dm().tbl_Ikt_Tet}) {
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->IndexName(), u"ISZ");
  }
  EXPECT_TRUE(RequireOpenRegistryBook());
  // The book table still stands on the chosen book: B is its prefix, K would be the other one's.
  EXPECT_EQ(dm().tbl_Iktkonyv->FieldByName(u"ELOT")->AsString(), u"B");
}

TEST_F(RegistryBookFormsTest, ABookWithAMissingTableFileIsNotChosen) {
  create(u"Bejövő 2024");
  create(u"Kimenő 2024");
  choose(u"Bejövő 2024");
  const String chosenStem = stemOf(u"Bejövő 2024");
  // One missing file out of four is enough for the choice to be refused.
  std::filesystem::remove(folder() / std::u16string(stemOf(u"Kimenő 2024") + u"_Ikt_tet.tdbt"));
  const std::size_t from = dialogs.messages().size();
  choose(u"Kimenő 2024");
  EXPECT_EQ(messagesSince(from), (Messages{{u"Hiba történt:", u"Nem található az adatállomány !!!"}}));
  // A refused choice leaves the earlier one whole: name, status bar and tables still belong to the
  // first book.
  EXPECT_EQ(main->v_iktkonyv, u"Bejövő 2024");
  EXPECT_EQ(main->StatusBar1->Panels(1).Text(), u"Iktató könyv: Bejövő 2024.");
  EXPECT_EQ(dm().tbl_Ikt->TableName(), chosenStem + u"_Ikt");
  EXPECT_TRUE(dm().tbl_Ikt_Tet->Active());
}

TEST_F(RegistryBookFormsTest, ClosingTheBookInUseClosesItsTables) {
  create(u"Bejövő 2024");
  create(u"Kimenő 2024");
  choose(u"Bejövő 2024");
  // A filter text that is set but switched off. The form applies a filter of its own, so both the
  // text and the off state have to be put back when it closes.
  dm().tbl_Iktkonyv->SetFilter(u"UTFOSZ = 0");
  dm().tbl_Iktkonyv->SetFiltered(false);
  const std::size_t from = dialogs.messages().size();
  dialogs.onModal(u"Form27", [&](TForm&) {
    EXPECT_EQ(form27->Label2->Caption(), u"2");
    select(u"Bejövő 2024");
    // The answer is queued before the click, because the click itself raises the question.
    dialogs.answer(mrYes);
    form27->BitBtn2->Click();
    // The form counts only open books, so closing one of the two brings the label from 2 to 1.
    EXPECT_EQ(form27->Label2->Caption(), u"1");
    EXPECT_TRUE(form27->BitBtn2->Enabled());
    form27->BitBtn1->Click();
  });
  form27->ShowModal();
  // The book in use gets its own wording of the question, different from the one for any other
  // book.
  EXPECT_EQ(messagesSince(from),
            (Messages{{u"Figyelem:", u"Jelenleg is ez az iktató könyv van használatban: Bejövő 2024. Biztosan lezárja ?"},
                      {u"Lezárás:", u"Bejövő 2024 - Iktató könyv lezárva !!!"}}));
  // The tables are closed and also lose their names, so none still points at the closed book.
  for (TVuvTable* t : {dm().tbl_Ikt, dm().tbl_Ikt_All, dm().tbl_Ikt_Ball, dm().tbl_Ikt_Tet}) {
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->TableName(), u"");
  }
  EXPECT_EQ(main->StatusBar1->Panels(1).Text(), u"Iktató könyv: nincs választva.");
  EXPECT_EQ(main->v_iktkonyv, u"");
  // The form's filter is gone again.
  EXPECT_EQ(dm().tbl_Iktkonyv->Filter(), u"UTFOSZ = 0");
  EXPECT_FALSE(dm().tbl_Iktkonyv->Filtered());
  TVuvTable& books = *dm().tbl_Iktkonyv;
  books.SetIndexName(u"AZ");
  ASSERT_TRUE(books.FindKey({Variant(String(u"Bejövő 2024"))}));
  EXPECT_TRUE(books.FieldByName(u"LEZVA")->AsBoolean());
  EXPECT_EQ(books.FieldByName(u"LEZVAD")->AsString(), WholeShortDateText(Date()));
  ASSERT_TRUE(books.FindKey({Variant(String(u"Kimenő 2024"))}));
  EXPECT_FALSE(books.FieldByName(u"LEZVA")->AsBoolean());
}

TEST_F(RegistryBookFormsTest, ClosingAnotherBookLeavesTheChosenOneOpen) {
  create(u"Bejövő 2024");
  create(u"Kimenő 2024");
  choose(u"Bejövő 2024");
  const std::size_t from = dialogs.messages().size();
  dialogs.onModal(u"Form27", [&](TForm&) {
    // Answered No first: nothing changes.
    select(u"Kimenő 2024");
    dialogs.answer(mrNo);
    form27->BitBtn2->Click();
    EXPECT_EQ(form27->Label2->Caption(), u"2");
    // Selected again, so that the second attempt does not depend on where the first one left the
    // table.
    select(u"Kimenő 2024");
    dialogs.answer(mrYes);
    form27->BitBtn2->Click();
    EXPECT_EQ(form27->Label2->Caption(), u"1");
    form27->BitBtn1->Click();
  });
  form27->ShowModal();
  // Three messages from two attempts: the one answered No leaves only its question, the one
  // answered Yes adds the confirmation.
  EXPECT_EQ(messagesSince(from), (Messages{{u"Figyelem:", u"Biztosan lezárja a Kimenő 2024 iktató könyvet ?"},
                                           {u"Figyelem:", u"Biztosan lezárja a Kimenő 2024 iktató könyvet ?"},
                                           {u"Lezárás:", u"Kimenő 2024 - Iktató könyv lezárva !!!"}}));
  EXPECT_EQ(main->v_iktkonyv, u"Bejövő 2024");
  EXPECT_TRUE(dm().tbl_Ikt->Active());
  EXPECT_EQ(main->StatusBar1->Panels(1).Text(), u"Iktató könyv: Bejövő 2024.");
  EXPECT_TRUE(RequireOpenRegistryBook());
}

TEST_F(RegistryBookFormsTest, AClosedBookCanBeChosenButRegistrationsAreRefused) {
  create(u"Régi 2023");
  dialogs.onModal(u"Form27", [&](TForm&) {
    select(u"Régi 2023");
    dialogs.answer(mrYes);
    form27->BitBtn2->Click();
    // No open book is left: the action is greyed.
    EXPECT_FALSE(form27->BitBtn2->Enabled());
    form27->BitBtn1->Click();
  });
  form27->ShowModal();
  choose(u"Régi 2023");
  // A closed book can be chosen and its tables open for searching and listing; this flag marks it
  // as closed.
  EXPECT_TRUE(main->v_iktklez);
  EXPECT_TRUE(dm().tbl_Ikt->Active());
  // The registration commands refuse the closed book before opening anything.
  int opened = 0;
  // A counter stands in for the registration form, so a command that got past the refusal would
  // show as 1.
  CommandTargets().RegisterAction(u"TForm33", [&] { ++opened; });
  std::size_t from = dialogs.messages().size();
  main->Commands->Run(*FindMenuCommand(u"Adatbázis karbantartás > Iktatás > Iktatás"));
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(messagesSince(from),
            (Messages{{u"Eljárás nem hajtható végre:",
                       u"A használni kívánt iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!"}}));
  // The shared check is called directly here; it refuses the same book as the menu command does,
  // but under a different caption and with a shorter text.
  from = dialogs.messages().size();
  EXPECT_FALSE(RequireOpenRegistryBook());
  EXPECT_EQ(messagesSince(from),
            (Messages{{u"Figyelem:",
                       u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!"}}));
}

TEST_F(RegistryBookFormsTest, TheCheckRefusesABookThatIsNoLongerThere) {
  // Set by hand to a name that has no row, as if the book had vanished after being chosen.
  main->v_iktkonyv = u"Nincs ilyen";
  EXPECT_FALSE(RequireOpenRegistryBook());
  EXPECT_EQ(messagesSince(0), (Messages{{u"Hiba történt:", u"Nem találhatók az iktatókönyv adatai !!!"}}));
}

TEST_F(RegistryBookFormsTest, TheNoteViewNeedsABook) {
  dialogs.onModal(u"Form29", [&](TForm&) {
    // The handler is called directly, as no row exists to double-click; it refuses with a message,
    // and the choose button is disabled too.
    form29->DBGrid1DblClick(form29->DBGrid1);
    EXPECT_FALSE(form29->BitBtn2->Enabled());
    form29->BitBtn1->Click();
  });
  form29->ShowModal();
  EXPECT_EQ(messagesSince(0), (Messages{{u"Figyelem:", u"Nem hajtható végre !!!"}}));
  create(u"Bejövő 2024", u"", u"", u"Levelek");
  String shown;
  dialogs.onModal(u"Form29", [&](TForm&) {
    // Queued from inside the outer handler, before the double-click that opens the second form on
    // top of the first. No row is selected, as the only book is the current one.
    dialogs.onModal(u"Form28", [&](TForm&) {
      shown = form28->DBEdit1->Text() + u"|" + form28->DBMemo1->Text();
      form28->BitBtn1->Click();
    });
    form29->DBGrid1DblClick(form29->DBGrid1);
    form29->BitBtn1->Click();
  });
  form29->ShowModal();
  EXPECT_EQ(shown, u"Bejövő 2024|Levelek");
}

}  // namespace
