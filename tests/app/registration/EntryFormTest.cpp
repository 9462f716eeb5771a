// The entry form on a book "IK"/"24": the store with its checks and messages, follow-ups chosen
// in the chooser, the deadline offer, linked and stored files picked through the dialog, discard
// and close, the items navigator's guard, and pictures of the four pages.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/registration/RegistryBook.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/Unit33.h"
#include "app/registration/Unit35.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit34.h"
#include "platform/rtl/DateUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/ShortFolder.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;

// Runs while the globals are initialised, so the platform is chosen before a test creates the
// application.
const bool kQtPlatform = testsupport::chooseQtPlatform();
const char16_t kStem[] = u"QWERTZUIOPA_3";

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

using testsupport::ShortFolder;

// Refresh brings in rows other components have written. The count walks the table, so an active
// filter narrows it, and the cursor is left at the end: callers that need a particular row have to
// move there again.
int rowsOf(TVuvTable& Table) {
  Table.Refresh();
  int n = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) ++n;
  return n;
}

// Gives each test a fresh book in its own folder, with the main form, data module, entry form and
// chooser wired together as in the program. The entry form is already showing when a test begins,
// so a session is in progress and its id is in RegistrationSessionId. Message boxes and modal
// forms are answered from the script in dialogs_, which a test has to fill before the click that
// needs it.
class EntryFormTest : public ::testing::Test {
 protected:
  // The order matters: the folder and book must exist before the module's database opens, the
  // application is initialised before the first form, and the tables are open before the entry
  // form is shown and starts its session.
  void SetUp() override {
    folder_ = testsupport::testDir("form");
    entrytest::MakeFolderWithBook(folder_, u"IK", u"IK", u"24", kStem);
    Application->Initialize();
    main_ = std::make_unique<TForm1>();
    module_ = std::make_unique<TDataModule2>();
    module_->VuvDatabase1->SetLocation(u16(folder_));
    module_->VuvDatabase1->SetLockingTimeout(10);
    module_->VuvDatabase1->Open();
    for (TVuvTable* t : module_->FixedTables()) t->Open();
    OpenBookTables(*module_->tbl_Ikt, *module_->tbl_Ikt_All, *module_->tbl_Ikt_Ball, *module_->tbl_Ikt_Tet, kStem);
    Form1->v_iktkonyv = u"IK";
    // The order of insertion gives the types their places in the lookup list: item 0 is "Bejövő
    // levél", item 1 "Kimenő levél".
    for (const char16_t* type : {u"Bejövő levél", u"Kimenő levél"}) {
      module_->tbl_T_Tip->Insert();
      module_->tbl_T_Tip->FieldByName(u"TIP")->SetAsString(type);
      module_->tbl_T_Tip->Post();
    }
    // Owned by the application, where the data module looks the showing entry form up.
    entry_.reset(new TForm33(Application.get()));
    chooser_ = std::make_unique<TForm35>();
    entry_->Show();
  }
  // Takes things down in reverse of SetUp, so that the forms go before the module whose tables
  // they use. The global form pointers are cleared, as they would otherwise outlive the objects of
  // this test.
  void TearDown() override {
    CommandTargets().Unregister(u"TForm33");
    if (entry_->Showing()) {
      // Closing asks for confirmation when rows were gathered, so a Yes is queued for that case
      // alone; queued without a question, it would be left over.
      if (!SessionRowsEmpty(entry_->Tables())) dialogs_.answer(mrYes);
      entry_->Close();
    }
    chooser_.reset();
    entry_.reset();
    module_.reset();
    if (Form1 == main_.get()) Form1 = nullptr;
    main_.reset();
    Form33 = nullptr;
    Form35 = nullptr;
  }

  TForm33& f() { return *entry_; }
  TDataModule2& m() { return *module_; }
  void typeTitleAndType(const String& Title = u"Szerződés") {
    f().Edit1->SetText(Title);
    f().DBLookupComboBox1->SelectItem(0);
  }
  String lastMessage() const { return dialogs_.messages().empty() ? String() : dialogs_.messages().back().Text; }
  String lastCaption() const { return dialogs_.messages().empty() ? String() : dialogs_.messages().back().Caption; }
  // The lookup also puts the table on the book's row, and UTFOSZ, the last main number issued, is
  // read from there.
  std::int64_t lastMain() {
    EXPECT_TRUE(FindBookRow(*m().tbl_Iktkonyv, u"IK", nullptr));
    return m().tbl_Iktkonyv->FieldByName(u"UTFOSZ")->AsLargeInt();
  }
  // A session in progress is a Config row with A = "IAZ" and its id in C. The table is refreshed
  // first, and a successful search moves its cursor.
  bool sessionRow(std::int32_t Id) {
    m().tbl_Config->Refresh();
    return m().tbl_Config->Locate(u"A;C", VarArrayOf({Variant(String(u"IAZ")), Variant(Id)}), TLocateOptions());
  }
  // Sets no ISZ: while the entry form shows, the data module stamps the row with the session's id.
  void addItem(const String& A) {
    m().tbl_Ikt_Tet_tmp->Append();
    m().tbl_Ikt_Tet_tmp->FieldByName(u"A")->SetAsString(A);
    m().tbl_Ikt_Tet_tmp->Post();
  }

