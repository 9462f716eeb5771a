// The dataset framework proved on the in-memory dataset: opening, navigation, the
// buffer ring seen through a data link, editing with its events, error events with
// retry, calculated fields, filters, searches, bookmarks and disabled controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "tests/platform/db/MemDataSet.h"

using dbtest::MemDataSet;

namespace {

std::unique_ptr<MemDataSet> makeDataSet(int rows) {
  auto ds = std::make_unique<MemDataSet>();
  ds->SetName(u"People");
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"NAME", ftString, 20);
  ds->Open();
  for (int i = 1; i <= rows; ++i) ds->AppendRecord({Variant(i), Variant(u"Name" + IntToStr(i))});
  ds->First();
  return ds;
}

int curId(TDataSet& ds) { return ds.FieldByName(u"ID")->AsInteger(); }

// A data link that records what the dataset tells it and can list the ids of the
// records in its window, as a grid would show them.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> Events;
  RecordingLink() { VisualControl = true; }
  std::vector<int> VisibleIds() {
    std::vector<int> ids;
    int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      ids.push_back(DataSet()->FieldByName(u"ID")->AsInteger());
    }
    SetActiveRecord(saved);
    return ids;
  }

 protected:
  void ActiveChanged() override { Events.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Events.push_back("changed"); }
  void DataSetScrolled(int Distance) override { Events.push_back("scrolled " + std::to_string(Distance)); }
  void RecordChanged(TField* Field) override { Events.push_back(Field ? "field" : "record"); }
  void EditingChanged() override { Events.push_back(Editing() ? "editing" : "not editing"); }
};

std::vector<int> range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

}  // namespace

TEST(DataSet, OpenAndCloseWithEvents) {
  MemDataSet ds;
  ds.FieldDefs().Add(u"ID", ftInteger);
  std::vector<std::string> log;
  ds.BeforeOpen = [&](TDataSet*) { log.push_back("BeforeOpen"); };
  ds.AfterOpen = [&](TDataSet* d) { log.push_back("AfterOpen " + std::to_string(d->State())); };
  ds.BeforeClose = [&](TDataSet*) { log.push_back("BeforeClose"); };
  ds.AfterClose = [&](TDataSet* d) { log.push_back("AfterClose " + std::to_string(d->State())); };
  EXPECT_FALSE(ds.Active());
  ds.Open();
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_TRUE(ds.DefaultFields());
  ds.Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen 1", "BeforeClose", "AfterClose 0"}));
  EXPECT_THROW(ds.FieldByName(u"ID"), EDatabaseError);
}

namespace {

// Gives the tests the field making that opening does.
class FieldMakingDataSet : public MemDataSet {
 public:
  using MemDataSet::CreateFields;
};

}  // namespace

TEST(DataSet, DefaultFieldsFollowTheVisibleDefinitionsAndAreFoundByNameInAnyCase) {
  MemDataSet ds;
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.FieldDefs().Add(u"SECRET", ftString, 8);
  TFieldAttributes hidden;
  hidden.Include(faHiddenCol);
  ds.FieldDefs().Items(1)->SetAttributes(hidden);
  ds.FieldDefs().Add(u"Nev", ftString, 30, true);
  ds.FieldDefs().Add(u"Kod", ftSmallint);
  ds.Open();
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.Fields()[0]->FieldName(), u"ID");
  EXPECT_EQ(ds.Fields()[1]->FieldName(), u"Nev");
  EXPECT_EQ(ds.Fields()[2]->FieldName(), u"Kod");
  EXPECT_EQ(ds.Fields()[1]->Size(), 30);
  EXPECT_TRUE(ds.Fields()[1]->Required());
  EXPECT_EQ(ds.Fields()[2]->DataType(), ftSmallint);
  // Each is bound to its own definition's column, past the hidden one.
  EXPECT_EQ(ds.Fields()[0]->FieldNo(), 1);
  EXPECT_EQ(ds.Fields()[1]->FieldNo(), 3);
  EXPECT_EQ(ds.Fields()[2]->FieldNo(), 4);
  for (TField* f : {ds.Fields()[0], ds.Fields()[1], ds.Fields()[2]}) EXPECT_EQ(f->DataSet(), &ds);
  EXPECT_EQ(ds.FindField(u"Kod"), ds.Fields()[2]);
  EXPECT_EQ(ds.FindField(u"NEV"), ds.Fields()[1]);
  EXPECT_EQ(ds.FieldByName(u"id"), ds.Fields()[0]);
  EXPECT_EQ(ds.FindField(u"SECRET"), nullptr);
  ds.AppendRecord({Variant(7), Variant(u"Hét"), Variant(70)});
  EXPECT_EQ(ds.FieldByName(u"nev")->AsString(), u"Hét");
  EXPECT_EQ(ds.FieldByName(u"KOD")->AsInteger(), 70);
  // A field made while the list already holds one of a name equal without regard to case
  // is refused, and the list keeps what it had.
  ds.Close();
  FieldMakingDataSet more;
  more.SetName(u"MoreFields");
  more.FieldDefs().Add(u"Id", ftInteger);
  auto* id = new TIntegerField(&more);
  id->SetFieldName(u"ID");
  id->SetDataSet(&more);
  try {
    more.CreateFields();
    ADD_FAILURE() << "nothing raised";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"MoreFields: Duplicate field name 'Id'");
  }
  EXPECT_EQ(more.FieldCount(), 1);
}

