// The finders over the registrations of the book in use, opened through the main window's
// commands: the search index set by the first key typed (or already on show), the nearest
// key on every key, the last registration past the end, the index the user had put back on
// close, "Megtekint" and the grid's double click opening the registration overview on the
// found registration, a registration stored by another workstation found after a refresh, a
// failed search's message, and pictures of every finder.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "app/registration/RegistryBook.h"
#include "app/registration/Unit57.h"
#include "app/registration/Unit59.h"
#include "app/registration/Unit60.h"
#include "app/registration/Unit61.h"
#include "app/registration/Unit62.h"
#include "app/shell/CommandTable.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/registration/EntryFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using client::TVuvTable;

// Runs during static initialisation, so the platform is chosen before SetUp initialises the
// application.
const bool kQtPlatform = testsupport::chooseQtPlatform();
// SetUp creates the book with this stem and chooseBook opens the tables by it, so both must use
// the same one.
const char16_t kStem[] = u"FINDERSTEM_1";

String u16(const fs::path& Path) { return rtl::fromUtf8(Path.string()); }

// The registrations of the book: registry number, title, search word, partner, predecessor.
struct Row {
  const char16_t* Isz;
  const char16_t* Cim;
  const char16_t* Kszo;
  const char16_t* Partner;
  // The registry number of another row, or empty for a registration that follows no other.
  const char16_t* Eloir;
};
// Main numbers 2 and 4 are left out so that a search for them has to land on the next greater one.
// The rows stand in registry number order, so the last one is also where a number search past the
// end stops. The last two share search word and partner, which gives those indexes duplicate keys.
const Row kRows[] = {
    {u"IK-0000001-0000001-24", u"Árvíztűrő tükörfúrógép", u"gép", u"Kovács Kft.", u""},
    {u"IK-0000003-0000001-24", u"Bérleti szerződés", u"bérlet", u"Alfa Zrt.", u"IK-0000001-0000001-24"},
    {u"IK-0000005-0000001-24", u"Meghívó", u"ülés", u"Ödön és Társa", u""},
    {u"IK-0000005-0000002-24", u"Válasz a meghívóra", u"ülés", u"Ödön és Társa", u"IK-0000005-0000001-24"},
};

// One finder as the main window opens it.
struct Member {
  const char16_t* Command;
  // Ties an entry to its form: dialog scripts are registered under this name and finder() looks it
  // up.
  const char16_t* FormName;
  const char16_t* Caption;
  const char16_t* Label;
  int MaxLength;
  const char16_t* Index;
  // True if the finder switches to its index as soon as it is shown. False if it keeps the user's
  // order until the first key is typed, as the registry number finder does.
  bool IndexOnShow;
};
// The order matters, because tests pick entries by position: 0 is the registry number finder and 1
// the title finder, and the search cases use 0 to 4.
const Member kMembers[] = {
    {u"Keresés > Iktatás > Iktatási szám", u"Form57", u" Iktatás adatok keresése (iktató szám):", u"Iktató szám:", 27,
     u"ISZ", false},
    {u"Keresés > Iktatás > Cím", u"Form59", u" Iktatás adatok keresése (cím):", u"Cím:", 60, u"CIM", true},
    {u"Keresés > Iktatás > Keresőszó", u"Form60", u" Iktatás adatok keresése (keresőszó):", u"Keresőszó:", 25, u"KSZO",
     true},
    {u"Keresés > Iktatás > Partner", u"Form61", u" Iktatás adatok keresése (partner):", u"Partner:", 35, u"PARTNER",
     true},
    {u"Keresés > Iktatás > Előirat", u"Form62", u" Iktatás adatok keresése (előirat):", u"Előirat:", 27, u"ELOIR",
     true},
};

