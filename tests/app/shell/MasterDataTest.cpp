// The master-data editors of one design and their chooser, on a real database folder: the
// captions and columns, editing through the grid and the navigator, the refresh that counts
// the rows other workstations added, the index choices, and the chooser's exact names.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/shell/CommandTable.h"
#include "app/shell/MainCommands.h"
#include "app/shell/MasterDataForm.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit10.h"
#include "app/shell/Unit11.h"
#include "app/shell/Unit12.h"
#include "app/shell/Unit13.h"
#include "app/shell/Unit15.h"
#include "app/shell/Unit16.h"
#include "app/shell/Unit17.h"
#include "app/shell/Unit34.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit5.h"
#include "app/shell/Unit6.h"
#include "app/shell/Unit7.h"
#include "app/shell/Unit8.h"
#include "app/shell/Unit9.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInput.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

// Drives thirteen master-data editors, and the form that chooses between them, over a temporary
// database folder. An editor is shown modally while a handler scripted under its name presses the
// buttons, edits grid cells and closes it, which lets ShowModal return. Edits travel from the grid
// through the navigator into the data module's tables, where they may be questioned, refused or
// recounted. The tests then compare grid, counter label, table and recorded message boxes.
// Handlers and answers must be scripted before the call that uses them. One test reaches the
// editors through the main window's commands instead.
const bool kQtPlatform = testsupport::chooseQtPlatform();