TEST(DataSet, PersistentFieldsBindToTheirDefinitionsWhateverTheirOrderAndCase) {
  MemDataSet ds;
  auto* kod = new TSmallintField(&ds);
  kod->SetFieldName(u"kod");
  kod->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName(u"ID");
  id->SetDataSet(&ds);
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.FieldDefs().Add(u"NEV", ftString, 10);
  ds.FieldDefs().Add(u"KOD", ftSmallint);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(kod->FieldNo(), 3);
  EXPECT_EQ(id->FieldNo(), 1);
  ds.AppendRecord({Variant(5), Variant(1)});
  EXPECT_EQ(ds.FieldByName(u"KOD")->AsInteger(), 5);
  EXPECT_EQ(ds.FieldByName(u"id")->AsInteger(), 1);
  ds.Close();
  // A field of a definition that is gone is not bound.
  auto* gone = new TIntegerField(&ds);
  gone->SetFieldName(u"TOROLT");
  gone->SetDataSet(&ds);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
}

TEST(DataSet, BeforeOpenAbortLeavesItClosed) {
  MemDataSet ds;
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.BeforeOpen = [](TDataSet*) { Abort(); };
  EXPECT_THROW(ds.Open(), EAbort);
  EXPECT_FALSE(ds.Active());
  ds.BeforeOpen = nullptr;
  MemDataSet broken;  // no field definitions: InternalOpen refuses
  EXPECT_THROW(broken.Open(), EDatabaseError);
  EXPECT_FALSE(broken.Active());
}

TEST(DataSet, FailedFirstFetchLeavesItClosed) {
  auto ds = makeDataSet(3);
  ds->Close();
  bool fail = true;
  ds->OnRead = [&] {
    if (fail) throw EDatabaseError(u"disk error");
  };
  int afterOpen = 0;
  ds->AfterOpen = [&](TDataSet*) { ++afterOpen; };
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(afterOpen, 0);
  fail = false;
  ds->Open();
  EXPECT_EQ(curId(*ds), 1);
  EXPECT_EQ(afterOpen, 1);
}

TEST(DataSet, NavigationOverZeroOneAndManyRows) {
  struct Case {
    int rows;
  };
  for (Case c : {Case{0}, Case{1}, Case{7}}) {
    SCOPED_TRACE(c.rows);
    auto ds = makeDataSet(c.rows);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->Eof(), c.rows == 0);
    EXPECT_EQ(ds->IsEmpty(), c.rows == 0);
    std::vector<int> forward;
    for (ds->First(); !ds->Eof(); ds->Next()) forward.push_back(curId(*ds));
    EXPECT_EQ(forward, range(1, c.rows));
    EXPECT_TRUE(ds->Eof());
    std::vector<int> backward;
    for (ds->Last(); !ds->Bof(); ds->Prior()) backward.push_back(curId(*ds));
    std::vector<int> expect = range(1, c.rows);
    std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(backward, expect);
    EXPECT_EQ(ds->RecordCount(), c.rows);
    if (c.rows > 0) {
      ds->First();
      EXPECT_EQ(ds->MoveBy(c.rows + 5), c.rows - 1);
      EXPECT_TRUE(ds->Eof());
      EXPECT_EQ(curId(*ds), c.rows);
      EXPECT_EQ(ds->RecNo(), c.rows);
      EXPECT_EQ(ds->MoveBy(-(c.rows + 5)), -(c.rows - 1));
      EXPECT_TRUE(ds->Bof());
      EXPECT_EQ(ds->RecNo(), 1);
    } else {
      EXPECT_TRUE(ds->FieldByName(u"ID")->IsNull());
      EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"");
    }
  }
}

