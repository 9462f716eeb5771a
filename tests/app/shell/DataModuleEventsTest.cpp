// The data module's table events on a real database folder: required fields, delete
// confirmations and record counters of the forms that show, item stamping of the entry
// session, the name-day meaning of a contact person, and the retry questions when another
// workstation (a separate process) holds a record or the table.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/Unit2.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/DataModuleFixture.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/QtTestPlatform.h"
#include "tests/support/TestWorkDir.h"

namespace {

const bool kQtPlatform = testsupport::chooseQtPlatform();

// Scripted answers that can act when a question comes, before it is answered (another
// workstation lets go of a record while the user reads the question).
class ActingDialogs : public ui::ScriptedDialogs {
 public:
  std::function<void(const ui::MessageRequest&)> OnMessage;
  TModalResult message(const ui::MessageRequest& Request) override {
    if (OnMessage) OnMessage(Request);
    return ScriptedDialogs::message(Request);
  }
};

// A stand-in for a form of the program that shows a table: named as that form, owned by the
// application (where the data module looks forms up), with its counter labels.
class StandIn {
 public:
  explicit StandIn(const char16_t* Name, std::initializer_list<const char16_t*> Labels = {u"Label2"}) {
    FForm = new TForm(Application.get(), Name);
    for (const char16_t* l : Labels) FForm->Add<TLabel>(l)->SetCaption(u"-");
    FForm->Show();
  }
  ~StandIn() { delete FForm; }
  String label(const char16_t* Name) const { return dynamic_cast<TLabel*>(FForm->FindComponent(Name))->Caption(); }
  TForm& form() { return *FForm; }

 private:
  TForm* FForm;
};

class DataModuleEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    dm = std::make_unique<apptest::ScopedDataModule>(testsupport::testDir("dmev_") / "database");
  }
  void TearDown() override { dm.reset(); }
  TDataModule2& m() { return **dm; }
  void addCode(TVuvTable& Table, const char16_t* Field, const String& Value) {
    Table.Append();
    Table.FieldByName(Field)->SetAsString(Value);
    Table.Post();
  }

  ActingDialogs dialogs;
  std::unique_ptr<apptest::ScopedDataModule> dm;
};

TEST_F(DataModuleEvents, RetentionDaysZeroOrEmptyAreRefusedOneIsStored) {
  struct Case {
    const char* Name;
    int Days;  // -1: left empty
    bool Stored;
  };
  const Case cases[] = {{"empty", -1, false}, {"zero", 0, false}, {"one", 1, true}};
  TVuvTable& t = *m().tbl_T_Mido;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = dialogs.messages().size();
    const int count = t.RecordCount();
    t.Append();
    t.FieldByName(u"MIDO")->SetAsString(u"5 év");
    if (c.Days >= 0) t.FieldByName(u"NAPSZ")->SetAsInteger(c.Days);
    if (c.Stored) {
      t.Post();
      EXPECT_EQ(t.RecordCount(), count + 1);
      EXPECT_EQ(dialogs.messages().size(), before);
      continue;
    }
    EXPECT_THROW(t.Post(), EAbort);
    // The row stays in insert state for the user to correct or cancel.
    EXPECT_EQ(t.State(), dsInsert);
    ASSERT_EQ(dialogs.messages().size(), before + 1);
    EXPECT_EQ(dialogs.messages().back().Text, u"Napok számának megadása kötelező !!!");
    EXPECT_EQ(dialogs.messages().back().Caption, u"Hiba történt");
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), count);
  }
}