// A menu command finds its form through CommandTargets and shows it as a modal dialog. A callback
// set with dialogs_.onModal then acts as the user while the form is open. The finders and the
// tests work on the same table, so where a search landed is read from its current row, and values
// that change on closing must be copied out inside the callback.
class FinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::testDir("finder");
    // The book's last main number is the highest one stored below, so another workstation's
    // next registration takes main number 6.
    entrytest::MakeFolderWithBook(folder_, u"IK", u"IK", u"24", kStem, 5);
    Application->Initialize();
    // The registry is shared by the whole process, so entries from an earlier test must go before
    // this one registers its own forms.
    CommandTargets().Clear();
    main_ = std::make_unique<TForm1>();
    module_ = std::make_unique<TDataModule2>();
    module_->VuvDatabase1->SetLocation(u16(folder_));
    module_->VuvDatabase1->SetLockingTimeout(10);
    module_->VuvDatabase1->Open();
    // Opens the tables that do not depend on a book. The book's own four stay closed until
    // chooseBook, which lets a test run with no book chosen.
    for (TVuvTable* t : module_->FixedTables()) t->Open();
    finders_.push_back(std::make_unique<TForm57>());
    finders_.push_back(std::make_unique<TForm59>());
    finders_.push_back(std::make_unique<TForm60>());
    finders_.push_back(std::make_unique<TForm61>());
    finders_.push_back(std::make_unique<TForm62>());
    for (auto& f : finders_) {
      // The registered function keeps a plain pointer that owns nothing, so it is valid only as
      // long as finders_ holds the form.
      TForm* form = f.get();
      CommandTargets().RegisterForm(f->ClassName(), [form] { return form; });
    }
    // What stands in for the registration overview notes the registration it was opened on.
    overview_ = std::make_unique<TForm>(nullptr, u"Form58", u"Iktatás adatok áttekintése:");
    TForm* overview = overview_.get();
    CommandTargets().RegisterForm(u"TForm58", [overview] { return overview; });
  }
  void TearDown() override {
    // Goes first, because the registered functions point to the forms destroyed below.
    CommandTargets().Clear();
    overview_.reset();
    finders_.clear();
    module_.reset();
    // Compared before main_ is reset, while its pointer still identifies this test's form. A Form1
    // that points elsewhere is left alone.
    if (Form1 == main_.get()) Form1 = nullptr;
    main_.reset();
    // The finders are gone by now; clearing the globals keeps a later test from reaching a
    // destroyed form.
    Form57 = nullptr;
    Form59 = nullptr;
    Form60 = nullptr;
    Form61 = nullptr;
    Form62 = nullptr;
  }

  // The book chosen as the book chooser chooses it, with the rows above stored.
  void chooseBook(bool WithRows = true) {
    // Choosing a book leaves two things behind: the four tables opened by its stem, and its name
    // in the main form. Both are set here.
    OpenBookTables(*m().tbl_Ikt, *m().tbl_Ikt_All, *m().tbl_Ikt_Ball, *m().tbl_Ikt_Tet, kStem);
    Form1->v_iktkonyv = u"IK";
    if (!WithRows) return;
    for (const Row& r : kRows) {
      // The rows are written straight into the table and not through the registration store, so
      // the book's counter does not move. That is why SetUp starts it at 5.
      ikt().Append();
      ikt().FieldByName(u"ISZ")->SetAsString(r.Isz);
      ikt().FieldByName(u"CIM")->SetAsString(r.Cim);
      ikt().FieldByName(u"KSZO")->SetAsString(r.Kszo);
      ikt().FieldByName(u"PARTNER")->SetAsString(r.Partner);
      ikt().FieldByName(u"ELOIR")->SetAsString(r.Eloir);
      ikt().FieldByName(u"TIP")->SetAsString(u"Bejövő levél");
      ikt().Post();
    }
    // Posting leaves the table on the last row added; tests start from the first.
    ikt().First();
  }
  // Chooses the menu item as the user does.
  void choose(const String& Path) {
    // Triggering a disabled action does nothing in Qt, so the states must be brought up to date
    // with the chosen book first.
    main_->Commands->UpdateStates();
    TMenuItem* item = main_->Commands->MenuItem(Path);
    // On failure this leaves only choose(), and the calling test runs on.
    ASSERT_NE(item, nullptr) << rtl::toUtf8(Path);
    // Returns once the finder has closed again, since the scripted callback runs while the modal
    // form is open. Callers can check results on the next line.
    item->Action()->trigger();
  }
  TRegistrationFinder& finder(const Member& M) {
    // An unknown name records a failure and gives back the first finder, so the caller still gets
    // a valid reference.
    for (auto& f : finders_)
      if (f->Name() == M.FormName) return *f;
    ADD_FAILURE() << rtl::toUtf8(M.FormName);
    return *finders_.front();
  }
  TDataModule2& m() { return *module_; }
  TVuvTable& ikt() { return *m().tbl_Ikt; }
  String current() { return ikt().FieldByName(u"ISZ")->AsString(); }
  String shot(const std::string& Name) { return u16(folder_ / Name); }

  fs::path folder_;
  ui::ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> main_;
  std::unique_ptr<TDataModule2> module_;
  std::vector<std::unique_ptr<TRegistrationFinder>> finders_;
  std::unique_ptr<TForm> overview_;
};