TEST(DataSet, BufferRingFollowsTenRowLinkAcrossScrollInsertDeleteResync) {
  auto ds = makeDataSet(30);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RecordingLink link;
  link.SetBufferCount(10);
  link.SetDataSource(&src);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(ds->BufferCount(), 10);
  EXPECT_EQ(link.VisibleIds(), range(1, 10));
  EXPECT_EQ(link.ActiveRecord(), 0);

  // Scrolling inside the window moves only the active record.
  ds->MoveBy(9);
  EXPECT_EQ(link.VisibleIds(), range(1, 10));
  EXPECT_EQ(link.ActiveRecord(), 9);
  // One more scrolls the window by one.
  link.Events.clear();
  ds->Next();
  EXPECT_EQ(link.VisibleIds(), range(2, 11));
  EXPECT_EQ(link.ActiveRecord(), 9);
  EXPECT_EQ(link.Events, std::vector<std::string>{"scrolled 1"});
  // A long jump and back.
  ds->MoveBy(15);
  EXPECT_EQ(curId(*ds), 26);
  EXPECT_EQ(link.VisibleIds(), range(17, 26));
  ds->MoveBy(-12);
  EXPECT_EQ(curId(*ds), 14);
  EXPECT_EQ(link.VisibleIds(), range(14, 23));
  EXPECT_EQ(link.ActiveRecord(), 0);
  ds->Last();
  EXPECT_EQ(link.VisibleIds(), range(21, 30));
  EXPECT_EQ(link.ActiveRecord(), 9);

  // Insert before record 25: the new row shows where it was inserted.
  ds->Locate(u"ID", Variant(25), {});
  std::vector<int> before = link.VisibleIds();
  int pos = link.ActiveRecord();
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(100);
  EXPECT_EQ(link.ActiveRecord(), pos);
  EXPECT_EQ(link.VisibleIds()[static_cast<size_t>(pos)], 100);
  ds->Post();
  std::vector<int> after = link.VisibleIds();
  EXPECT_EQ(curId(*ds), 100);
  auto it = std::find(after.begin(), after.end(), 100);
  ASSERT_NE(it, after.end());
  EXPECT_EQ(*(it + 1), 25);
  EXPECT_EQ(*(it - 1), 24);
  EXPECT_EQ(after.size(), 10u);

  // Delete the current row: the next one takes its place.
  ds->Delete();
  EXPECT_EQ(curId(*ds), 25);
  std::vector<int> afterDelete = link.VisibleIds();
  EXPECT_EQ(std::count(afterDelete.begin(), afterDelete.end(), 100), 0);
  EXPECT_EQ(afterDelete.size(), 10u);
  for (size_t i = 1; i < afterDelete.size(); ++i) EXPECT_EQ(afterDelete[i], afterDelete[i - 1] + 1);

  // Resync centred puts the current record in the middle of the ring.
  ds->UpdateCursorPos();
  ds->Resync({rmCenter});
  EXPECT_EQ(curId(*ds), 25);
  EXPECT_EQ(link.ActiveRecord(), 4);
  EXPECT_EQ(link.VisibleIds(), range(21, 30));  // only five records follow 25
  ds->RecNo();
  ds->SetRecNo(10);
  EXPECT_EQ(curId(*ds), 10);
  EXPECT_EQ(link.VisibleIds()[static_cast<size_t>(link.ActiveRecord())], 10);
  EXPECT_EQ(link.ActiveRecord(), 4);

  // Deleting the last record of the table keeps the window full.
  ds->Last();
  ds->Delete();
  EXPECT_EQ(curId(*ds), 29);
  EXPECT_EQ(link.VisibleIds(), range(20, 29));

  // A smaller link beside the grid follows the same active record.
  RecordingLink edit;
  edit.SetDataSource(&src);
  EXPECT_EQ(ds->BufferCount(), 10);
  EXPECT_EQ(edit.RecordCount(), 1);
  edit.SetActiveRecord(0);
  EXPECT_EQ(edit.VisibleIds(), std::vector<int>{29});
  // Removing the grid shrinks the ring to one buffer, keeping the current record.
  link.SetDataSource(nullptr);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(curId(*ds), 29);
  EXPECT_EQ(edit.VisibleIds(), std::vector<int>{29});
}

