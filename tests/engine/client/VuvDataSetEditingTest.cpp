// Editing through the dataset component on real tables: inserting, editing, posting,
// cancelling and deleting; the record number the engine gives; records that another process
// deletes or moves; edit locks and write locks another process holds, and the post error
// event's answers; a unique key's refusal; relation columns written as texts of links; link
// fields as record ids. The other workstation is the table helper process.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvRecordCodec.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/client/ComponentFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace comptest;
using client::EZuzudEVError;
using client::TVuvDatabase;

namespace {

constexpr std::uint16_t kNullable = 0x20;

std::string message(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return rtl::toUtf8(E.Message());
  }
  return "no exception";
}

// The test dataset with the record operations the platform does not call by itself.
class EditDataSet : public TableDataSet {
 public:
  using TableDataSet::InternalAddRecord;
  using TableDataSet::recordNoOf;
  // Writes a column's value into a record buffer as the engine lays it out.
  void putInt(std::uint8_t* Buffer, const String& Name, std::int32_t Value) {
    client::TVuvFieldDef* d = FieldDefsVuv().Find(Name);
    WriteInt32Field(Buffer, d->BufPosition(), d->BufSize(), static_cast<std::int16_t>(TableLevel()), nullByte(d),
                    false, Value);
  }
  void putText(std::uint8_t* Buffer, const String& Name, const std::string& Value) {
    client::TVuvFieldDef* d = FieldDefsVuv().Find(Name);
    WriteAnsiStringField(Buffer, d->BufPosition(), d->BufSize(), static_cast<std::int16_t>(TableLevel()), nullByte(d),
                         false, Value);
  }

 private:
  static bool nullByte(client::TVuvFieldDef* D) { return (D->Options() & client::TVuvFieldDef::kOptionNullByte) != 0; }
};

class DataSetEditing : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    // "Azon" is a record id: the data file is a heap, whose last record fills a deleted one's place.
    makeTable("Irat.tdbt",
              {{u"Azon", ctRecordId, 1}, {u"Kod", ctString, 10}, {u"Targy", ctString, 40, u"", kNullable}},
              {{u"ByKod", u"Kod", true}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<EditDataSet> open(const String& Table = u"Irat") {
    auto ds = std::make_unique<EditDataSet>();
    ds->SetName(Table);
    ds->SetDatabaseName(u"Iktato");
    ds->TableName = Table;
    ds->Open();
    return ds;
  }
  // Appends records K1..Kn with subjects "t1".."tn".
  void fill(EditDataSet& Ds, int Count) {
    for (int i = 1; i <= Count; ++i) {
      Ds.Append();
      Ds.FieldByName(u"Kod")->SetAsString(u"K" + IntToStr(i));
      Ds.FieldByName(u"Targy")->SetAsString(u"t" + IntToStr(i));
      Ds.Post();
    }
  }
  // Every record's code in record order, read by a dataset of its own.
  std::vector<String> codes() {
    auto ds = open();
    std::vector<String> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName(u"Kod")->AsString());
    return out;
  }
  void goTo(EditDataSet& Ds, std::int32_t RecordNo) {
    Ds.First();
    while (!Ds.Eof() && Ds.RecordNo() != RecordNo) Ds.Next();
    ASSERT_EQ(Ds.RecordNo(), RecordNo);
  }
  // A helper process with a cursor on the table.
  void startHelper(HelperProcess& Other) {
    ASSERT_EQ(Other.call("dbopen " + dir_.string()).rfind("ok", 0), 0u);
    ASSERT_EQ(Other.call("cursor Irat").rfind("ok", 0), 0u);
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(DataSetEditing, InsertEditPostCancelAndDeleteReachTheTable) {
  auto ds = open();
  fill(*ds, 3);
  EXPECT_EQ(ds->RecordCount(), 3);

  goTo(*ds, 2);
  ds->Edit();
  ds->FieldByName(u"Targy")->SetAsString(u"módosított");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);

  goTo(*ds, 3);
  ds->Edit();
  ds->FieldByName(u"Targy")->SetAsString(u"elvetett");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"Targy")->AsString(), u"t3");

  goTo(*ds, 1);
  ds->Delete();
  EXPECT_EQ(ds->RecordCount(), 2);
  ds.reset();

  auto again = open();
  std::vector<String> subjects;
  for (again->First(); !again->Eof(); again->Next()) subjects.push_back(again->FieldByName(u"Targy")->AsString());
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<String>{u"módosított", u"t3"}));
}