TEST_F(FinderTest, EveryFinderShowsItsCaptionEditGridAndButtonsWithThePicture) {
  chooseBook();
  // No finder searches by HIDO, so seeing it while a form is open means that finder left the order
  // alone, and seeing it afterwards means the order was put back.
  ikt().SetIndexName(u"HIDO");
  for (const Member& member : kMembers) {
    SCOPED_TRACE(rtl::toUtf8(member.FormName));
    TRegistrationFinder& f = finder(member);
    String indexWhileShown;
    bool saved = false;
    dialogs_.onModal(member.FormName, [&](TForm& form) {
      // Read while the form is open, because closing restores the earlier index.
      indexWhileShown = ikt().IndexName();
      saved = ui::saveScreenshot(form, shot(rtl::toUtf8(member.FormName) + ".png"));
      f.BitBtn1->Click();
    });
    choose(member.Command);
    // Nothing pending means the scripted callback ran, so the command did open this form.
    EXPECT_EQ(dialogs_.pending(), 0u);
    EXPECT_EQ(f.Caption(), member.Caption);
    EXPECT_EQ(f.ClassName(), String(u"T") + member.FormName);
    EXPECT_EQ(f.Edit1->MaxLength(), member.MaxLength);
    EXPECT_TRUE(f.Edit1->EnterAdvances);
    EXPECT_EQ(f.SearchIndex(), member.Index);
    EXPECT_EQ(indexWhileShown, member.IndexOnShow ? String(member.Index) : String(u"HIDO"));
    EXPECT_EQ(ikt().IndexName(), u"HIDO");
    EXPECT_EQ(f.BitBtn2->Caption(), u"Megtekint");
    EXPECT_EQ(f.BitBtn1->Caption(), u"Befejezés");
    EXPECT_TRUE(f.DBGrid1->ReadOnly());
    EXPECT_EQ(f.DBGrid1->DataSource(), m().dsr_Ikt);
    EXPECT_EQ(f.DBNavigator1->DataSource(), m().dsr_Ikt);
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel})
      EXPECT_FALSE(f.DBNavigator1->ButtonVisible(b));
    EXPECT_TRUE(f.DBNavigator1->ButtonVisible(nbRefresh));
    const std::vector<std::pair<String, String>> columns = {
        {u"ISZ", u"Iktató szám"},        {u"CIM", u"Cím"},           {u"KSZO", u"Keresőszó"},
        {u"PARTNER", u"Partner"},        {u"TIP", u"Típus"},         {u"IRANY", u"Irány"},
        {u"ERKDAT", u"Érkezés dátuma"},  {u"HIVSZ", u"Hiv. szám"},   {u"ELOIR", u"Előirat"},
        {u"IRJEL", u"Irattári jel"},     {u"HIDO", u"Határidő"},     {u"IRLEAD", u"Irattárba adás"},
        {u"TOVDAT", u"Továbbítás dát."}};
    // Stops the test on a different count, since the loop below would otherwise index past the
    // expected columns.
    ASSERT_EQ(f.DBGrid1->Columns().Count(), static_cast<int>(columns.size()));
    for (int i = 0; i < f.DBGrid1->Columns().Count(); ++i) {
      EXPECT_EQ(f.DBGrid1->Columns()[i]->FieldName(), columns[i].first);
      EXPECT_EQ(f.DBGrid1->Columns()[i]->TitleCaption(), columns[i].second);
    }
    EXPECT_TRUE(saved);
    EXPECT_FALSE(QImage(ui::toQ(shot(rtl::toUtf8(member.FormName) + ".png"))).isNull());
  }
  EXPECT_TRUE(dialogs_.messages().empty());
}