TEST(DataSet, EditingEventsComeInOrder) {
  auto ds = makeDataSet(3);
  std::vector<std::string> log;
  auto rec = [&log](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeInsert = rec("BeforeInsert");
  ds->AfterInsert = rec("AfterInsert");
  ds->OnNewRecord = rec("OnNewRecord");
  ds->BeforeEdit = rec("BeforeEdit");
  ds->AfterEdit = rec("AfterEdit");
  ds->BeforePost = rec("BeforePost");
  ds->AfterPost = rec("AfterPost");
  ds->BeforeCancel = rec("BeforeCancel");
  ds->AfterCancel = rec("AfterCancel");
  ds->BeforeDelete = rec("BeforeDelete");
  ds->AfterDelete = rec("AfterDelete");
  ds->BeforeScroll = rec("BeforeScroll");
  ds->AfterScroll = rec("AfterScroll");

  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName(u"ID")->SetAsInteger(10);
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                           "AfterScroll", "BeforePost", "AfterPost"}));
  log.clear();
  ds->Append();
  ds->Cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                           "AfterScroll", "BeforeCancel", "BeforeScroll", "AfterCancel",
                                           "AfterScroll"}));
  EXPECT_EQ(ds->RecordCount(), 4);
  log.clear();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName(u"NAME")->SetAsString(u"Changed");
  ds->Cancel();
  EXPECT_NE(ds->FieldByName(u"NAME")->AsString(), u"Changed");
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Changed");
  ds->Post();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Changed");
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeEdit",
                                           "AfterEdit", "BeforePost", "AfterPost"}));
  log.clear();
  ds->Delete();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds->RecordCount(), 3);

  // Scrolling in edit state posts a modified record first; an unmodified one is cancelled.
  ds->First();
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Moved");
  ds->Next();
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Moved");
  // A before-event that aborts leaves the record untouched.
  ds->BeforeDelete = [](TDataSet*) { Abort(); };
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->BeforePost = [](TDataSet*) { Abort(); };
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Never");
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Moved");
}

TEST(DataSet, EditAfterPostInWalkStaysOnPostedRecord) {
  auto ds = makeDataSet(5);
  std::vector<int> seen;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    seen.push_back(curId(*ds));
    ds->Edit();
    ds->FieldByName(u"NAME")->SetAsString(u"x");
    ds->Post();
    EXPECT_EQ(curId(*ds), seen.back());
  }
  EXPECT_EQ(seen, range(1, 5));
}

TEST(DataSet, PostErrorAnsweredRetryThenAbortThenFail) {
  auto ds = makeDataSet(2);
  int failures = 0;
  ds->OnWrite = [&] {
    if (failures > 0) {
      --failures;
      throw EDatabaseError(u"Record locked by another user");
    }
  };
  std::vector<TDataAction> answers;
  int asked = 0;
  ds->OnPostError = [&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.Message(), u"Record locked by another user");
    action = answers[static_cast<size_t>(asked++)];
  };
  // Retry twice, then the write succeeds.
  failures = 2;
  answers = {daRetry, daRetry};
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Retried");
  ds->Post();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Retried");
  // Abort: silent, the edit stays in progress with the buffer unchanged.
  asked = 0;
  failures = 1;
  answers = {daAbort};
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"Aborted");
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Aborted");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"Retried");
  // Fail: the error itself reaches the caller.
  asked = 0;
  failures = 1;
  answers = {daFail};
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(9);
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 2);
  // Without a handler the error passes at once.
  ds->OnPostError = nullptr;
  failures = 1;
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"y");
  EXPECT_THROW(ds->Post(), EDatabaseError);
  ds->Cancel();
}

TEST(DataSet, EditAndDeleteErrorsRetry) {
  auto ds = makeDataSet(3);
  int editFailures = 1, deleteFailures = 2;
  ds->OnEnterEdit = [&] {
    if (editFailures-- > 0) throw EDatabaseError(u"locked");
  };
  ds->OnRemove = [&] {
    if (deleteFailures-- > 0) throw EDatabaseError(u"locked");
  };
  int editAsked = 0, deleteAsked = 0;
  ds->OnEditError = [&](TDataSet*, EDatabaseError&, TDataAction& a) {
    ++editAsked;
    a = daRetry;
  };
  ds->OnDeleteError = [&](TDataSet*, EDatabaseError&, TDataAction& a) {
    a = ++deleteAsked == 1 ? daRetry : daAbort;
  };
  ds->Edit();
  EXPECT_EQ(editAsked, 1);
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_EQ(deleteAsked, 2);
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->Delete();  // the injected failures are used up
  EXPECT_EQ(ds->RecordCount(), 2);
}

TEST(DataSet, RequiredFieldsAndReadOnlyDataSet) {
  MemDataSet ds;
  ds.SetName(u"T");
  ds.FieldDefs().Add(u"ID", ftInteger, 0, true);
  ds.FieldDefs().Add(u"NAME", ftString, 10);
  ds.Open();
  ds.Append();
  ds.FieldByName(u"NAME")->SetAsString(u"a");
  try {
    ds.Post();
    FAIL() << "required field not checked";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"T: Field 'ID' must have a value");
  }
  ds.Cancel();
  ds.ReadOnlyData = true;
  try {
    ds.Insert();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"T: Cannot modify a read-only dataset");
  }
  EXPECT_THROW(ds.FieldByName(u"NAME")->SetAsString(u"b"), EDatabaseError);  // browse state
}