TEST_F(DataSetEditing, AnAddedRecordKeepsTheEnginesAutomaticNumber) {
  auto ds = open();
  fill(*ds, 2);
  // A buffer whose record id holds 999: the engine's next number is stored all the same.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ds->RecBufSize()), 0);
  ASSERT_EQ(VuvTableAppend(ds->Handle()), 0);
  ASSERT_EQ(VuvTableGetRecord(ds->Handle(), buffer.data(), ds->RecordSize()), 0);
  ASSERT_EQ(VuvTableAppendCancel(ds->Handle()), 0);
  ds->putInt(buffer.data(), u"Azon", 999);
  ds->putText(buffer.data(), u"Kod", "K9");
  ds->InternalAddRecord(buffer.data(), true);
  ds->Refresh();
  ds->Last();
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K9");
  EXPECT_EQ(ds->FieldByName(u"Azon")->AsInteger(), 3);

  // The platform's InsertRecord: an empty value leaves the automatic number alone.
  ds->InsertRecord({Variant(), Variant(String(u"K10")), Variant(String(u"beszúrt"))});
  ds->Last();
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K10");
  EXPECT_EQ(ds->FieldByName(u"Azon")->AsInteger(), 4);
}

TEST_F(DataSetEditing, ACancelledInsertLeavesTheCursorOnTheLastRecord) {
  auto ds = open();
  fill(*ds, 3);
  for (const bool append : {true, false}) {
    ds->First();
    if (append)
      ds->Append();
    else
      ds->Insert();
    EXPECT_EQ(ds->RecordNo(), 0);
    ds->FieldByName(u"Kod")->SetAsString(u"ELDOBOTT");
    ds->Cancel();
    EXPECT_EQ(ds->RecordNo(), 3) << append;
    EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K3") << append;
  }
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(DataSetEditing, AppendCopyDuplicatesTheCurrentRecord) {
  auto ds = open();
  fill(*ds, 2);
  goTo(*ds, 1);
  ds->AppendCopy();
  EXPECT_TRUE(ds->Modified());
  EXPECT_EQ(ds->FieldByName(u"Targy")->AsString(), u"t1");
  ds->FieldByName(u"Kod")->SetAsString(u"MASOLAT");
  ds->Post();
  EXPECT_EQ(codes(), (std::vector<String>{u"K1", u"K2", u"MASOLAT"}));
  // The copy base is gone: a plain append starts empty.
  ds->Append();
  EXPECT_TRUE(ds->FieldByName(u"Targy")->IsNull());
  ds->Cancel();
}

// Another process deletes records of the heap table: a buffer of the deleted record is marked
// and refuses editing before any engine call; a buffer of the last record, which the heap
// moves into the deleted place, follows it to its new number.
TEST_F(DataSetEditing, RecordsAnotherProcessDeletesOrMovesAreFollowed) {
  auto ds = open();
  fill(*ds, 12);
  ds.reset();
  ds = open();
  ds->Last();
  ASSERT_EQ(ds->RecordNo(), 12);
  HelperProcess other;
  startHelper(other);
  ASSERT_EQ(other.call("cursordelete 7"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  // Any call on the table brings in the other session's delete.
  VuvTableRefresh(ds->Handle(), true);
  EXPECT_EQ(ds->RecordNo(), 7);
  EXPECT_EQ(ds->recordNoOf(ds->ActiveBuf()), 7);
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K12");
  ds->Edit();
  ds->FieldByName(u"Targy")->SetAsString(u"követett");
  ds->Post();

  goTo(*ds, 3);
  ASSERT_EQ(other.call("cursordelete 3"), "ok 0");
  ASSERT_EQ(other.call("cursorunlock"), "ok");
  VuvTableRefresh(ds->Handle(), true);
  EXPECT_EQ(message([&] { ds->Edit(); }), "Irat: This record has been deleted");
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(message([&] { ds->Delete(); }), "Irat: This record has been deleted");
  // The refused edit took no edit lock: the other process edits the record now at number 3.
  EXPECT_EQ(other.call("cursoredit 3"), "ok 0");
  EXPECT_EQ(other.call("cursorcancel"), "ok 0");
  EXPECT_EQ(other.call("sqlcolumn Irat 3"), "ok t1 t2 t11 t4 t5 t6 követett t8 t9 t10");
}

// The answers of the edit error event while another process holds the record's edit lock.
TEST_F(DataSetEditing, AnEditLockHeldElsewhereIsReportedAndTheEditEventDecides) {
  rtl::ManualClock clock(1000);
  rtl::ClockOverride useClock(clock);
  auto ds = open();
  fill(*ds, 6);
  HelperProcess other;
  startHelper(other);
  goTo(*ds, 5);
  ASSERT_EQ(other.call("cursoredit 5"), "ok 0");
  try {
    ds->Edit();
    ADD_FAILURE() << "the edit was not refused";
  } catch (const EZuzudEVError& E) {
    EXPECT_EQ(E.Reason(), -engine::errRecordBeingEdited);
    EXPECT_LT(E.VuvError(), 0);
    EXPECT_NE(rtl::toUtf8(E.Message()).find("Entering record"), std::string::npos) << rtl::toUtf8(E.Message());
    EXPECT_NE(rtl::toUtf8(E.Message()).find("Record is being edited by another user"), std::string::npos);
  }
  EXPECT_EQ(ds->State(), dsBrowse);

  int asked = 0;
  TDataAction answer = daFail;
  ds->OnEditError = [&](TDataSet*, EDatabaseError&, TDataAction& Action) {
    ++asked;
    if (answer == daRetry) {
      // The other workstation lets go before the retry.
      EXPECT_EQ(other.call("cursorcancel"), "ok 0");
      answer = daFail;
      Action = daRetry;
      return;
    }
    Action = answer;
  };
  answer = daFail;
  EXPECT_THROW(ds->Edit(), EZuzudEVError);
  answer = daAbort;
  EXPECT_THROW(ds->Edit(), EAbort);
  EXPECT_EQ(ds->State(), dsBrowse);
  answer = daRetry;
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(asked, 3);
  ds->FieldByName(u"Targy")->SetAsString(u"végre");
  ds->Post();
  EXPECT_EQ(other.call("sqlcolumn Irat 3"), "ok t1 t2 t3 t4 végre t6");
}

// A post that cannot get the table's write lock raises and keeps the edit with what was typed;
// the post error event fails, aborts or retries once the other process lets go.
TEST_F(DataSetEditing, APostRefusedByAnotherProcesssLockKeepsTheEditAndCanBeRetried) {
  rtl::ManualClock clock(1000);
  rtl::ClockOverride useClock(clock);
  auto ds = open();
  fill(*ds, 6);
  HelperProcess other;
  startHelper(other);
  goTo(*ds, 5);
  ds->Edit();
  ds->FieldByName(u"Targy")->SetAsString(u"begépelt");
  ASSERT_EQ(other.call("cursorwrite"), "ok 0");

  std::string text;
  try {
    ds->Post();
    ADD_FAILURE() << "the post was not refused";
  } catch (const EZuzudEVError& E) {
    text = rtl::toUtf8(E.Message());
    EXPECT_EQ(E.Reason(), -engine::errTableLocked);
  }
  EXPECT_EQ(text, "Writing record to dataset Irat: Could not write record to table. Table is locked by another session");
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName(u"Targy")->AsString(), u"begépelt");

  int asked = 0;
  TDataAction answer = daFail;
  ds->OnPostError = [&](TDataSet*, EDatabaseError& E, TDataAction& Action) {
    ++asked;
    EXPECT_NE(dynamic_cast<EZuzudEVError*>(&E), nullptr);
    if (answer == daRetry) {
      EXPECT_EQ(other.call("cursorendwrite"), "ok 0");
      EXPECT_EQ(other.call("cursorunlock"), "ok");
      answer = daFail;
      Action = daRetry;
      return;
    }
    Action = answer;
  };
  EXPECT_THROW(ds->Post(), EZuzudEVError);
  answer = daAbort;
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName(u"Targy")->AsString(), u"begépelt");
  answer = daRetry;
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(other.call("sqlcolumn Irat 3"), "ok t1 t2 t3 t4 begépelt t6");
}

TEST_F(DataSetEditing, AUniqueKeyRefusalKeepsTheNewRecord) {
  auto ds = open();
  fill(*ds, 2);
  ds->Append();
  ds->FieldByName(u"Kod")->SetAsString(u"K1");
  ds->FieldByName(u"Targy")->SetAsString(u"második K1");
  try {
    ds->Post();
    ADD_FAILURE() << "the duplicate key was stored";
  } catch (const EZuzudEVError& E) {
    EXPECT_EQ(E.Reason(), -engine::errNotUnique);
    EXPECT_EQ(rtl::toUtf8(E.Message()),
              "Appending record to dataset Irat: Could not write record to table. Records must be unique with respect "
              "to \"Kod\"");
  }
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->FieldByName(u"Targy")->AsString(), u"második K1");
  ds->FieldByName(u"Kod")->SetAsString(u"K3");
  ds->Post();
  EXPECT_EQ(codes(), (std::vector<String>{u"K1", u"K2", u"K3"}));
}