TEST_F(FinderTest, WithoutAChosenBookTheCommandsRefuseAndShowNoFinder) {
  for (const Member& member : kMembers) {
    choose(member.Command);
    ASSERT_FALSE(dialogs_.messages().empty());
    EXPECT_EQ(dialogs_.messages().back().Text, u"Nincs kiválasztva a használni kívánt iktató könyv !!!");
    EXPECT_EQ(dialogs_.messages().back().Caption, u"Figyelem:");
  }
  // One message for each command, so none of them refused twice or stayed silent.
  EXPECT_EQ(dialogs_.messages().size(), std::size(kMembers));
  // No dialog was scripted, so a finder that opened in spite of the refusal would be listed here.
  EXPECT_TRUE(dialogs_.unanswered().empty());
}

TEST_F(FinderTest, TheToolButtonsOpenTheFindersOfNumberTitleAndSearchWord) {
  chooseBook();
  // Enables the buttons for the chosen book; a click on a disabled one would open nothing.
  main_->Commands->UpdateStates();
  const std::pair<TSpeedButton*, const char16_t*> buttons[] = {
      {main_->SpeedButton13, u"Form57"}, {main_->SpeedButton14, u"Form59"}, {main_->SpeedButton15, u"Form60"}};
  for (const auto& [button, name] : buttons) {
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->Enabled());
    String shown;
    dialogs_.onModal(name, [&](TForm& form) {
      shown = form.Name();
      form.Close();
    });
    button->Click();
    EXPECT_EQ(shown, name);
  }
  EXPECT_EQ(dialogs_.pending(), 0u);
}

TEST_F(FinderTest, EveryKeyMovesToTheNearestKeyAndAMissingNumberLandsOnTheNextGreater) {
  chooseBook();
  // Starting from the last registration makes the jump to the first one visible; from the first
  // row it could not be told from no move at all.
  ikt().Last();
  TRegistrationFinder& f = finder(kMembers[0]);
  std::vector<String> afterEachKey;
  String afterBackspace, afterClearing, indexBeforeTyping;
  dialogs_.onModal(u"Form57", [&](TForm&) {
    indexBeforeTyping = ikt().IndexName();
    const String typed = u"IK-0000002";
    // One character at a time, so that the landing place is recorded after each of the ten keys.
    for (char16_t c : typed) {
      ui::typeText(*f.Edit1, String(1, c));
      afterEachKey.push_back(current());
    }
    ui::pressKey(*f.Edit1, Qt::Key_Backspace);
    afterBackspace = current();
    // Moved away again, so that landing on the first row shows that clearing the text searched.
    ikt().Last();
    f.Edit1->SetText(u"");
    afterClearing = current();
    f.BitBtn1->Click();
  });
  choose(kMembers[0].Command);
  // The order the registrations had stays until a key is typed.
  EXPECT_EQ(indexBeforeTyping, u"ISZ");
  ASSERT_EQ(afterEachKey.size(), 10u);
  // Every prefix of the first number lands on it; the missing main number 2 lands on 3.
  for (std::size_t i = 0; i + 1 < afterEachKey.size(); ++i) EXPECT_EQ(afterEachKey[i], kRows[0].Isz) << i;
  // IK-0000002 sorts after everything that begins with IK-0000001, so the nearest key is
  // IK-0000003-0000001-24. The backspace shortens the text to IK-000000, which leads back to the
  // first number.
  EXPECT_EQ(afterEachKey.back(), kRows[1].Isz);
  EXPECT_EQ(afterBackspace, kRows[0].Isz);
  EXPECT_EQ(afterClearing, kRows[0].Isz);  // an empty text is the first key
  // Nothing matched exactly, and that is no message.
  EXPECT_TRUE(dialogs_.messages().empty());
}