TEST(DataSet, CalculatedAndLookupFields) {
  MemDataSet towns;
  towns.FieldDefs().Add(u"CODE", ftInteger);
  towns.FieldDefs().Add(u"TOWN", ftString, 20);
  towns.Open();
  towns.AppendRecord({Variant(1), Variant(u"Győr")});
  towns.AppendRecord({Variant(2), Variant(u"Pécs")});

  MemDataSet ds;
  auto* id = new TIntegerField(&ds);
  id->SetFieldName(u"ID");
  id->SetDataSet(&ds);
  auto* code = new TIntegerField(&ds);
  code->SetFieldName(u"CODE");
  code->SetDataSet(&ds);
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName(u"TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  auto* town = new TStringField(&ds);
  town->SetFieldName(u"TOWNNAME");
  town->SetFieldKind(fkLookup);
  town->SetLookupDataSet(&towns);
  town->SetKeyFields(u"CODE");
  town->SetLookupKeyFields(u"CODE");
  town->SetLookupResultField(u"TOWN");
  town->SetDataSet(&ds);
  ds.FieldDefs().Add(u"ID", ftInteger);
  ds.FieldDefs().Add(u"CODE", ftInteger);
  int calcs = 0;
  ds.OnCalcFields = [&](TDataSet* d) {
    ++calcs;
    EXPECT_EQ(d->State(), dsCalcFields);
    if (!d->FieldByName(u"ID")->IsNull()) d->FieldByName(u"TWICE")->SetAsInteger(d->FieldByName(u"ID")->AsInteger() * 2);
  };
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(twice->FieldNo(), -1);
  ds.AppendRecord({Variant(21), Variant(2)});
  EXPECT_EQ(twice->AsInteger(), 42);
  EXPECT_EQ(town->AsString(), u"Pécs");
  // Changing a field in edit state recalculates at once.
  ds.Edit();
  id->SetAsInteger(5);
  EXPECT_EQ(twice->AsInteger(), 10);
  code->SetAsInteger(1);
  EXPECT_EQ(town->AsString(), u"Győr");
  code->SetAsInteger(3);
  EXPECT_TRUE(town->IsNull());
  ds.Post();
  EXPECT_GT(calcs, 0);
  EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError);  // browse state
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 4);  // persistent fields stay
}

// A dataset whose move to the start reads the first record in the same step, as the engine's
// does: it counts its starts and the records it reads, and fills the first buffer itself.
class OneMoveFirstDataSet : public MemDataSet {
 public:
  int Starts = 0;
  int OwnFirsts = 0;

 protected:
  void InternalFirst() override {
    ++Starts;
    MemDataSet::InternalFirst();
  }
  TGetResult GetFirstRecord(TRecordBuffer Buffer, bool DoCheck) override {
    ++OwnFirsts;
    MemDataSet::InternalFirst();
    return GetRecord(Buffer, gmNext, DoCheck);
  }
};

TEST(DataSet, FirstReadsTheFirstRecordThroughTheDataSetsOwnStart) {
  for (int rows : {0, 1, 12}) {
    SCOPED_TRACE(rows);
    OneMoveFirstDataSet ds;
    ds.FieldDefs().Add(u"ID", ftInteger);
    ds.Open();
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({Variant(i)});
    TDataSource src(nullptr);
    src.SetDataSet(&ds);
    RecordingLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&src);
    ds.Starts = 0;
    ds.OwnFirsts = 0;
    ds.Last();
    ds.First();
    // One start, the dataset's own; the window is filled from the first record on.
    EXPECT_EQ(ds.OwnFirsts, 1);
    EXPECT_EQ(ds.Starts, 0);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.Eof(), rows == 0);
    EXPECT_EQ(link.VisibleIds(), range(1, std::min(rows, 5)));
    std::vector<int> seen;
    for (; !ds.Eof(); ds.Next()) seen.push_back(curId(ds));
    EXPECT_EQ(seen, range(1, rows));
    // A filter skipping the first records: the first accepted one is the first.
    ds.SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"ID")->AsInteger() > 3; });
    ds.SetFiltered(true);
    ds.OwnFirsts = 0;
    ds.First();
    EXPECT_EQ(ds.OwnFirsts, 1);
    EXPECT_EQ(ds.IsEmpty(), rows <= 3);
    if (rows > 3) {
      EXPECT_EQ(curId(ds), 4);
    }
    link.SetDataSource(nullptr);
  }
}