  fs::path folder_;
  // Declared before the forms, so the script exists before they are made and is destroyed after
  // them.
  ui::ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> main_;
  std::unique_ptr<TDataModule2> module_;
  std::unique_ptr<TForm33> entry_;
  std::unique_ptr<TForm35> chooser_;
};

// The book starts with UTFOSZ = 0, so the first store issues main number 1 with sub number 1 and
// moves the counter to 1.
TEST_F(EntryFormTest, TheFirstRegistrationOfANewBook) {
  EXPECT_EQ(f().Caption(), u"Iktatási művelet:");
  const std::int32_t first = f().RegistrationSessionId;
  EXPECT_TRUE(sessionRow(first));
  // The work tables are shared by the sessions on the folder; the filter on the session id is what
  // keeps each form to its own rows.
  EXPECT_EQ(m().tbl_Ikt_Tet_tmp->Filter(), u"ISZ = '" + IntToStr(first) + u"'");
  EXPECT_TRUE(m().tbl_Ikt_Tet_tmp->Filtered());
  typeTitleAndType();
  f().Edit9->SetText(u"kulcs");
  f().BitBtn2->Click();
  EXPECT_EQ(lastMessage(), u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24");
  EXPECT_EQ(lastCaption(), u"Adatok felvétele:");
  EXPECT_EQ(lastMain(), 1);
  TVuvTable& ikt = *m().tbl_Ikt;
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000001-24"));
  EXPECT_EQ(ikt.FieldByName(u"CIM")->AsString(), u"Szerződés");
  EXPECT_EQ(ikt.FieldByName(u"TIP")->AsString(), u"Bejövő levél");
  EXPECT_EQ(ikt.FieldByName(u"KSZO")->AsString(), u"kulcs");
  // The test typed a title, a type and a keyword. Today's date in ERKDAT therefore comes from the
  // program, and with no predecessor chosen ELOIR stays empty and ELOIRFOSZ 0.
  EXPECT_EQ(ikt.FieldByName(u"ERKDAT")->AsString(), TodayText());
  EXPECT_EQ(ikt.FieldByName(u"HIDO")->AsString(), u"");
  EXPECT_EQ(ikt.FieldByName(u"ELOIR")->AsString(), u"");
  EXPECT_EQ(ikt.FieldByName(u"ELOIRFOSZ")->AsFloat(), 0.0);
  EXPECT_FALSE(ikt.FieldByName(u"STORNO")->AsBoolean());
  EXPECT_FALSE(ikt.FieldByName(u"SVE")->AsBoolean());
  // The inputs are cleared and a new session replaces the old one.
  EXPECT_EQ(f().Edit1->Text(), u"");
  EXPECT_EQ(f().Edit13->Text(), u"");
  EXPECT_EQ(f().DBLookupComboBox1->Text(), u"");
  EXPECT_FALSE(sessionRow(first));
  EXPECT_TRUE(sessionRow(f().RegistrationSessionId));
  EXPECT_EQ(f().Label2->Caption(), u"1");
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(EntryFormTest, MissingTitleTypeOrAWrongDateStoresNothing) {
  struct Case {
    const char16_t* Title;
    bool Type;
    // A pointer to member picks the date box a case fills; null leaves the dates alone.
    TMaskEdit* TForm33::*Date;
    const char16_t* Text;
    const char16_t* Message;
    const char16_t* Caption;
  };
  // A title of spaces counts as missing. The three dates have the right form but are not in the
  // calendar: February 30, month 13 and April 31. Each case leaves a single fault in the form, so
  // the message shown belongs to that check.
  const Case cases[] = {
      {u"", true, nullptr, u"", u"Cím megadása kötelező !!!", u"Hiba történt:"},
      {u"   ", true, nullptr, u"", u"Cím megadása kötelező !!!", u"Hiba történt:"},
      {u"Cím", false, nullptr, u"", u"Típus megadása kötelező !!!", u"Hiba történt:"},
      {u"Cím", true, &TForm33::MaskEdit5, u"2014.02.30",
       u"Hibás az irattárba adás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!", u"Figylem:"},
      {u"Cím", true, &TForm33::MaskEdit3, u"2014.13.01", u"Hibás a határidő dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!",
       u"Figylem:"},
      {u"Cím", true, &TForm33::MaskEdit4, u"2014.04.31",
       u"Hibás a továbbítás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!", u"Figylem:"},
  };
  // The item is there to show that a refused store leaves the gathered rows in place.
  addItem(u"tétel");
  for (const Case& c : cases) {
    // Clears what the previous case typed; its wrong date would otherwise still be there for the
    // next one.
    f().ClearInputs();
    f().Edit1->SetText(c.Title);
    if (c.Type) f().DBLookupComboBox1->SelectItem(1);
    if (c.Date != nullptr) (f().*c.Date)->SetText(c.Text);
    f().BitBtn2->Click();
    EXPECT_EQ(lastMessage(), c.Message);
    EXPECT_EQ(lastCaption(), c.Caption);
    EXPECT_EQ(f().Edit1->Text(), c.Title);  // the inputs stay
  }
  EXPECT_EQ(rowsOf(*m().tbl_Ikt), 0);
  // The counter is untouched too, so a refused store uses up no main number.
  EXPECT_EQ(lastMain(), 0);
  EXPECT_EQ(rowsOf(*m().tbl_Ikt_Tet_tmp), 1);  // the gathered rows stay
}

// A follow-up keeps the main number of its predecessor and raises the sub number: after
// IK-0000001-0000001-24 comes IK-0000001-0000002-24. The book's counter stays at 2, since no new
// main number is issued.
TEST_F(EntryFormTest, AFollowUpChosenInTheChooserTakesTheNextSubNumber) {
  typeTitleAndType(u"Első");
  f().BitBtn2->Click();
  typeTitleAndType(u"Második");
  f().BitBtn2->Click();
  ASSERT_EQ(lastMain(), 2);
  // The script has to be registered before the click, because the button does not return until the
  // modal chooser has closed.
  dialogs_.onModal(u"Form35", [&](TForm& Form) {
    TForm35& c = static_cast<TForm35&>(Form);
    EXPECT_EQ(c.Caption(), u"Előirat választása:");
    EXPECT_EQ(c.Label2->Caption(), u"2");
    EXPECT_TRUE(c.N1->Checked());
    EXPECT_EQ(c.Edit1->MaxLength(), 27);
    // The beginning of a number is enough for the search to land on IK-0000001-0000001-24.
    c.Edit1->SetText(u"IK-0000001");
    c.Edit1Change(&c);
    c.SpeedButton1->Click();
    c.Close();
  });
  // Choosing a predecessor fills Edit14 and empties Edit13, so the text typed here must be gone
  // afterwards.
  f().Edit13->SetText(u"régi");
  f().SpeedButton3->Click();
  EXPECT_EQ(f().Edit14->Text(), u"IK-0000001-0000001-24");
  EXPECT_EQ(f().Edit13->Text(), u"");
  typeTitleAndType(u"Válasz");
  f().BitBtn2->Click();
  EXPECT_EQ(lastMessage(), u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000002-24");
  EXPECT_EQ(lastMain(), 2);
  TVuvTable& ikt = *m().tbl_Ikt;
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000002-24"));
  // The predecessor is stored both whole and in its parts: IK-0000001-0000001-24 becomes "IK", 1,
  // 1 and "24".
  EXPECT_EQ(ikt.FieldByName(u"ELOIR")->AsString(), u"IK-0000001-0000001-24");
  EXPECT_EQ(ikt.FieldByName(u"ELOIRET")->AsString(), u"IK");
  EXPECT_EQ(ikt.FieldByName(u"ELOIRFOSZ")->AsFloat(), 1.0);
  EXPECT_EQ(ikt.FieldByName(u"ELOIRALSZ")->AsFloat(), 1.0);
  EXPECT_EQ(ikt.FieldByName(u"ELOIRUTOT")->AsString(), u"24");
  // The chooser put the registrations' index and filter back.
  EXPECT_EQ(ikt.IndexName(), u"ISZ");
  EXPECT_FALSE(ikt.Filtered());
}

// The two registrations differ just in their flag: the first is marked STORNO and refused, the
// second SVE and accepted.
TEST_F(EntryFormTest, ACancelledRegistrationCannotBeAPredecessorADisposedOneCan) {
  for (const char16_t* title : {u"Sztornó", u"Selejt"}) {
    typeTitleAndType(title);
    f().BitBtn2->Click();
  }
  TVuvTable& ikt = *m().tbl_Ikt;
  // A successful check leaves the table on the row found, and the Edit below changes that row.
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000001-24"));
  ikt.Edit();
  ikt.FieldByName(u"STORNO")->SetAsBoolean(true);
  ikt.Post();
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000002-0000001-24"));
  ikt.Edit();
  ikt.FieldByName(u"SVE")->SetAsBoolean(true);
  ikt.Post();
  const auto choose = [&](const String& Number) {
    dialogs_.onModal(u"Form35", [Number](TForm& Form) {
      TForm35& c = static_cast<TForm35&>(Form);
      c.Edit1->SetText(Number);
      c.Edit1Change(&c);
      c.SpeedButton1->Click();
      c.Close();
    });
    f().SpeedButton3->Click();
  };
  // The refusal leaves Edit14 empty, so the number found there after the second choice can come
  // from that choice alone.
  choose(u"IK-0000001-0000001-24");
  EXPECT_EQ(lastMessage(), u"Sztornózott tétel nem választható előiratként !!!");
  EXPECT_EQ(lastCaption(), u"Figyelem:");
  EXPECT_EQ(f().Edit14->Text(), u"");
  choose(u"IK-0000002-0000001-24");
  EXPECT_EQ(f().Edit14->Text(), u"IK-0000002-0000001-24");
  f().SpeedButton4->Click();
  EXPECT_EQ(f().Edit14->Text(), u"");
}

TEST_F(EntryFormTest, TheDeadlineOffer) {
  // Fixes the clock at 10 May 2024, 09:30, so the comparison with today does not depend on the day
  // the test runs.
  rtl::NowOverride today(EncodeDateTime(2024, 5, 10, 9, 30, 0, 0));
  struct Case {
    const char16_t* Deadline;
    bool Asked;
  };
  // The offer is made for a deadline after today: 2024.05.11 is asked about, while 2024.05.10,
  // today itself, and 2024.05.09 are stored without a question.
  const Case cases[] = {{u"2024.05.11", true}, {u"2024.05.10", false}, {u"2013.02.29", false}, {u"2024.05.09", false}};
  int journal = 0;
  for (const Case& c : cases) {
    typeTitleAndType(String(u"Határidő ") + c.Deadline);
    f().MaskEdit3->SetText(c.Deadline);
    f().Memo1->SetText(u"teendő");
    addItem(u"tétel");
    const size_t before = dialogs_.messages().size();
    // The answer is queued just where a question is expected; elsewhere it would wait and answer a
    // later box.
    if (c.Asked) dialogs_.answer(mrYes);
    f().BitBtn2->Click();
    const auto& shown = dialogs_.messages();
    // An asked case shows two boxes, the offer and then the confirmation of the store; the others
    // show the confirmation alone.
    ASSERT_EQ(shown.size(), before + (c.Asked ? 2u : 1u)) << rtl::toUtf8(c.Deadline);
    if (c.Asked) {
      EXPECT_EQ(shown[before].Text,
                u"A határidő dátum meg lett adva, és nagyobb, mint a mai nap ! Be kívánja jegyezi a határidő naplóba "
                u"az iktatást, mint elvégzendő feladatot ?");
      EXPECT_EQ(shown[before].Caption, u"Figyelem:");
      ++journal;
    }
    EXPECT_EQ(shown.back().Caption, u"Adatok felvétele:");
    // Stored, and the session's work rows are gone.
    EXPECT_EQ(rowsOf(*m().tbl_Ikt_Tet_tmp), 0) << rtl::toUtf8(c.Deadline);
  }
  TVuvTable& j = *m().tbl_HInaplo;
  // One of the four cases was asked and answered Yes, so the journal holds one row. It takes the
  // title into SZOV and the memo into LEIR, with the time at 00:00 and OK false.
  EXPECT_EQ(rowsOf(j), journal);
  ASSERT_TRUE(HasRows(j));
  EXPECT_EQ(j.FieldByName(u"DAT")->AsString(), u"2024.05.11");
  EXPECT_EQ(j.FieldByName(u"TIME")->AsString(), u"00:00");
  EXPECT_EQ(j.FieldByName(u"ISZ")->AsString(), u"IK-0000001-0000001-24");
  EXPECT_EQ(j.FieldByName(u"SZOV")->AsString(), u"Határidő 2024.05.11");
  EXPECT_EQ(j.FieldByName(u"LEIR")->AsString(), u"teendő");
  EXPECT_FALSE(j.FieldByName(u"OK")->AsBoolean());
  // Each of the four cases was stored, offer or not, and took a main number of its own.
  EXPECT_EQ(lastMain(), 4);
}

TEST_F(EntryFormTest, LinkedAndStoredFilesPickedThroughTheDialog) {
  fs::create_directories(folder_ / "f");
  // A linked file's folder may have at most 60 characters, which the test directory's real path
  // could exceed. The files are written under the real path and picked through the short one.
  const ShortFolder shortFiles(folder_ / "f");
  const fs::path files = shortFiles.path();
  // Each file contains its own name, which gives the sizes checked below: 10, 10 and 6 bytes.
  for (const char* name : {"report.Doc", "photo.jpeg", "README"}) std::ofstream(folder_ / "f" / name) << name;
  // The document storage folder starts the dialog.
  m().tbl_Config->Insert();
  m().tbl_Config->FieldByName(u"A")->SetAsString(u"TART");
  m().tbl_Config->FieldByName(u"B")->SetAsString(u16(files));
  m().tbl_Config->Post();
  dialogs_.chooseFiles({u16(files / "report.Doc"), u16(files / "photo.jpeg"), u16(files / "README")});
  f().BitBtn5->Click();
  ASSERT_FALSE(dialogs_.fileDialogs().empty());
  EXPECT_EQ(dialogs_.fileDialogs().back().Title, u"Társítandó fájlok:");
  EXPECT_EQ(dialogs_.fileDialogs().back().InitialDir, u16(files));
  EXPECT_EQ(f().Label6->Caption(), u"3");
  // A name of 31 characters is refused, and nothing of that pick is added.
  const String longName = String(27, u'n') + u".pdf";
  std::ofstream(folder_ / "f" / rtl::toUtf8(longName)) << "x";
  dialogs_.chooseFiles({u16(files / "report.Doc"), u16(files) + u"/" + longName});
  f().BitBtn5->Click();
  EXPECT_NE(lastMessage().find(longName), String::npos);
  EXPECT_EQ(rowsOf(*m().tbl_Ikt_All_tmp), 3);
  // A stored file.
  dialogs_.chooseFiles({u16(files / "report.Doc")});
  // Unlike a linked file, a stored one has its contents copied into the book; they are read back
  // from the ALL field below.
  f().BitBtn6->Click();
  EXPECT_EQ(dialogs_.fileDialogs().back().Title, u"Tárolandó fájlok:");
  EXPECT_EQ(f().Label8->Caption(), u"1");

  typeTitleAndType(u"Fájlok");
  f().BitBtn2->Click();
  EXPECT_EQ(lastMessage(), u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24");
  TVuvTable& ikt = *m().tbl_Ikt;
  // Besides checking the number, this puts the master table on the registration, and the detail
  // tables read below follow it.
  ASSERT_TRUE(RegistryNumberStored(ikt, u"IK-0000001-0000001-24"));
  TVuvTable& linked = *m().tbl_Ikt_All;  // a detail of the registration
  linked.Refresh();
  std::vector<String> rows;
  for (linked.First(); !linked.Eof(); linked.Next())
    rows.push_back(linked.FieldByName(u"FILE")->AsString() + u"|" + linked.FieldByName(u"FTIP")->AsString() + u"|" +
                   IntToStr(static_cast<std::int64_t>(linked.FieldByName(u"FSIZE")->AsFloat())) + u"|" + linked.FieldByName(u"ELUT")->AsString());
  EXPECT_EQ(rows, (std::vector<String>{u"report.Doc|MS Word|10|" + u16(files), u"photo.jpeg|Egyéb|10|" + u16(files),
                                       u"README|Egyéb|6|" + u16(files)}));
  TVuvTable& stored = *m().tbl_Ikt_Ball;
  ASSERT_TRUE(HasRows(stored));
  EXPECT_EQ(stored.FieldByName(u"FILE")->AsString(), u"report.Doc");
  std::unique_ptr<TStream> blob = stored.CreateBlobStream(stored.FieldByName(u"ALL"), bmRead);
  std::string back(static_cast<size_t>(blob->Size()), '\0');
  blob->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, "report.Doc");
  EXPECT_EQ(rowsOf(*m().tbl_Ikt_All_tmp), 0);
  EXPECT_EQ(rowsOf(*m().tbl_Ikt_Ball_tmp), 0);
}

// Discarding asks first. No keeps the rows and Yes deletes them, drops the session's Config row
// and begins a session with another id. The item stored at the end shows that the new session
// works and that the discarded rows do not reach the book.
TEST_F(EntryFormTest, ItemsAreStampedWithTheSessionAndCopiedDiscardDropsThem) {
  addItem(u"egy");
  addItem(u"kettő");
  EXPECT_EQ(f().Label4->Caption(), u"2");
  TVuvTable& items = *m().tbl_Ikt_Tet_tmp;
  for (items.First(); !items.Eof(); items.Next())
    EXPECT_EQ(items.FieldByName(u"ISZ")->AsString(), IntToStr(f().RegistrationSessionId));
  const std::int32_t before = f().RegistrationSessionId;
  dialogs_.answer(mrNo);
  f().BitBtn3->Click();
  EXPECT_EQ(lastMessage(), u"Biztosan elvet minden adatot tárolás nélkül ?");
  EXPECT_EQ(rowsOf(items), 2);
  dialogs_.answer(mrYes);
  f().BitBtn3->Click();
  EXPECT_EQ(rowsOf(items), 0);
  EXPECT_FALSE(sessionRow(before));
  EXPECT_NE(f().RegistrationSessionId, before);
  EXPECT_TRUE(sessionRow(f().RegistrationSessionId));
  addItem(u"három");
  typeTitleAndType();
  f().BitBtn2->Click();
  TVuvTable& book = *m().tbl_Ikt_Tet;
  ASSERT_TRUE(HasRows(book));
  EXPECT_EQ(book.FieldByName(u"A")->AsString(), u"három");
  EXPECT_EQ(book.FieldByName(u"ISZ")->AsString(), u"IK-0000001-0000001-24");
}

TEST_F(EntryFormTest, TheDataModuleStampsItemsWithTheShowingEntrysSessionAndKeepsItsCounters) {
  // While the form shows, the data module asks it for the session in progress.
  ASSERT_TRUE(static_cast<bool>(CurrentEntrySession));
  EXPECT_EQ(CurrentEntrySession(), IntToStr(f().RegistrationSessionId));
  TVuvTable& items = *m().tbl_Ikt_Tet_tmp;
  TVuvTable& linked = *m().tbl_Ikt_All_tmp;
  for (const char16_t* a : {u"egy", u"kettő", u"három"}) addItem(a);
  EXPECT_EQ(f().Label4->Caption(), u"3");
  for (items.First(); !items.Eof(); items.Next())
    EXPECT_EQ(items.FieldByName(u"ISZ")->AsString(), IntToStr(f().RegistrationSessionId));

  // A delete through the items navigator is confirmed by the module; No keeps row and counter.
  items.First();
  dialogs_.answer(mrNo);
  // A refused delete may leave the navigator as an EAbort, the silent exception; it is caught so
  // that the checks below still run.
  try {
    f().DBNavigator1->BtnClick(nbDelete);
  } catch (EAbort&) {
  }
  EXPECT_EQ(lastMessage(), u"Biztosan törölhető ?");
  EXPECT_EQ(lastCaption(), u"Törlés jóváhagyás:");
  EXPECT_EQ(rowsOf(items), 3);
  EXPECT_EQ(f().Label4->Caption(), u"3");
  // rowsOf left the cursor at the end, so it goes back to a definite row before the delete.
  items.First();
  dialogs_.answer(mrYes);
  f().DBNavigator1->BtnClick(nbDelete);
  EXPECT_EQ(f().Label4->Caption(), u"2");
  EXPECT_EQ(rowsOf(items), 2);

  // The linked files' counter follows a post and a delete of the session's rows likewise.
  linked.Append();
  // This row is posted straight into the table and not through the file dialog, so the test writes
  // the session id itself.
  linked.FieldByName(u"ISZ")->SetAsString(IntToStr(f().RegistrationSessionId));
  linked.FieldByName(u"FILE")->SetAsString(u"level.pdf");
  linked.Post();
  EXPECT_EQ(f().Label6->Caption(), u"1");
  dialogs_.answer(mrYes);
  linked.Delete();
  EXPECT_EQ(f().Label6->Caption(), u"0");

  // A discard starts a new session: the hook answers the new id and new items carry it.
  const std::int32_t first = f().RegistrationSessionId;
  // The two items still gathered make the discard ask, hence the queued Yes.
  dialogs_.answer(mrYes);
  f().BitBtn3->Click();
  ASSERT_NE(f().RegistrationSessionId, first);
  EXPECT_EQ(CurrentEntrySession(), IntToStr(f().RegistrationSessionId));
  addItem(u"négy");
  EXPECT_EQ(f().Label4->Caption(), u"1");
  items.First();
  EXPECT_EQ(items.FieldByName(u"ISZ")->AsString(), IntToStr(f().RegistrationSessionId));

  // Closed, the form takes its hook back: an item posted now is not stamped, the label stays.
  dialogs_.answer(mrYes);
  f().BitBtn1->Click();
  ASSERT_FALSE(f().Showing());
  EXPECT_FALSE(static_cast<bool>(CurrentEntrySession));
  // The label is compared with its own text from before the post, because a closed form must no
  // longer follow the table.
  const String label = f().Label4->Caption();
  addItem(u"öt");
  EXPECT_TRUE(items.FieldByName(u"ISZ")->AsString().empty());
  EXPECT_EQ(f().Label4->Caption(), label);
}

TEST_F(EntryFormTest, AFolderOfSixtyOneCharactersIsRefusedWhenPickedNothingIsAdded) {
  // Folders of exactly 60 and 61 characters, reached through a short path of this process.
  const ShortFolder base(folder_);
  const std::string start = base.path().string() + "/";
  // Pads the folder name to an exact total: if the short path with its slash has 20 characters, 40
  // letters make 60. The short path has to stay below 60 characters, as the subtraction is
  // unsigned.
  const std::string name60(60 - start.size(), 'd');
  const std::string name61(61 - start.size(), 'd');
  for (const std::string& name : {name60, name61}) {
    fs::create_directories(folder_ / name);
    std::ofstream(folder_ / name / "level.doc") << "levél";
  }
  const String folder60 = u16(base.path() / name60);
  const String folder61 = u16(base.path() / name61);
  ASSERT_EQ(folder60.size(), 60u);
  ASSERT_EQ(folder61.size(), 61u);
  struct Case {
    const char* Name;
    std::vector<String> Picked;
    String Refused;  // the folder the message names; empty: every file is added
  };
  // The second case puts a fitting file first to show that one folder too long refuses the whole
  // pick. The last case, at exactly 60, adds its row and so proves that the limit is inclusive.
  const Case cases[] = {
      {"61 alone", {folder61 + u"/level.doc"}, folder61},
      {"61 after a fitting one", {folder60 + u"/level.doc", folder61 + u"/level.doc"}, folder61},
      {"60", {folder60 + u"/level.doc"}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compared with the state before each case, so a case does not depend on what the earlier ones
    // added.
    const int rowsBefore = rowsOf(*m().tbl_Ikt_All_tmp);
    const String counterBefore = f().Label6->Caption();
    const std::size_t shown = dialogs_.messages().size();
    dialogs_.chooseFiles(c.Picked);
    f().BitBtn5->Click();
    if (c.Refused.empty()) {
      EXPECT_EQ(dialogs_.messages().size(), shown);
      EXPECT_EQ(rowsOf(*m().tbl_Ikt_All_tmp), rowsBefore + 1);
      EXPECT_EQ(f().Label6->Caption(), IntToStr(rowsBefore + 1));
      continue;
    }
    ASSERT_EQ(dialogs_.messages().size(), shown + 1);
    // The closing bracket after the folder makes sure the message names it to its end, with
    // nothing following.
    EXPECT_NE(lastMessage().find(c.Refused + u")"), String::npos) << rtl::toUtf8(lastMessage());
    EXPECT_NE(lastMessage().find(u"60 karakter"), String::npos);
    EXPECT_EQ(lastCaption(), u"Figyelem:");
    EXPECT_EQ(rowsOf(*m().tbl_Ikt_All_tmp), rowsBefore);
    EXPECT_EQ(f().Label6->Caption(), counterBefore);
  }
  TVuvTable& linked = *m().tbl_Ikt_All_tmp;
  linked.First();
  EXPECT_EQ(linked.FieldByName(u"ELUT")->AsString(), folder60);
  EXPECT_EQ(linked.FieldByName(u"FILE")->AsString(), u"level.doc");
}

TEST_F(EntryFormTest, AnotherWorkstationsEntryFormStoresBesideThisOneAndNoNumberIsIssuedTwice) {
  // Both sides answer the data module's retry questions Yes while the other holds the book row.
  entrytest::RetryingDialogs dialogs;
  HelperProcess other;
  ASSERT_EQ(other.call("appentryformopen " + folder_.string() + " IK"), "ok");
  const int each = 6;
  const String stored = u"Adatok tárolása megtörtént !   Iktató szám: ";
  // send returns without waiting for the answer, so the helper stores its six while the loop below
  // stores ours. The answer is collected after the loop.
  other.send("appentryformstore " + std::to_string(each) + " masik");
  std::vector<String> numbers;
  for (int i = 0; i < each; ++i) {
    const String title = u"itt" + IntToStr(i);
    addItem(title);
    typeTitleAndType(title);
    f().BitBtn2->Click();
    ASSERT_FALSE(dialogs.messages().empty());
    const String text = dialogs.messages().back().Text;
    // rfind from position 0 tests whether the text starts with the confirmation; what follows it
    // is the issued number.
    ASSERT_EQ(text.rfind(stored, 0), 0u) << rtl::toUtf8(text);
    numbers.push_back(text.substr(stored.size()));
  }
  const std::string answered = other.answer();
  std::istringstream theirs(answered);
  std::string word;
  theirs >> word;
  ASSERT_EQ(word, "ok") << answered;
  while (theirs >> word) numbers.push_back(rtl::fromUtf8(word));
  EXPECT_EQ(other.call("appentryformclose"), "ok");
  ASSERT_EQ(numbers.size(), static_cast<size_t>(2 * each));
  // A set drops duplicates, so equal sizes mean that the twelve numbers differ from each other.
  EXPECT_EQ(std::set<String>(numbers.begin(), numbers.end()).size(), numbers.size());

  // In the book: every number once, main numbers 1..12, the counter at 12, and each
  // registration with exactly its own item, named as its title.
  entrytest::Workstation w(folder_, u"IK");
  TVuvTable& ikt = *w.Tables().Ikt;
  TVuvTable& items = *w.Tables().Ikt_Tet;
  ikt.Refresh();
  items.Refresh();
  // Twelve different main numbers with 1 as the lowest and 12 as the highest leave no gap between
  // them.
  std::set<std::int64_t> mains;
  std::map<String, String> titles;
  for (ikt.First(); !ikt.Eof(); ikt.Next()) {
    mains.insert(static_cast<std::int64_t>(ikt.FieldByName(u"FOSZ")->AsFloat()));
    titles[ikt.FieldByName(u"ISZ")->AsString()] = ikt.FieldByName(u"CIM")->AsString();
  }
  ASSERT_EQ(titles.size(), numbers.size());
  EXPECT_EQ(mains.size(), numbers.size());
  EXPECT_EQ(*mains.begin(), 1);
  EXPECT_EQ(*mains.rbegin(), 2 * each);
  ASSERT_TRUE(FindBookRow(*w.Tables().Iktkonyv, u"IK", nullptr));
  EXPECT_EQ(w.Tables().Iktkonyv->FieldByName(u"UTFOSZ")->AsLargeInt(), 2 * each);
  std::map<String, std::vector<String>> itemsOf;
  for (items.First(); !items.Eof(); items.Next())
    itemsOf[items.FieldByName(u"ISZ")->AsString()].push_back(items.FieldByName(u"A")->AsString());
  // The items were titled like their registrations, so an item that went to the wrong number shows
  // up as a differing list, as does a missing or doubled one.
  for (const auto& [number, title] : titles) EXPECT_EQ(itemsOf[number], std::vector<String>{title}) << rtl::toUtf8(number);
}

// No leaves the form open with its session intact. Yes removes the session's rows and its Config
// row, resets the id to 0 and takes the filter off.
TEST_F(EntryFormTest, ClosingAsksOnlyWhenRowsWereGathered) {
  addItem(u"egy");
  const std::int32_t id = f().RegistrationSessionId;
  dialogs_.answer(mrNo);
  f().BitBtn1->Click();
  EXPECT_EQ(lastMessage(), u"Biztosan befejezi az adatok tárolása nélkül ?");
  EXPECT_TRUE(f().Showing());
  EXPECT_TRUE(sessionRow(id));
  dialogs_.answer(mrYes);
  f().BitBtn1->Click();
  EXPECT_FALSE(f().Showing());
  EXPECT_FALSE(sessionRow(id));
  EXPECT_EQ(f().RegistrationSessionId, 0);
  EXPECT_FALSE(m().tbl_Ikt_Tet_tmp->Filtered());
  // With the filter off this counts the rows of the whole work table, so nothing is merely hidden
  // from view.
  EXPECT_EQ(rowsOf(*m().tbl_Ikt_Tet_tmp), 0);
  // Shown again and closed with nothing gathered: no question.
  f().Show();
  const size_t shown = dialogs_.messages().size();
  f().BitBtn1->Click();
  EXPECT_EQ(dialogs_.messages().size(), shown);
  EXPECT_FALSE(f().Showing());
}

TEST_F(EntryFormTest, TheItemsNavigatorRefusesAClosedBook) {
  TVuvTable& book = *m().tbl_Iktkonyv;
  // Edit works on the current row, so the book has to be found before LEZVA marks it closed.
  ASSERT_TRUE(FindBookRow(book, u"IK", nullptr));
  book.Edit();
  book.FieldByName(u"LEZVA")->SetAsBoolean(true);
  book.Post();
  try {
    f().DBNavigator1->BtnClick(nbInsert);
  } catch (EAbort&) {
  }
  EXPECT_EQ(lastMessage(), u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!");
  // Still browsing: the refusal came before the insert began, and no half-made row is left behind.
  EXPECT_EQ(m().tbl_Ikt_Tet_tmp->State(), dsBrowse);
}

TEST_F(EntryFormTest, TheMainWindowsCommandOpensTheEntry) {
  // SetUp left the form showing, but the command opens it modally itself, so it has to be closed
  // first.
  f().Close();
  const TCommand* command = FindMenuCommand(u"Adatbázis karbantartás > Iktatás > Iktatás");
  ASSERT_NE(command, nullptr);
  // The application holds the entry form, so the command finds it by its class name; the
  // program's own registration names the same form.
  EXPECT_TRUE(Form1->Commands->Available(*command));
  RegisterEntryForm();
  ASSERT_TRUE(Form1->Commands->Available(*command));
  EXPECT_EQ(CommandTargets().Form(u"TForm33"), &f());
  bool shown = false;
  // Run returns after the modal form has closed, so what the user does in it is scripted
  // beforehand. The store empties the session, and the close that follows needs no answer.
  dialogs_.onModal(u"Form33", [&](TForm& Form) {
    TForm33& e = static_cast<TForm33&>(Form);
    shown = true;
    EXPECT_TRUE(sessionRow(e.RegistrationSessionId));
    e.Edit1->SetText(u"A menüből");
    e.DBLookupComboBox1->SelectItem(1);
    e.BitBtn2->Click();
    e.BitBtn1->Click();
  });
  Form1->Commands->Run(*command);
  EXPECT_TRUE(shown);
  EXPECT_EQ(lastMessage(), u"Adatok tárolása megtörtént !   Iktató szám: IK-0000001-0000001-24");
  EXPECT_EQ(f().RegistrationSessionId, 0);
  // A closed book is refused by the command before the form opens.
  Form1->v_iktklez = true;
  Form1->Commands->Run(*command);
  EXPECT_FALSE(f().Showing());
  // No script is waiting for Form33 this time, so an opened form would show up here as unanswered.
  EXPECT_EQ(dialogs_.unanswered().size(), 0u);
}

TEST_F(EntryFormTest, TheMasterDataButtonShowsTheMasterDataChooser) {
  EXPECT_EQ(f().SpeedButton1->Hint(), u"Törzsadatok felvétele / karbantartása");
  // Lives on the stack of this test, so the global pointer is cleared at the end if it refers to
  // this form; it would dangle otherwise.
  TForm34 chooser;
  bool shown = false;
  dialogs_.onModal(u"Form34", [&](TForm& Form) {
    shown = true;
    Form.Close();
  });
  f().SpeedButton1->Click();
  EXPECT_TRUE(shown);
  if (Form34 == &chooser) Form34 = nullptr;
}

TEST_F(EntryFormTest, PicturesOfTheFourPages) {
  // Page indexes start at 0 and file names at 1, giving entry_page1.png to entry_page4.png. The
  // size check just shows that a picture of some substance was written; its contents are not
  // compared.
  for (int page = 0; page < 4; ++page) {
    f().PageControl1->SetActivePageIndex(page);
    const fs::path file = testsupport::workDir() / ("entry_page" + std::to_string(page + 1) + ".png");
    ASSERT_TRUE(ui::saveScreenshot(f(), u16(file)));
    EXPECT_GT(fs::file_size(file), 1000u);
  }
}

}  // namespace