TEST_F(FinderTest, EachFinderSearchesItsOwnIndexAndPastTheEndStaysOnTheLast) {
  chooseBook();
  struct Case {
    int Member;
    const char16_t* Typed;
    const char16_t* Lands;  // the registry number of the registration it lands on
  };
  // Letter case does not matter: "ik-" and "kov" find IK- and Kovács. Where keys are equal, "ü"
  // lands on the first of the two registrations with ülés. Rows without a predecessor have an
  // empty key that sorts first, so a search for IK-0000001 in that index passes them and lands on
  // the follow-up.
  const Case cases[] = {
      {0, u"IK-0000001", kRows[0].Isz},  // the number's own prefix
      {0, u"ik-0000005-0000002", kRows[3].Isz},
      {0, u"IK-0000004", kRows[2].Isz},  // missing: the next greater
      {0, u"IK-9", kRows[3].Isz},        // past the end: the last
      {0, u"zzz", kRows[3].Isz},
      {1, u"m", kRows[2].Isz},           // titles: "Meghívó"
      {1, u"bérleti", kRows[1].Isz},
      {1, u"c", kRows[2].Isz},           // no title begins with c: the next, "Meghívó"
      {1, u"zz", kRows[3].Isz},          // past the last title ("Válasz ...")
      {2, u"bé", kRows[1].Isz},          // search words
      {2, u"ü", kRows[2].Isz},
      {3, u"kov", kRows[0].Isz},         // partners
      {3, u"Alfa", kRows[1].Isz},
      {4, u"IK-0000001", kRows[1].Isz},  // predecessors: the follow-up of number 1
      {4, u"IK-0000005", kRows[3].Isz},
  };
  for (const Case& c : cases) {
    const Member& member = kMembers[c.Member];
    SCOPED_TRACE(rtl::toUtf8(member.FormName) + " " + rtl::toUtf8(c.Typed));
    TRegistrationFinder& f = finder(member);
    String landed, index;
    dialogs_.onModal(member.FormName, [&](TForm&) {
      ui::typeText(*f.Edit1, c.Typed);
      // Landing place and index are both taken before the closing click, which puts the earlier
      // index back.
      landed = current();
      index = ikt().IndexName();
      f.BitBtn1->Click();
    });
    choose(member.Command);
    // Closing leaves the typed text in the edit; it is emptied when the finder is next shown.
    EXPECT_EQ(f.Edit1->Text(), c.Typed);
    EXPECT_EQ(index, member.Index);
    EXPECT_EQ(landed, c.Lands);
  }
  EXPECT_TRUE(dialogs_.messages().empty());
}

TEST_F(FinderTest, ClosingPutsBackTheIndexTheUserHadAndKeepsTheFoundRegistration) {
  chooseBook();
  for (const Member& member : kMembers) {
    SCOPED_TRACE(rtl::toUtf8(member.FormName));
    ikt().SetIndexName(u"HIDO");
    // Every stored row has this type, so the filter hides nothing from the search. It is set only
    // to show that a finder leaves the user's filter alone.
    ikt().SetFilter(u"TIP = 'Bejövő levél'");
    ikt().SetFiltered(true);
    TRegistrationFinder& f = finder(member);
    String found;
    dialogs_.onModal(member.FormName, [&](TForm&) {
      // "V" finds Válasz among the titles and runs past the end in the other indexes. The landing
      // row is therefore recorded and not fixed in advance.
      ui::typeText(*f.Edit1, member.IndexOnShow ? u"V" : u"IK-0000005-0000002");
      found = current();
      f.BitBtn1->Click();
    });
    choose(member.Command);
    EXPECT_EQ(f.SavedIndexName(), u"HIDO");
    EXPECT_EQ(ikt().IndexName(), u"HIDO");
    // Switching the index back must keep the current registration, not jump to the first one in
    // the restored order.
    EXPECT_EQ(current(), found);
    EXPECT_EQ(ikt().Filter(), u"TIP = 'Bejövő levél'");
    EXPECT_TRUE(ikt().Filtered());
  }
}

TEST_F(FinderTest, ShowingAgainKeepsTheOrderAndTheRegistrationUntilAKeyIsTyped) {
  chooseBook();
  // Neither the number finder's own index nor the order the table opens in, so a change on show
  // would be noticed.
  ikt().SetIndexName(u"KSZO");
  TRegistrationFinder& f = finder(kMembers[0]);
  dialogs_.onModal(u"Form57", [&](TForm&) {
    ui::typeText(*f.Edit1, u"IK-0000003");
    f.BitBtn1->Click();
  });
  // The first round leaves the text in the edit and the table on number 3, which are the
  // conditions the second showing is checked against.
  choose(kMembers[0].Command);
  ASSERT_EQ(current(), kRows[1].Isz);
  // The finder shows again with the last text still in its edit: emptying it searches
  // nothing, so neither the order nor the current registration changes on show.
  String indexOnShow, currentOnShow, editOnShow;
  dialogs_.onModal(u"Form57", [&](TForm&) {
    indexOnShow = ikt().IndexName();
    currentOnShow = current();
    editOnShow = f.Edit1->Text();
    f.BitBtn1->Click();
  });
  choose(kMembers[0].Command);
  EXPECT_EQ(editOnShow, u"");
  EXPECT_EQ(indexOnShow, u"KSZO");
  EXPECT_EQ(currentOnShow, kRows[1].Isz);
  // Nothing was typed in the second round, so closing must leave the order as it was too.
  EXPECT_EQ(ikt().IndexName(), u"KSZO");
}