TEST(DataSet, FilterByEventAndRecordCount) {
  auto ds = makeDataSet(10);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RecordingLink link;
  link.SetBufferCount(10);
  link.SetDataSource(&src);
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(ds->RecordCount(), 10);  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(curId(*ds), 2);
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(link.VisibleIds(), (std::vector<int>{2, 4, 6, 8, 10}));
  std::vector<int> seen;
  for (ds->Last(); !ds->Bof(); ds->Prior()) seen.push_back(curId(*ds));
  EXPECT_EQ(seen, (std::vector<int>{10, 8, 6, 4, 2}));
  // Changing the event while filtered re-reads from the first record.
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"ID")->AsInteger() > 7; });
  EXPECT_EQ(link.VisibleIds(), (std::vector<int>{8, 9, 10}));
  // Nothing passes: empty.
  ds->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = false; });
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->SetFiltered(false);
  EXPECT_EQ(link.VisibleIds(), range(1, 10));
  // FindFirst/FindNext use the event even while not filtered.
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = d->FieldByName(u"ID")->AsInteger() % 3 == 0; });
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(curId(*ds), 3);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(curId(*ds), 6);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(curId(*ds), 9);
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(curId(*ds), 6);
  ds->Last();
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(curId(*ds), 10);
}

TEST(DataSet, LocateAndLookup) {
  auto ds = makeDataSet(0);
  const char16_t* names[] = {u"Kovács Anna", u"kovács Béla", u"Szabó Ödön", u"Nagy Éva"};
  int i = 1;
  for (auto n : names) ds->AppendRecord({Variant(i++), Variant(n)});
  struct Case {
    String key;
    TLocateOptions options;
    int expect;  // 0: not found
  };
  std::vector<Case> cases = {
      {u"Nagy Éva", {}, 4},
      {u"nagy éva", {}, 0},
      {u"nagy éva", {loCaseInsensitive}, 4},
      {u"Kovács", {}, 0},
      {u"Kovács", {loPartialKey}, 1},
      {u"KOVÁCS B", {loPartialKey, loCaseInsensitive}, 2},
      {u"Szabó Ödönke", {loPartialKey}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::toUtf8(c.key));
    ds->First();
    bool found = ds->Locate(u"NAME", Variant(c.key), c.options);
    EXPECT_EQ(found, c.expect != 0);
    EXPECT_EQ(curId(*ds), c.expect != 0 ? c.expect : 1);
  }
  // Two key fields with an array of values.
  EXPECT_TRUE(ds->Locate(u"ID;NAME", VarArrayOf({Variant(3), Variant(u"Szabó Ödön")}), {}));
  EXPECT_EQ(curId(*ds), 3);
  EXPECT_FALSE(ds->Locate(u"ID;NAME", VarArrayOf({Variant(2), Variant(u"Szabó Ödön")}), {}));
  // Lookup answers without moving.
  ds->First();
  EXPECT_EQ(ds->Lookup(u"ID", Variant(4), u"NAME"), Variant(u"Nagy Éva"));
  EXPECT_TRUE(ds->Lookup(u"ID", Variant(99), u"NAME").IsNull());
  Variant both = ds->Lookup(u"NAME", Variant(u"Szabó Ödön"), u"ID;NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(0), Variant(3));
  EXPECT_EQ(curId(*ds), 1);
  EXPECT_THROW(ds->Locate(u"NOPE", Variant(1), {}), EDatabaseError);
}

TEST(DataSet, BookmarksSurviveInsertsAndDeletes) {
  auto ds = makeDataSet(6);
  ds->Locate(u"ID", Variant(4), {});
  TBookmark mark = ds->GetBookmark();
  ASSERT_EQ(mark.size(), 4u);
  EXPECT_TRUE(ds->BookmarkValid(mark));
  // Insert before it and delete others.
  ds->First();
  ds->Insert();
  ds->FieldByName(u"ID")->SetAsInteger(50);
  ds->Post();
  ds->Locate(u"ID", Variant(2), {});
  ds->Delete();
  ds->Last();
  ds->Delete();
  ds->GotoBookmark(mark);
  EXPECT_EQ(curId(*ds), 4);
  // Comparing bookmarks follows the order of the rows.
  TBookmark first = (ds->First(), ds->GetBookmark());
  EXPECT_EQ(curId(*ds), 50);
  EXPECT_EQ(ds->CompareBookmarks(first, mark), -1);
  EXPECT_EQ(ds->CompareBookmarks(mark, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(mark, mark), 0);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), mark), 1);
  EXPECT_EQ(ds->CompareBookmarks(mark, TBookmark()), -1);
  // The bookmarked record deleted: invalid, and going there fails.
  ds->GotoBookmark(mark);
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(mark));
  EXPECT_THROW(ds->GotoBookmark(mark), EDatabaseError);
  // An inserted record has no bookmark until it is posted.
  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
}