TEST_F(DataSetEditing, KeyEditingUsesTheKeyBufferAndEndsWithPostOrCancel) {
  auto ds = open();
  fill(*ds, 2);
  ds->First();
  ds->BeginKeyEditing(client::kiRangeStart, true);
  EXPECT_EQ(ds->State(), dsSetKey);
  ds->FieldByName(u"Kod")->SetAsString(u"K2");
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K2");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K1");
  // The key stays in its buffer until it is cleared.
  ds->BeginKeyEditing(client::kiRangeStart, false);
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"K2");
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->BeginKeyEditing(client::kiRangeStart, true);
  EXPECT_EQ(ds->FieldByName(u"Kod")->AsString(), u"");
  ds->Cancel();
}

// ---- Relation columns -------------------------------------------------------------------------------------

// A document's labels: a relation column over the label table, whose entries live in the
// relation table "Irat!rel_Cimkek"; a label is found by its text.
class DataSetRelations : public ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    makeTable("Cimke.tdbt", {{u"Azon", ctRecordId, 1, u"Szoveg"}, {u"Szoveg", ctString, 20, u"", kNullable}},
              {{u"BySzoveg", u"Szoveg", false}});
    makeTable("Irat.tdbt", {{u"Azon", ctRecordId, 1},
                            {u"Kod", ctString, 10},
                            {u"Cimkek", ctRelation, 4, u"Cimke", kNullable},
                            {u"Elso", ctLink, 4, u"Cimke", kNullable},
                            {u"Fajta", ctEnum, 0, u"level,irat", kNullable}});
    makeTable("Irat!rel_Cimkek.tdbt", {{u"O-Irat", ctLink, 4, u"Irat"}, {u"R-Cimke", ctLink, 4, u"Cimke"}});
    db_ = std::make_unique<TVuvDatabase>(nullptr, u"Db");
    db_->SetDatabaseName(u"Iktato");
    db_->SetLocation(u16(dir_));
    db_->Open();
    auto labels = open(u"Cimke");
    for (const char16_t* l : {u"alfa", u"beta", u"gamma"}) {
      labels->Append();
      labels->FieldByName(u"Szoveg")->SetAsString(l);
      labels->Post();
    }
  }
  void TearDown() override { db_.reset(); }

  std::unique_ptr<EditDataSet> open(const String& Table, const String& Name = String()) {
    auto ds = std::make_unique<EditDataSet>();
    ds->SetName(Name.empty() ? Table : Name);
    ds->SetDatabaseName(u"Iktato");
    ds->TableName = Table;
    ds->Open();
    return ds;
  }
  // The labels of the first document as a dataset opened afresh reads them.
  String storedLabels() {
    auto ds = open(u"Irat");
    ds->First();
    return ds->FieldByName(u"Cimkek")->AsString();
  }
  // The number of entries of the relation table.
  int entries() {
    auto rel = open(u"Irat!rel_Cimkek", u"Kapcsolat");
    return rel->RecordCount();
  }

  std::unique_ptr<TVuvDatabase> db_;
};