TEST_F(DataModuleEvents, ANameDayNeedsBothItsDayAndItsName) {
  struct Case {
    const char16_t* Day;
    const char16_t* Name;
    bool Stored;
  };
  const Case cases[] = {{u"05.30", u"", false}, {u"", u"Johanna", false}, {u"05.30", u"Johanna", true}};
  TVuvTable& t = *m().tbl_Nevnap;
  for (const Case& c : cases) {
    const size_t before = dialogs.messages().size();
    t.Append();
    t.FieldByName(u"DAT")->SetAsString(c.Day);
    t.FieldByName(u"NEV")->SetAsString(c.Name);
    if (c.Stored) {
      t.Post();
      EXPECT_EQ(dialogs.messages().size(), before);
      continue;
    }
    EXPECT_THROW(t.Post(), EAbort);
    ASSERT_EQ(dialogs.messages().size(), before + 1);
    EXPECT_EQ(dialogs.messages().back().Text, u"Név és dátum megadása kötelező !!!");
    t.Cancel();
  }
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(DataModuleEvents, DeletingAskedFirstNoKeepsTheRowAndTheCounter) {
  TVuvTable& t = *m().tbl_T_Tip;
  addCode(t, u"TIP", u"Levél");
  addCode(t, u"TIP", u"Számla");
  StandIn types(u"Form4");
  t.First();
  EXPECT_EQ(types.label(u"Label2"), u"2");  // the post and the scroll counted
  dialogs.answer(mrNo);
  EXPECT_THROW(t.Delete(), EAbort);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(types.label(u"Label2"), u"2");
  ASSERT_FALSE(dialogs.messages().empty());
  EXPECT_EQ(dialogs.messages().back().Text, u"Biztosan törölhető ?");
  EXPECT_EQ(dialogs.messages().back().Caption, u"Törlés jóváhagyás:");
  dialogs.answer(mrYes);
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(types.label(u"Label2"), u"1");
}

TEST_F(DataModuleEvents, ACounterOfAFormThatIsNotShowingStaysAsItIs) {
  StandIn types(u"Form5");
  types.form().Hide();
  addCode(*m().tbl_T_Irany, u"IRANY", u"Bejövő");
  EXPECT_EQ(types.label(u"Label2"), u"-");
  types.form().Show();
  addCode(*m().tbl_T_Irany, u"IRANY", u"Kimenő");
  EXPECT_EQ(types.label(u"Label2"), u"2");
}

TEST_F(DataModuleEvents, ItemsPostedWhileTheEntryShowsCarryItsSessionAndAreCounted) {
  CurrentEntrySession = [] { return String(u"4711"); };
  TVuvTable& items = *m().tbl_Ikt_Tet_tmp;
  {
    StandIn entry(u"Form33", {u"Label4", u"Label6", u"Label8"});
    items.Append();
    items.FieldByName(u"A")->SetAsString(u"1. tétel");
    items.Post();
    EXPECT_EQ(items.FieldByName(u"ISZ")->AsString(), u"4711");
    EXPECT_EQ(entry.label(u"Label4"), u"1");
    EXPECT_EQ(entry.label(u"Label6"), u"-");
    dialogs.answer(mrYes);
    items.Delete();
    EXPECT_EQ(entry.label(u"Label4"), u"0");
  }
  // Without the entry form no stamp.
  items.Append();
  items.FieldByName(u"A")->SetAsString(u"2. tétel");
  items.Post();
  EXPECT_TRUE(items.FieldByName(u"ISZ")->AsString().empty());
  CurrentEntrySession = nullptr;
}

TEST_F(DataModuleEvents, TheNameDayMeaningFollowsTheContactPersonsGivenNameEvenWithAnApostrophe) {
  TVuvTable& days = *m().tbl_Nevnap;
  for (const auto& [day, name, meaning] : {std::tuple{u"05.30", u"D'Arc", u"A szűz"}, {u"07.26", u"Anna", u"Kegyelem"}}) {
    days.Append();
    days.FieldByName(u"DAT")->SetAsString(day);
    days.FieldByName(u"NEV")->SetAsString(name);
    days.FieldByName(u"LEIR")->SetAsString(meaning);
    days.Post();
  }
  StandIn person(u"Form23", {u"Label8"});
  StandIn list(u"Form25", {u"Label2", u"Label8"});
  TVuvTable& people = *m().tbl_T_Partner_Ui;
  for (const auto& [family, given] : {std::pair{u"Kiss", u"Anna"}, {u"Nagy", u" D'Arc "}, {u"Tóth", u"Zebulon"}}) {
    people.Append();
    people.FieldByName(u"VNEV")->SetAsString(family);
    people.FieldByName(u"KNEV")->SetAsString(given);
    people.FieldByName(u"NEV")->SetAsString(String(family) + u" " + Trim(String(given)));
    people.Post();
  }
  people.First();  // Kiss Anna
  EXPECT_EQ(person.label(u"Label8"), u"Kegyelem");
  EXPECT_EQ(list.label(u"Label8"), u"Kegyelem");
  people.Next();  // Nagy D'Arc: the quote is doubled in the filter
  EXPECT_EQ(person.label(u"Label8"), u"A szűz");
  EXPECT_EQ(days.Filter(), u"NEV='D''Arc'");
  EXPECT_TRUE(days.Filtered());
  EXPECT_EQ(days.RecordCount(), 1);
  people.Next();  // Tóth Zebulon: no name day
  EXPECT_EQ(person.label(u"Label8"), u"");
  EXPECT_EQ(list.label(u"Label8"), u"");
}

TEST_F(DataModuleEvents, AnEditOfARecordHeldElsewhereIsRetriedOnYesAndDroppedOnNo) {
  TVuvTable& t = *m().tbl_T_Mido;
  t.Append();
  t.FieldByName(u"MIDO")->SetAsString(u"1 év");
  t.FieldByName(u"NAPSZ")->SetAsInteger(365);
  t.Post();
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + dm->Folder().string()).substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursor Mido").substr(0, 2), "ok");
  ASSERT_EQ(other.call("cursoredit 1").substr(0, 2), "ok");

  // No: the edit is dropped without a word more.
  dialogs.answer(mrNo);
  t.First();
  EXPECT_THROW(t.Edit(), EAbort);
  EXPECT_EQ(t.State(), dsBrowse);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].Text, u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?");
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Figyelem:");

  // Yes twice: asked again while the record is held, then the other lets go and the edit
  // goes through.
  int asked = 0;
  dialogs.OnMessage = [&](const ui::MessageRequest&) {
    if (++asked == 2) {
      EXPECT_EQ(other.call("cursorcancel").substr(0, 2), "ok");
      EXPECT_EQ(other.call("cursorunlock").substr(0, 2), "ok");
    }
  };
  dialogs.answer(mrYes);
  dialogs.answer(mrYes);
  t.Edit();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.State(), dsEdit);
  t.FieldByName(u"NAPSZ")->SetAsInteger(366);
  t.Post();
  EXPECT_EQ(t.FieldByName(u"NAPSZ")->AsInteger(), 366);
}