TEST(DataSet, DisableControlsHoldsLinkNotificationsUntilEnable) {
  auto ds = makeDataSet(20);
  TDataSource src(nullptr);
  int dataChanges = 0;
  src.OnDataChange = [&](TObject*, TField*) { ++dataChanges; };
  src.SetDataSet(ds.get());
  RecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&src);
  link.Events.clear();
  dataChanges = 0;
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Last();
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"quiet");
  ds->Post();
  ds->First();
  EXPECT_TRUE(link.Events.empty());
  EXPECT_EQ(dataChanges, 0);
  ds->EnableControls();
  EXPECT_TRUE(link.Events.empty());  // still one level disabled
  ds->EnableControls();
  EXPECT_EQ(link.Events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(link.VisibleIds(), range(1, 5));
  // Closing while disabled still tells the links that the dataset went away.
  link.Events.clear();
  ds->DisableControls();
  ds->Close();
  EXPECT_FALSE(link.Active());
  ds->Open();
  EXPECT_TRUE(link.Active());
  ds->EnableControls();
  EXPECT_EQ(link.VisibleIds(), range(1, 5));
}

TEST(DataSet, LinksSeeStateAndFieldChanges) {
  auto ds = makeDataSet(3);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RecordingLink link;
  link.SetDataSource(&src);
  std::vector<TDataSetState> states;
  src.OnStateChange = [&](TObject*) { states.push_back(src.State()); };
  link.Events.clear();
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"z");
  ds->Post();
  EXPECT_EQ(link.Events, (std::vector<std::string>{"editing", "record", "field", "not editing", "changed"}));
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsEdit, dsBrowse}));
  // AutoEdit lets a control start editing; a read-only link cannot.
  EXPECT_TRUE(link.Edit());
  ds->Cancel();
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  src.AutoEdit = false;
  link.SetReadOnly(false);
  EXPECT_FALSE(link.Edit());
  // Disabling the data source makes its links inactive.
  src.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  src.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  // Destroying the dataset first leaves the data source without one.
  ds.reset();
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(DataSet, ScrollTellsLinksInOrderAndSkipsThoseThatLeftMeanwhile) {
  // Each source tells its detail links first, then its controls, the last joined first; a
  // link or a source taken away by one told before it is not told. Few links and many.
  struct TellingLink : public TDataLink {
    int No = 0;
    std::vector<int>* Told = nullptr;
    std::function<void()> OnTold;

   protected:
    void DataSetScrolled(int) override {
      Told->push_back(No);
      if (OnTold) OnTold();
    }
  };
  for (const int count : {3, 12}) {
    SCOPED_TRACE(count);
    auto ds = makeDataSet(5);
    TDataSource first(nullptr), second(nullptr);
    first.SetDataSet(ds.get());
    second.SetDataSet(ds.get());
    std::vector<int> told;
    std::vector<std::unique_ptr<TellingLink>> links;
    for (int i = 0; i < count; ++i) {
      auto l = std::make_unique<TellingLink>();
      l->No = i;
      l->Told = &told;
      l->VisualControl = i % 2 == 1;
      l->SetDataSource(&first);
      links.push_back(std::move(l));
    }
    TellingLink other;
    other.No = 100;
    other.Told = &told;
    other.SetDataSource(&second);
    // The first link told (the last detail link joined) takes link 0, a detail link not yet
    // told, and the first control told (the last control joined) takes the second source.
    const int lastDetail = (count - 1) % 2 == 0 ? count - 1 : count - 2;
    const int lastControl = (count - 1) % 2 == 1 ? count - 1 : count - 2;
    links[static_cast<std::size_t>(lastDetail)]->OnTold = [&] { links[0]->SetDataSource(nullptr); };
    links[static_cast<std::size_t>(lastControl)]->OnTold = [&] { second.SetDataSet(nullptr); };
    ds->Next();
    std::vector<int> want;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = count - 1; i >= 0; --i)
        if (i % 2 == pass && i != 0) want.push_back(i);
    EXPECT_EQ(told, want);
    // Told again, the links and the source left are not there any more.
    told.clear();
    links[static_cast<std::size_t>(lastDetail)]->OnTold = nullptr;
    links[static_cast<std::size_t>(lastControl)]->OnTold = nullptr;
    ds->Next();
    EXPECT_EQ(told, want);
  }
}