TEST_F(DataSetRelations, ATextOfLabelsIsStoredAsLinksWithTheRecord) {
  auto ds = open(u"Irat");
  ds->Append();
  ds->FieldByName(u"Kod")->SetAsString(u"I1");
  ds->FieldByName(u"Cimkek")->SetAsString(u"alfa/ beta");
  EXPECT_EQ(ds->FieldByName(u"Cimkek")->AsString(), u"alfa/beta");
  ds->Post();
  ds.reset();
  EXPECT_EQ(storedLabels(), u"alfa/beta");
  EXPECT_EQ(entries(), 2);

  // A cancelled change leaves the stored links.
  ds = open(u"Irat");
  ds->First();
  ds->Edit();
  ds->FieldByName(u"Cimkek")->SetAsString(u"gamma");
  ds->Cancel();
  ds.reset();
  EXPECT_EQ(storedLabels(), u"alfa/beta");

  // Fewer links remove the rest.
  ds = open(u"Irat");
  ds->First();
  ds->Edit();
  ds->FieldByName(u"Cimkek")->SetAsString(u"gamma");
  ds->Post();
  ds.reset();
  EXPECT_EQ(storedLabels(), u"gamma");
  EXPECT_EQ(entries(), 1);
}

// An item that matches no label ends the list where it stands, unless the resolve event finds
// a record for it.
TEST_F(DataSetRelations, AnUnresolvedItemEndsTheListAndTheResolveEventCanSupplyIt) {
  auto ds = open(u"Irat");
  ds->Append();
  ds->FieldByName(u"Kod")->SetAsString(u"I1");
  ds->FieldByName(u"Cimkek")->SetAsString(u"alfa/xyz/beta");
  ds->Post();
  ds.reset();
  EXPECT_EQ(storedLabels(), u"alfa");
  EXPECT_EQ(entries(), 1);

  ds = open(u"Irat");
  std::vector<String> asked;
  ds->OnResolveLink = [&](TObject*, std::int32_t, const String& LinkInfo, std::int32_t& RecordId, bool& Cancel) {
    asked.push_back(LinkInfo);
    if (LinkInfo == u"xyz") {
      RecordId = 3;  // gamma
      Cancel = false;
    }
  };
  ds->First();
  ds->Edit();
  ds->FieldByName(u"Cimkek")->SetAsString(u"alfa/xyz/beta");
  ds->Post();
  ds.reset();
  EXPECT_EQ(asked, (std::vector<String>{u"xyz"}));
  EXPECT_EQ(storedLabels(), u"alfa/gamma/beta");
  EXPECT_EQ(entries(), 3);
}