class MasterDataTest : public ::testing::Test {
 protected:
  // The data module comes first, since the editors work on its tables; the chooser comes last,
  // after the editors it opens.
  void SetUp() override {
    Application->Initialize();
    data = std::make_unique<apptest::ScopedDataModule>(testsupport::testDir("master_") / "database");
    // The editors belong to the application, where the data module finds the one showing.
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm4(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm5(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm6(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm7(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm8(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm9(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm10(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm11(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm12(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm13(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm15(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm16(Application.get())));
    editors.push_back(std::unique_ptr<TMasterDataForm>(new TForm17(Application.get())));
    chooser = std::make_unique<TForm34>();
  }
  // Destroys the forms while the data module still exists, then clears the global form pointers.
  void TearDown() override {
    chooser.reset();
    editors.clear();
    data.reset();
    // The tests reach the editors through these globals, so they must not keep the addresses of
    // deleted forms into the next test.
    Form4 = nullptr;
    Form5 = nullptr;
    Form6 = nullptr;
    Form7 = nullptr;
    Form8 = nullptr;
    Form9 = nullptr;
    Form10 = nullptr;
    Form11 = nullptr;
    Form12 = nullptr;
    Form13 = nullptr;
    Form15 = nullptr;
    Form16 = nullptr;
    Form17 = nullptr;
    Form34 = nullptr;
  }

  // The first star opens the unique_ptr, the second asks the fixture object for its data module.
  // Valid only between SetUp and TearDown.
  TDataModule2& dm() { return **data; }

  ui::ScriptedDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> data;
  // Kept in the order of the case table in the first test, which pairs the two by position.
  // Application is the owner given to each editor, but these pointers delete them when a test
  // ends.
  std::vector<std::unique_ptr<TMasterDataForm>> editors;
  std::unique_ptr<TForm34> chooser;
};

// Checks the set-up of the editors without showing them: what differs stands in the case table,
// what they share is tested in the loop.
TEST_F(MasterDataTest, EveryEditorShowsItsTableInItsGrid) {
  struct Case {
    const char16_t* name;
    const char16_t* caption;
    TVuvTable* table;
    std::vector<String> titles;
  };
  const std::vector<Case> cases = {
      {u"Form4", u"Típus törzs adatainak karbantartása:", dm().tbl_T_Tip, {u"Típus"}},
      {u"Form5", u"Irány törzs adatainak karbantartása:", dm().tbl_T_Irany, {u"Irány"}},
      {u"Form6", u"Érkezés módja törzs adatainak karbantartása:", dm().tbl_T_Erkmod, {u"Érkezés módja"}},
      {u"Form7", u"Továbbítás módja törzs adatainak karbantartása:", dm().tbl_T_Tovmod, {u"Továbbítás módja"}},
      {u"Form8", u"Helyszín törzs adatainak karbantartása:", dm().tbl_T_Helysz, {u"Helyszín"}},
      {u"Form9", u"Ügyintéző törzs adatainak karbantartása:", dm().tbl_T_Uint, {u"Ügyintéző"}},
      {u"Form10", u"Státusz törzs adatainak karbantartása:", dm().tbl_T_Statusz, {u"Státusz"}},
      {u"Form11", u"Irattári jel törzs adatainak karbantartása:", dm().tbl_T_Irjel, {u"Irattári jel"}},
      {u"Form12", u"Megőrzési idő törzs adatainak karbantartása:", dm().tbl_T_Mido, {u"Megőrzési idő", u"Napok száma"}},
      {u"Form13", u"Ütemezés törzs adatainak karbantartása:", dm().tbl_T_Utem, {u"Ütemezés"}},
      {u"Form15", u"Település törzs adatainak karbantartása:", dm().tbl_Irsz, {u"Ir. szám", u"Település", u"Tel. körz."}},
      {u"Form16", u"Ország törzs adatainak karbantartása:", dm().tbl_Orsz, {u"Kód", u"Ország", u"Jelölés"}},
      {u"Form17", u"Névnap törzs adatainak karbantartása:", dm().tbl_Nevnap, {u"Név", u"Dátum", u"Leírás"}},
  };
  // Stops here if an editor was added on one side only; the loop below indexes both lists with the
  // same number.
  ASSERT_EQ(cases.size(), editors.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    TMasterDataForm& f = *editors[i];
    SCOPED_TRACE(rtl::toUtf8(c.name));
    EXPECT_EQ(f.Name(), c.name);
    EXPECT_EQ(f.Caption(), c.caption);
    EXPECT_EQ(f.Table(), c.table);
    // The navigator must not ask by itself: the delete question comes from the data module, and a
    // user would otherwise be asked twice.
    EXPECT_FALSE(f.DBNavigator1->ConfirmDelete);
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh})
      EXPECT_TRUE(f.DBNavigator1->ButtonVisible(b));
    EXPECT_FALSE(f.DBGrid1->ReadOnly());
    // Comparing the whole list catches a missing, extra or misplaced column, not just a wrong
    // title.
    std::vector<String> titles;
    for (int col = 0; col < f.DBGrid1->ColCount(); ++col) titles.push_back(f.DBGrid1->ColumnTitle(col));
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(f.BitBtn1->Caption(), u"Befejezés");
  }
}

// Follows two rows through insert, edit and delete, and ends with the one edited row in the table.
TEST_F(MasterDataTest, ATypeIsAddedEditedAndDeletedThroughTheGridAndNavigator) {
  TForm4& f = *Form4;
  TVuvTable& tip = *dm().tbl_T_Tip;
  // Only stores the handler; it runs once ShowModal below brings up the form of this name.
  dialogs.onModal(u"Form4", [&](TForm&) {
    EXPECT_EQ(f.Label2->Caption(), u"0");
    f.DBNavigator1->BtnClick(nbInsert);
    // The row is asked for each time, because an insert or the index order can put the current
    // record on another row.
    f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 0, u"Levél");
    f.DBNavigator1->BtnClick(nbPost);
    f.DBNavigator1->BtnClick(nbInsert);
    f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 0, u"Határozat");
    f.DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(tip.RecordCount(), 2);
    // The grid follows the index TIP: "Határozat" comes first.
    EXPECT_EQ(f.DBGrid1->CellText(0, 0), u"Határozat");
    EXPECT_EQ(f.DBGrid1->CellText(1, 0), u"Levél");

    // The last row in index order is "Levél", the one inserted first.
    f.DBNavigator1->BtnClick(nbLast);
    f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 0, u"Levél (e-mail)");
    f.DBNavigator1->BtnClick(nbPost);
    EXPECT_EQ(f.DBGrid1->CellText(1, 0), u"Levél (e-mail)");

    // Moves to "Határozat", so the delete below leaves the renamed "Levél (e-mail)" as the only
    // row.
    f.DBNavigator1->BtnClick(nbFirst);
    dialogs.answer(mrYes);  // the data module may ask before the delete
    f.DBNavigator1->BtnClick(nbDelete);
    EXPECT_EQ(tip.RecordCount(), 1);
    f.DBNavigator1->BtnClick(nbRefresh);
    EXPECT_EQ(f.Label2->Caption(), u"1");
    f.BitBtn1->Click();
  });
  f.ShowModal();
  // Read from the table after the editor has closed, so this shows what was stored and not merely
  // what the grid displayed.
  tip.First();
  EXPECT_EQ(tip.FieldByName(u"TIP")->AsString(), u"Levél (e-mail)");
}

// Watches the counter label without pressing refresh, first over three posts and then over a
// refused and a confirmed delete.
TEST_F(MasterDataTest, TheTypeEditorsCounterFollowsPostsAndDeletesAndEachDeleteIsAskedFirst) {
  TForm4& f = *Form4;
  TVuvTable& tip = *dm().tbl_T_Tip;
  dialogs.onModal(u"Form4", [&](TForm&) {
    EXPECT_EQ(f.Label2->Caption(), u"0");
    // The expected count, raised before each comparison: the label must read 1, 2 and 3 after the
    // three posts.
    int stored = 0;
    for (const char16_t* type : {u"Levél", u"Határozat", u"Számla"}) {
      f.DBNavigator1->BtnClick(nbInsert);
      f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 0, type);
      f.DBNavigator1->BtnClick(nbPost);
      // No refresh in between: the data module counts after the post.
      EXPECT_EQ(f.Label2->Caption(), IntToStr(++stored));
    }
    // By index order the rows are now "Határozat", "Levél", "Számla", so the delete attempts below
    // start at "Határozat".
    f.DBNavigator1->BtnClick(nbFirst);
    ASSERT_EQ(f.DBGrid1->CellText(0, 0), u"Határozat");
    struct Answer {
      TModalResult Given;
      int RowsAfter;
      const char16_t* FirstAfter;
    };
    // The same row is tried twice. After No there are still 3 rows with "Határozat" first; after
    // Yes there are 2 and "Levél" has moved up.
    const Answer answers[] = {{mrNo, 3, u"Határozat"}, {mrYes, 2, u"Levél"}};
    for (const Answer& a : answers) {
      SCOPED_TRACE(a.RowsAfter);
      const std::size_t before = dialogs.messages().size();
      // The answer has to be waiting before the click, because the question is put during
      // BtnClick.
      dialogs.answer(a.Given);
      // A declined delete comes out of BtnClick as EAbort, which cuts the deletion off before the
      // row is touched; a confirmed one returns normally.
      if (a.Given == mrNo)
        EXPECT_THROW(f.DBNavigator1->BtnClick(nbDelete), EAbort);
      else
        f.DBNavigator1->BtnClick(nbDelete);
      ASSERT_EQ(dialogs.messages().size(), before + 1);
      EXPECT_EQ(dialogs.messages().back().Text, u"Biztosan törölhető ?");
      EXPECT_EQ(dialogs.messages().back().Caption, u"Törlés jóváhagyás:");
      EXPECT_EQ(tip.RecordCount(), a.RowsAfter);
      EXPECT_EQ(f.Label2->Caption(), IntToStr(a.RowsAfter));
      EXPECT_EQ(f.DBGrid1->CellText(0, 0), a.FirstAfter);
    }
    f.BitBtn1->Click();
  });
  f.ShowModal();
  // Closed, the editor's counter is left as it was.
  tip.Append();
  // This row brings the table from 2 to 3, while the label keeps the 2 it showed when the editor
  // closed.
  tip.FieldByName(u"TIP")->SetAsString(u"Meghívó");
  tip.Post();
  EXPECT_EQ(tip.RecordCount(), 3);
  EXPECT_EQ(f.Label2->Caption(), u"2");
  // Nothing scripted may be left over; a remaining entry would mean that an expected form or
  // question did not come up.
  EXPECT_EQ(dialogs.pending(), 0u);
}

// A retention time needs a number of days other than zero. The test tries an empty cell, a zero
// and two valid values in one showing of the editor.
TEST_F(MasterDataTest, ARetentionTimeWithoutItsDaysIsRefusedInTheEditorsGrid) {
  TForm12& f = *Form12;
  TVuvTable& mido = *dm().tbl_T_Mido;
  struct Case {
    const char16_t* Name;
    const char16_t* Days;  // nullptr: the cell is left empty
    bool Stored;
  };
  // "5 év" takes 1825 days, that is 5 times 365. The refused rows come first, so the later posts
  // also show that the editor recovers from a refusal.
  const Case cases[] = {{u"1 év", nullptr, false}, {u"2 év", u"0", false}, {u"5 év", u"1825", true},
                        {u"1 hónap", u"30", true}};
  dialogs.onModal(u"Form12", [&](TForm&) {
    for (const Case& c : cases) {
      SCOPED_TRACE(rtl::toUtf8(c.Name));
      // Taken before the insert, so that a row still being edited cannot affect the number
      // compared later.
      const int count = mido.RecordCount();
      const std::size_t before = dialogs.messages().size();
      f.DBNavigator1->BtnClick(nbInsert);
      f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 0, c.Name);
      // With nullptr the cell is not touched at all, which differs from the typed "0" of the
      // second case; both are refused.
      if (c.Days != nullptr) f.DBGrid1->EditCell(f.DBGrid1->CurrentRow(), 1, c.Days);
      if (c.Stored) {
        f.DBNavigator1->BtnClick(nbPost);
        EXPECT_EQ(dialogs.messages().size(), before);
        EXPECT_EQ(mido.RecordCount(), count + 1);
        EXPECT_EQ(f.Label2->Caption(), IntToStr(count + 1));
        // After the post the table still stands on the new row, so its field can be read without
        // searching.
        EXPECT_EQ(mido.FieldByName(u"NAPSZ")->AsInteger(), StrToInt(c.Days));
        continue;
      }
      // The refusal shows one message and then leaves BtnClick by EAbort, so the row is not
      // stored.
      EXPECT_THROW(f.DBNavigator1->BtnClick(nbPost), EAbort);
      ASSERT_EQ(dialogs.messages().size(), before + 1);
      EXPECT_EQ(dialogs.messages().back().Text, u"Napok számának megadása kötelező !!!");
      EXPECT_EQ(dialogs.messages().back().Caption, u"Hiba történt");
      // The row stays in insert for the user to mend or cancel.
      EXPECT_EQ(mido.State(), dsInsert);
      // Drops the unfinished row, bringing count and label back to their former values, and leaves
      // the table ready for the next case's insert.
      f.DBNavigator1->BtnClick(nbCancel);
      EXPECT_EQ(mido.RecordCount(), count);
      EXPECT_EQ(f.Label2->Caption(), IntToStr(count));
    }
    f.BitBtn1->Click();
  });
  f.ShowModal();
  // "1 hónap" was posted after "5 év" but is listed first, so the rows come in index order; the
  // two refused names are absent.
  std::vector<String> names;
  for (mido.First(); !mido.Eof(); mido.Next()) names.push_back(mido.FieldByName(u"MIDO")->AsString());
  EXPECT_EQ(names, (std::vector<String>{u"1 hónap", u"5 év"}));
}

// Adds rows behind the editor's back and expects the navigator's refresh to bring both the counter
// and the grid up to date.
TEST_F(MasterDataTest, RefreshCountsTheRowsOtherWorkstationsAdded) {
  TForm8& f = *Form8;
  // A second table object on the same database and file plays the other workstation; its posts do
  // not pass through the editor's own table.
  TVuvTable other(nullptr);
  other.SetDatabaseName(u"VuvDatabase1");
  other.SetTableName(u"Helysz");
  other.Open();
  dialogs.onModal(u"Form8", [&](TForm&) {
    EXPECT_EQ(f.Label2->Caption(), u"0");
    for (const char16_t* place : {u"Irattár", u"Titkárság"}) {
      other.Append();
      other.FieldByName(u"HELYSZ")->SetAsString(place);
      other.Post();
    }
    // The counter stood at 0 when the form opened; the two rows posted by the other table object
    // make it 2 after this click.
    f.DBNavigator1->BtnClick(nbRefresh);
    EXPECT_EQ(f.Label2->Caption(), u"2");
    EXPECT_EQ(f.DBGrid1->CellText(0, 0), u"Irattár");
    f.BitBtn1->Click();
  });
  f.ShowModal();
}

// Opening either editor selects its first index, and the radio buttons switch the table to the
// other one.
TEST_F(MasterDataTest, TownsAndNameDaysAreOrderedByTheChosenIndex) {
  TVuvTable& irsz = *dm().tbl_Irsz;
  // Appended in neither code nor name order, so a grid in plain order of entry would start with
  // "Szombathely" and fail.
  for (auto [code, town] : {std::pair{u"9700", u"Szombathely"}, std::pair{u"1011", u"Budapest"},
                            std::pair{u"6720", u"Szeged"}}) {
    irsz.Append();
    irsz.FieldByName(u"IRSZ")->SetAsString(code);
    irsz.FieldByName(u"TELEP")->SetAsString(town);
    irsz.Post();
  }
  // Set to the other index on purpose: finding IRSZ inside the handler proves that showing the
  // form chose it.
  irsz.SetIndexName(u"TELEP");
  TForm15& towns = *Form15;
  dialogs.onModal(u"Form15", [&](TForm&) {
    EXPECT_TRUE(towns.RadioButton1->Checked());
    EXPECT_EQ(irsz.IndexName(), u"IRSZ");
    EXPECT_EQ(towns.Label2->Caption(), u"3");
    EXPECT_EQ(towns.DBGrid1->CellText(0, 1), u"Budapest");
    EXPECT_EQ(towns.DBGrid1->CellText(1, 1), u"Szeged");
    // Code order and name order agree for these three towns, so it is the index name that tells
    // the switch, while the cells show that the rows remain sorted.
    towns.RadioButton2->Click();
    EXPECT_EQ(irsz.IndexName(), u"TELEP");
    EXPECT_EQ(towns.DBGrid1->CellText(1, 1), u"Szeged");
    EXPECT_EQ(towns.DBGrid1->CellText(2, 1), u"Szombathely");
    towns.BitBtn1->Click();
  });
  towns.ShowModal();
  EXPECT_EQ(irsz.IndexName(), u"TELEP");  // left on the index last chosen

  TVuvTable& nevn = *dm().tbl_Nevnap;
  // The day is text with the month first and leading zeros, so sorting it as text gives calendar
  // order: "01.02" comes before "12.24".
  for (auto [day, name] : {std::pair{u"12.24", u"Ádám"}, std::pair{u"01.02", u"Ábel"}}) {
    nevn.Append();
    nevn.FieldByName(u"DAT")->SetAsString(day);
    nevn.FieldByName(u"NEV")->SetAsString(name);
    nevn.Post();
  }
  TForm17& days = *Form17;
  dialogs.onModal(u"Form17", [&](TForm&) {
    EXPECT_TRUE(days.RadioButton1->Checked());
    EXPECT_EQ(nevn.IndexName(), u"DAT");
    EXPECT_EQ(days.DBGrid1->CellText(0, 0), u"Ábel");
    // "Ábel" leads by date and by name alike, so here too the index name is what shows the change.
    days.RadioButton2->Click();
    EXPECT_EQ(nevn.IndexName(), u"NEV");
    EXPECT_EQ(days.DBGrid1->CellText(0, 0), u"Ábel");
    EXPECT_EQ(days.DBGrid1->CellText(1, 0), u"Ádám");
    days.BitBtn1->Click();
  });
  days.ShowModal();
}

// Sets the combo box text directly and presses the button, then looks at which form opened or
// which message came.
TEST_F(MasterDataTest, TheChooserOpensTheEditorOfTheExactName) {
  TForm34& f = *chooser;
  EXPECT_EQ(f.Caption(), u"Törszadatok karbantartása:");
  EXPECT_EQ(f.ComboBox1->Text(), u"Típus");
  ASSERT_EQ(f.ComboBox1->Items().Count(), 15);
  EXPECT_EQ(f.ComboBox1->Items()[14], u"Partner ügyintéző");
  struct Case {
    String text;
    const char16_t* opens;  // empty: the error message
  };
  // The match is exact: "típus" fails on its small first letter and "Típus " on its trailing
  // space. The thirteen valid names are those whose editors the fixture builds.
  const std::vector<Case> cases = {
      {u"Típus", u"Form4"},          {u"Irány", u"Form5"},          {u"Érkezés módja", u"Form6"},
      {u"Továbbítás módja", u"Form7"}, {u"Helyszín", u"Form8"},      {u"Ügyintéző", u"Form9"},
      {u"Státusz", u"Form10"},       {u"Irattári jel", u"Form11"},  {u"Megőrzési idő", u"Form12"},
      {u"Ütemezés", u"Form13"},      {u"Települések", u"Form15"},   {u"Országok", u"Form16"},
      {u"Névnapok", u"Form17"},      {u"típus", u""},               {u"Típus ", u""},
      {u"Bármi", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.text));
    String opened;
    // A handler is scripted only where an editor should open. It closes the form at once, so the
    // click below can return.
    if (*c.opens != u'\0') {
      dialogs.onModal(c.opens, [&](TForm& form) {
        opened = form.Name();
        form.Close();
      });
    }
    const std::size_t before = dialogs.messages().size();
    f.ComboBox1->SetText(c.text);
    f.BitBtn2->Click();
    // For a refused text this compares with an empty string, which holds because no handler ran to
    // fill it in.
    EXPECT_EQ(opened, c.opens);
    if (*c.opens == u'\0') {
      ASSERT_EQ(dialogs.messages().size(), before + 1);
      EXPECT_EQ(dialogs.messages().back().Text, u"Hibás (nem létező) eljárás !!!");
      EXPECT_EQ(dialogs.messages().back().Caption, u"Hiba történt:");
    } else {
      EXPECT_EQ(dialogs.messages().size(), before);
    }
  }
  // Each scripted handler was used up, so every expected editor really opened.
  EXPECT_EQ(dialogs.pending(), 0u);
}

}  // namespace