TEST(DataSet, MasterDetailLinkFollowsMaster) {
  auto master = makeDataSet(3);
  TDataSource src(nullptr);
  src.SetDataSet(master.get());
  MemDataSet detail;
  detail.FieldDefs().Add(u"ID", ftInteger);
  detail.Open();
  TMasterDataLink link(&detail);
  std::vector<int> changes;
  int disables = 0;
  link.OnMasterChange = [&](TObject*) { changes.push_back(master->FieldByName(u"ID")->AsInteger()); };
  link.OnMasterDisable = [&](TObject*) { ++disables; };
  link.SetFieldNames(u"ID");
  link.SetDataSource(&src);
  EXPECT_EQ(link.Fields().size(), 1u);
  EXPECT_EQ(disables, 1);  // the field names were set before the link had a master
  master->Next();
  master->Next();
  EXPECT_EQ(changes, (std::vector<int>{1, 2, 3}));
  // Entering edit tells the detail once; a change of a field that is not among the
  // link's fields tells it nothing; a change of a linked field does.
  master->Edit();
  EXPECT_EQ(changes.size(), 4u);
  master->FieldByName(u"NAME")->SetAsString(u"q");
  EXPECT_EQ(changes.size(), 4u);
  master->FieldByName(u"ID")->SetAsInteger(33);
  EXPECT_EQ(changes.back(), 33);
  master->Cancel();
  master->Close();
  EXPECT_EQ(disables, 2);
  link.SetFieldNames(u"NOSUCH");
  EXPECT_THROW(master->Open(), EDatabaseError);
}

TEST(DataSet, CircularDataLinksAreRefused) {
  struct Detail : MemDataSet {
    TDataSource* Master = nullptr;
    TDataSource* GetDataSource() const override { return Master; }
  };
  Detail a, b;
  TDataSource sa(nullptr), sb(nullptr);
  sb.SetDataSet(&b);
  a.Master = &sb;  // a follows b
  b.Master = &sa;  // b follows sa
  EXPECT_TRUE(sb.IsLinkedTo(&a));  // a, following its data source, reaches sb
  EXPECT_TRUE(b.IsLinkedTo(&sb));  // sb shows b
  try {
    sa.SetDataSet(&a);  // a -> sb -> b -> sa
    FAIL() << "circular link accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Circular datalinks are not allowed");
  }
  EXPECT_EQ(sa.DataSet(), nullptr);
}

TEST(DataSet, InMemoryMasterDetail) {
  auto partners = makeDataSet(3);
  TDataSource partnerSource(nullptr);
  partnerSource.SetDataSet(partners.get());
  MemDataSet contacts;
  contacts.FieldDefs().Add(u"ID", ftInteger);
  contacts.FieldDefs().Add(u"PID", ftInteger);
  contacts.Open();
  int id = 100;
  for (int pid : {1, 2, 1, 3, 1}) contacts.AppendRecord({Variant(id++), Variant(pid)});
  contacts.SetMasterFields(u"ID");
  contacts.SetDetailFields(u"PID");
  contacts.SetMasterSource(&partnerSource);
  TDataSource contactSource(nullptr);
  contactSource.SetDataSet(&contacts);
  RecordingLink grid;
  grid.SetBufferCount(10);
  grid.SetDataSource(&contactSource);

  EXPECT_EQ(grid.VisibleIds(), (std::vector<int>{100, 102, 104}));
  EXPECT_EQ(contacts.RecordCount(), 3);
  partners->Next();
  EXPECT_EQ(grid.VisibleIds(), (std::vector<int>{101}));
  EXPECT_EQ(contacts.RecordCount(), 1);
  contacts.Next();
  EXPECT_TRUE(contacts.Eof());
  // A new detail row takes the master's key.
  contacts.Append();
  contacts.FieldByName(u"ID")->SetAsInteger(200);
  EXPECT_EQ(contacts.FieldByName(u"PID")->AsInteger(), 2);
  contacts.Post();
  EXPECT_EQ(grid.VisibleIds(), (std::vector<int>{101, 200}));
  partners->Last();
  EXPECT_EQ(grid.VisibleIds(), (std::vector<int>{103}));
  // A master without rows for it, then no master at all.
  partners->Append();
  EXPECT_TRUE(contacts.IsEmpty());
  EXPECT_EQ(contacts.RecordCount(), 0);
  partners->Cancel();
  EXPECT_EQ(grid.VisibleIds(), (std::vector<int>{103}));
  contacts.SetMasterSource(nullptr);
  EXPECT_EQ(contacts.RecordCount(), 6);
  // Following itself is refused.
  EXPECT_THROW(contacts.SetMasterSource(&contactSource), EDatabaseError);
}

TEST(DataSet, GridWindowReadsOnlyWhatItShows) {
  auto ds = makeDataSet(10000);
  TDataSource src(nullptr);
  src.SetDataSet(ds.get());
  RecordingLink grid;
  grid.SetBufferCount(20);
  grid.SetDataSource(&src);
  ds->FetchCount = 0;
  ds->First();
  for (int i = 0; i < 30; ++i) ds->Next();
  ds->Last();
  EXPECT_EQ(grid.VisibleIds(), range(9981, 10000));
  EXPECT_LT(ds->FetchCount, 200);
}