TEST_F(FinderTest, MegtekintAndADoubleClickOpenTheOverviewOnTheFoundRegistration) {
  chooseBook();
  for (const Member& member : kMembers) {
    SCOPED_TRACE(rtl::toUtf8(member.FormName));
    TRegistrationFinder& f = finder(member);
    std::vector<String> seen;
    dialogs_.onModal(member.FormName, [&](TForm&) {
      ui::typeText(*f.Edit1, member.IndexOnShow ? u"Á" : u"IK-0000003");
      // The overview opens while the finder is still open, so its callback is set from inside the
      // finder's. It is set again on each pass, since each showing uses up one.
      for (bool viaGrid : {false, true}) {
        dialogs_.onModal(u"Form58", [&](TForm& overview) {
          // Taken at the moment the overview opens, which shows the registration it would present.
          seen.push_back(current());
          overview.Close();
        });
        if (viaGrid)
          f.DBGrid1->DoDblClick();
        else
          f.BitBtn2->Click();
      }
      f.BitBtn1->Click();
    });
    choose(member.Command);
    // Both overview callbacks ran, so the button and the double click each opened the form.
    EXPECT_EQ(dialogs_.pending(), 0u);
    ASSERT_EQ(seen.size(), 2u);
    // Closing keeps the found registration current, so for the finders that switch index on show
    // the table itself still gives the expected number.
    for (const String& s : seen) EXPECT_EQ(s, member.IndexOnShow ? ikt().FieldByName(u"ISZ")->AsString() : kRows[1].Isz);
  }
}

TEST_F(FinderTest, ARegistrationAnotherWorkstationStoredIsFoundAfterTheRefresh) {
  chooseBook();
  // A separate process with its own tables, so its registration reaches this one only through the
  // shared files.
  HelperProcess other;
  other.send("appentryopen " + folder_.string() + " IK");
  ASSERT_EQ(other.answer(), "ok");
  TRegistrationFinder& f = finder(kMembers[0]);
  std::string answer;
  String landed;
  int countBefore = 0, countAfter = 0;
  dialogs_.onModal(u"Form57", [&](TForm&) {
    countBefore = ikt().RecordCount();
    other.send("appentrystore 1 Távoli");
    // Waiting for the answer makes sure that the registration is stored before the refresh;
    // otherwise the count could be taken too early.
    answer = other.answer();
    f.DBNavigator1->BtnClick(nbRefresh);
    countAfter = ikt().RecordCount();
    // The book's counter started at 5, so the other workstation took main number 6. Before the
    // refresh the table held four registrations, the highest with main number 5.
    ui::typeText(*f.Edit1, u"IK-0000006");
    landed = current();
    f.BitBtn1->Click();
  });
  choose(kMembers[0].Command);
  EXPECT_EQ(answer, "ok IK-0000006-0000001-24 IK-0000006-0000001-24");
  EXPECT_EQ(countBefore, 4);
  EXPECT_EQ(countAfter, 5);
  EXPECT_EQ(landed, u"IK-0000006-0000001-24");
  EXPECT_EQ(ikt().FieldByName(u"CIM")->AsString(), u"Távoli");
  other.send("appentryclose");
  EXPECT_EQ(other.answer(), "ok");
}

TEST_F(FinderTest, ASearchThatFailsSaysSoUnderTheFindersCaption) {
  chooseBook();
  TRegistrationFinder& f = finder(kMembers[1]);
  dialogs_.onModal(u"Form59", [&](TForm&) {
    // The registrations go away under the finder (the book is closed elsewhere).
    ikt().Close();
    // A single key makes a single search, hence exactly one message below. The failure ends as
    // that message, and the finder can still be closed with its button.
    ui::typeText(*f.Edit1, u"M");
    f.BitBtn1->Click();
  });
  choose(kMembers[1].Command);
  // Must hold before the first message is read, since an empty list has no element 0.
  ASSERT_EQ(dialogs_.messages().size(), 1u);
  EXPECT_EQ(dialogs_.messages()[0].Text, u"Hiba történt !!!");
  EXPECT_EQ(dialogs_.messages()[0].Caption, u"Iktatás keresés:");
}

}  // namespace