TEST_F(DataModuleEvents, APostRefusedAnsweredNoTellsTheRunningBatchAndYesTriesAgain) {
  // Any refusal of a post gets the question: here a second row with a key a unique index
  // already holds.
  TVuvTable& t = *m().tbl_T_Tip;
  t.Close();
  t.AddIndex(u"TIPU", u"TIP", TIndexOptions{ixUnique});
  t.Open();
  addCode(t, u"TIP", u"Levél");
  StandIn group(u"Form152");
  t.Append();
  t.FieldByName(u"TIP")->SetAsString(u"Levél");
  dialogs.answer(mrNo);
  EXPECT_THROW(t.Post(), EAbort);
  EXPECT_EQ(t.State(), dsInsert);
  ASSERT_EQ(dialogs.messages().size(), 2u);
  EXPECT_EQ(dialogs.messages()[0].Text,
            u"Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk újra ?");
  EXPECT_EQ(dialogs.messages()[0].Caption, u"Figyelem:");
  EXPECT_EQ(dialogs.messages()[1].Text, u"Az eljárás nem, vagy csak részben hajtódott végre !");
  EXPECT_EQ(dialogs.messages()[1].Caption, u"Figyelem");
  // Yes: the post is tried again; the user mends the key while the question shows.
  dialogs.OnMessage = [&](const ui::MessageRequest&) { t.FieldByName(u"TIP")->SetAsString(u"Számla"); };
  dialogs.answer(mrYes);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(dialogs.messages().size(), 3u);
}

}  // namespace