// The dataset's own field classes: a link column reads and writes its record id as an integer.
TEST_F(DataSetRelations, ALinkFieldReadsAndWritesTheRecordId) {
  auto ds = open(u"Irat");
  EXPECT_EQ(ds->FieldByName(u"Kod")->ClassName(), u"TVuvStringField");
  EXPECT_EQ(ds->FieldByName(u"Elso")->ClassName(), u"TVuvWideStringField");
  ds->Append();
  ds->FieldByName(u"Kod")->SetAsString(u"I1");
  ds->FieldByName(u"Elso")->SetAsInteger(2);
  EXPECT_EQ(ds->FieldByName(u"Elso")->AsString(), u"beta");
  ds->Post();
  ds->First();
  EXPECT_EQ(ds->FieldByName(u"Elso")->AsInteger(), 2);
  ds->Edit();
  ds->FieldByName(u"Elso")->SetAsString(u"gamma");
  EXPECT_EQ(ds->GetLinkData(ds->FieldByName(u"Elso")), 3);
  ds->Post();
  EXPECT_EQ(ds->FieldByName(u"Elso")->AsInteger(), 3);
  EXPECT_EQ(message([&] { ds->GetLinkData(ds->FieldByName(u"Kod")); }), "Irat: Field Kod is not a link field");
  EXPECT_EQ(message([&] { ds->SetLinkData(ds->FieldByName(u"Elso"), 1); }),
            "Irat: Dataset not in edit or insert mode");
  const std::int32_t fajta = ds->FieldByName(u"Fajta")->FieldNo();
  EXPECT_EQ(ds->GetEnumValue(fajta, u"irat"), 2);
  EXPECT_EQ(ds->GetEnumValue(fajta, u"nincs"), 0);
}

}  // namespace