namespace {

// Runs the commands found by menu path and by target, in place of clicking the menu, and records
// the forms that open.
TEST_F(MasterDataTest, TheMainWindowsCommandsOpenTheEditorsAndTheChooser) {
  // The registry is shared by the whole process, so it is emptied before use and again at the end
  // to keep other tests' targets apart.
  CommandTargets().Clear();
  RegisterMasterDataForms();
  // Built without calling FormCreate or Show; the commands can be looked up and run on the bare
  // form.
  auto main = std::make_unique<TForm1>();
  std::vector<String> opened;
  // One handler for each form, all filling the same list, so the list keeps the order in which the
  // forms came up.
  for (const char16_t* name : {u"Form4", u"Form12", u"Form17", u"Form34"}) {
    dialogs.onModal(name, [&](TForm& f) {
      opened.push_back(f.Name());
      f.Close();
    });
  }
  for (const char16_t* path : {u"Adatbázis karbantartás > Törzsadatok > Típus",
                               u"Adatbázis karbantartás > Törzsadatok > Megőrzési idő",
                               u"Adatbázis karbantartás > Törzsadatok > Névnapok"}) {
    const TCommand* command = FindMenuCommand(path);
    ASSERT_NE(command, nullptr) << rtl::toUtf8(path);
    EXPECT_TRUE(main->Commands->Available(*command));
    main->Commands->Run(*command);
  }
  // The chooser is found among the tool commands by its target's class name rather than by a menu
  // path.
  for (const TCommand& b : ToolCommands()) {
    if (String(b.Target) == u"TForm34") main->Commands->Run(b);
  }
  // Compares number and order as well: three editors from the menu paths, then the chooser exactly
  // once.
  EXPECT_EQ(opened, (std::vector<String>{u"Form4", u"Form12", u"Form17", u"Form34"}));
  EXPECT_TRUE(dialogs.messages().empty());
  main.reset();
  // The fixture's TearDown does not touch Form1, so the test clears it itself once the window is
  // gone.
  Form1 = nullptr;
  CommandTargets().Clear();
}

// Typing into the combo box stops at 16 characters, while choosing from the list is not limited.
// The work is done inside the modal handler, where the form is showing and can take the keys.
TEST_F(MasterDataTest, TheLongestEntryIsReachedOnlyFromTheList) {
  TForm34& f = *chooser;
  String opened;
  dialogs.onModal(u"Form34", [&](TForm&) {
    // Removes the initial "Típus", so that the typed characters make up the whole text.
    f.ComboBox1->SetItemIndex(-1);
    f.ComboBox1->SetFocus();
    // The entry has 17 characters, so its final "ő" is lost. "Továbbítás módja", with exactly 16,
    // would still fit.
    ui::typeText(*f.ComboBox1, u"Partner ügyintéző");
    EXPECT_EQ(f.ComboBox1->Text(), u"Partner ügyintéz");
    // Index 14 is the last of the 15 entries, and selecting it puts the full name into the box.
    f.ComboBox1->SetItemIndex(14);
    EXPECT_EQ(f.ComboBox1->Text(), u"Partner ügyintéző");
    f.BitBtn1->Click();
  });
  f.ShowModal();
}

}  // namespace
