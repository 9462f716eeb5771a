// The table cursor: handles, navigation codes, editing states, record copies with pending
// blobs, blob transfers, the order (access, index, sort order) and the result table.

#include <gtest/gtest.h>

#include <set>

#include "tests/engine/query/CursorFixture.h"

using namespace cursortest;

// ---- The result table -------------------------------------------------------------------------

TEST(EngErrors, TableHoldsEveryCodeOnceInRegistrationOrder) {
  // The first two entries stand apart: "Unknown error" at index 0 and errNone at index 1. The
  // ordered list of failures starts at index 2.
  const auto& table = EngErrorTable();
  ASSERT_EQ(table.size(), 67u);
  EXPECT_EQ(table.front().Error, flat::errUnknown);
  EXPECT_EQ(String(table.front().Msg), u"Unknown error");
  EXPECT_EQ(table[1].Error, flat::errNone);
  EXPECT_EQ(table.back().Error, flat::errImportFailed);
  std::set<std::int16_t> codes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_TRUE(codes.insert(table[i].Error).second) << table[i].Error;
    // After "No error" the codes only fall.
    if (i > 2) {
      // The first comparison is index 3 against index 2, so the step from errNone to the first
      // failure is left out. Strictly falling codes cannot repeat; the set above also covers the
      // entries this comparison does not reach.
      EXPECT_LT(table[i].Error, table[i - 1].Error) << i;
    }
  }
}

// The lookup narrows the 32-bit argument before it searches: 65536 - 44 is 65492, which reads as
// -44 in a signed 16-bit number. Codes without an entry, such as 3 and -99, get the text "Unknown
// error" rather than an empty one.
TEST(EngErrors, TextsByCodeTakenAsSixteenBits) {
  struct Case {
    std::int32_t code;
    const char16_t* text;
  } cases[] = {
      {-11, u"The record does not exist"},
      {-31, u"Table access not possible at this time"},
      {-57, u"Record is not in edit mode"},
      {-201, u"Error while reading from table"},
      {65536 - 44, u"Search-condition is invalid"},  // the low 16 bits are -44
      {3, u"Unknown error"},
      {-99, u"Unknown error"},
      {0, u"No error"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngErrorText(c.code), String(c.text)) << c.code;
}

// ---- Handles ----------------------------------------------------------------------------------------

TEST_F(CursorFixture, The256thHandleIsRefusedAndOnlySlotsOneTo255AreLocal) {
  const TVuvRltnIdx idx = makeTable();
  // The loop expects handle i + 1 from its first round on, which holds only while no slot is
  // taken.
  InitTableCursors();
  std::vector<std::int16_t> handles;
  for (int i = 0; i < kMaxTableCursors; ++i) {
    auto c = std::make_unique<TVuvCursor>(0, session_, idx, u"h");
    // Kept because a successful registration empties the unique_ptr; from then on the slot owns
    // the cursor and the plain pointer is used only for comparing.
    TVuvCursor* raw = c.get();
    const std::int16_t h = TVuvCursor::RegisterHandle(c);
    ASSERT_EQ(h, i + 1);
    EXPECT_FALSE(c);
    EXPECT_EQ(TableCursors(h), raw);
    EXPECT_EQ(raw->TableHdl(), h);
    handles.push_back(h);
  }
  auto extra = std::make_unique<TVuvCursor>(0, session_, idx, u"h");
  // 0 is the refusal, which is why valid handles start at 1.
  EXPECT_EQ(TVuvCursor::RegisterHandle(extra), 0);
  EXPECT_TRUE(extra);  // the caller keeps the cursor that found no slot
  for (std::int16_t h : {0, -1, 256, 300}) EXPECT_EQ(TableCursors(h), nullptr) << h;
  // A freed slot is the next one handed out.
  std::unique_ptr<TVuvCursor> back = TableCursors(17)->UnregisterHandle();
  // Unregistering hands ownership back to the caller, so the cursor outlives its slot and has to
  // be destroyed separately, as back.reset() does below.
  ASSERT_TRUE(back);
  EXPECT_EQ(TableCursors(17), nullptr);
  // With 254 slots taken, 17 is the only free one, so the cursor refused before now goes there.
  EXPECT_EQ(TVuvCursor::RegisterHandle(extra), 17);
  back.reset();
  CloseAllCursors();
  // Handle 17 is in the list too, though it now belongs to the cursor registered second, so all
  // 255 slots are checked for being empty.
  for (std::int16_t h : handles) EXPECT_EQ(TableCursors(h), nullptr);
}

TEST_F(CursorFixture, CloneAndMarkByExpressionAreNotSupported) {
  TVuvCursor& c = open(makeTable());
  try {
    // A try block is used because the error code matters here, and EXPECT_THROW would check only
    // the exception's type. FAIL() returns from the test, so a clone that succeeds cannot pass
    // unnoticed.
    TVuvCursor::CreateClone(2, &c);
    FAIL();
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), engine::errNotSupported);
  }
  EXPECT_THROW(c.Mark(u"Szam > 1", 1, nullptr), EVuvEngine);
}

// ---- Navigation ----------------------------------------------------------------------------------------

TEST_F(CursorFixture, NavigationAnswersTheFlatCodes) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  EXPECT_EQ(c.First(), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.Last(), flat::errRecordDoesNotExist);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(c, "K" + std::to_string(i), "N", i), 0) << lastError();
  // First and Last answer 1 on success, while Next and MoveBy answer 0. The 1 is not a record
  // number: Last answers it with three records in the table.
  EXPECT_EQ(c.First(), 1);
  EXPECT_EQ(kod(c), "K1");
  EXPECT_EQ(c.Next(), 0);
  EXPECT_EQ(c.MoveBy(1), 0);
  EXPECT_EQ(kod(c), "K3");
  EXPECT_EQ(c.MoveBy(1), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.Last(), 1);
  // A move may span several records: from K3, two back is K1. The next step back finds nothing and
  // reports the same code as a step past the end.
  EXPECT_EQ(c.MoveBy(-2), 0);
  EXPECT_EQ(kod(c), "K1");
  EXPECT_EQ(c.MoveBy(-1), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.GetRecordCount(), 3);

  // SetRecordNo answers the number it reached. -1 is the exception: it is a valid position before
  // the first record and answers 0, whereas -2 and 99 are errors that leave the cursor on K1.
  EXPECT_EQ(c.SetRecordNo(2), 2);
  EXPECT_EQ(kod(c), "K2");
  EXPECT_EQ(c.SetRecordNo(-1), 0);
  EXPECT_EQ(c.GetRecordNo(), -1);
  EXPECT_EQ(c.Next(), 0);  // from before the first record, the first one
  EXPECT_EQ(kod(c), "K1");
  EXPECT_EQ(c.SetRecordNo(-2), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.SetRecordNo(99), flat::errRecordDoesNotExist);
  EXPECT_EQ(kod(c), "K1");
  // A record the filter hides: -11, and the cursor stays where it was.
  c.SetUserFilter(szamAtLeast(idx, 2), TVuvCursor::kOpIncremental, false);
  EXPECT_EQ(c.SetRecordNo(3), 3);
  EXPECT_EQ(c.SetRecordNo(1), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.GetRecordNo(), 3);
  // The number is the record's own, not its place among the shown ones: K2 is the first record the
  // filter lets through and is still reached with 2.
  EXPECT_EQ(c.SetSequenceNo(2), 2);
  EXPECT_EQ(kod(c), "K2");
}

TEST_F(CursorFixture, RecordNumbersOfATreeTableAreIds) {
  const TVuvRltnIdx idx = makeTable(u"Fa", true);
  TVuvCursor& c = open(idx);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add(c, "F" + std::to_string(i), "N", i), 0) << lastError();
  // Deleting from the middle is what tells ids from positions. Were the numbers positions, F3
  // would move up to 2 and nothing would answer to 4.
  ASSERT_EQ(c.SetRecordNo(2), 2);
  ASSERT_EQ(c.DeleteRecord(), 0);
  // Number 2 is a gap now: it is no record, and no mark.
  EXPECT_EQ(c.SetRecordNo(2), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.SetRecordNo(4), 4);
  // A mark on a missing id throws, unlike SetRecordNo, which answers a code for the same number.
  EXPECT_THROW(c.AddMark(2), EVuvEngine);
  c.AddMark(4);
  EXPECT_TRUE(c.IsMarked(4));
  // The walk skips the gap without stopping at it.
  EXPECT_EQ(walk(c), (std::vector<std::string>{"F1", "F3", "F4"}));
}

// ---- Editing ------------------------------------------------------------------------------------------------

TEST_F(CursorFixture, EditStatesAndRefusals) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  ASSERT_EQ(add(c, "A", "Alma", 1), 0);
  ASSERT_EQ(add(c, "B", "Barack", 2), 0);
  // Confirms and cancels that do not fit the state.
  EXPECT_EQ(c.AppendConfirm(), flat::errNotInEditMode);
  EXPECT_EQ(c.EditConfirm(), flat::errNotInEditMode);
  EXPECT_EQ(c.AppendCancel(), flat::errNotInEditMode);
  // Each confirm or cancel belongs to the call that opened the record. The wrong confirm is
  // refused without closing anything: the AppendCancel after it still finds the append open.
  ASSERT_EQ(c.Append(), 0);
  EXPECT_EQ(c.EditConfirm(), flat::errNotInEditMode);
  EXPECT_EQ(c.AppendCancel(), 0);
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(c.Edit(), 0);
  // The question is asked with the table's index and the record number together, so it must come
  // while the edit is open and before the cursor moves.
  EXPECT_TRUE(c.IsEditingRecord(idx, c.GetRecordNo()));
  EXPECT_EQ(c.AppendConfirm(), flat::errNotInEditMode);
  EXPECT_EQ(c.EditCancel(), 0);
  // A code that is there already: the unique key refuses the record.
  EXPECT_EQ(add(c, "A", "Másik", 3), flat::errCannotWriteRecord);
  EXPECT_EQ(c.GetRecordCount(), 2);
  // Unknown columns and texts the column refuses.
  ASSERT_EQ(c.Append(), 0);
  EXPECT_EQ(c.SetFieldAsString(nullptr, u"Nincs", "x"), flat::errUnknownColumn);
  EXPECT_EQ(c.SetFieldAsString(nullptr, u"Szam", "nem szám"), flat::errCannotWriteRecord);
  EXPECT_EQ(c.SetFieldAsStringW(nullptr, u"Szam", u"12a"), flat::errCannotWriteRecord);
  // The refused values leave the append open. The lower-case name still finds the column Kod, and
  // the record can be posted although Szam never took a value.
  EXPECT_EQ(c.SetFieldAsStringW(nullptr, u"kod", u"C"), 0);
  EXPECT_EQ(c.AppendConfirm(), 0);
  EXPECT_EQ(kod(c), "C");
  // Deleting before the first record has nothing to delete.
  EXPECT_EQ(c.SetRecordNo(-1), 0);
  EXPECT_EQ(c.DeleteRecord(), flat::errCannotDeleteRecord);
  // A, B and C remain; the duplicate A never counted and the refused delete removed nothing.
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_TRUE(c.CanModify());
  // GetDataType returns either the type or an error code through the same result, so a caller has
  // to tell them apart. GetFieldSpec separates them: the code is the result, the description goes
  // to the parameter. Field number 0 is no column.
  EXPECT_EQ(c.GetDataType(kSzam), 16);
  EXPECT_EQ(c.GetDataType(99), flat::errUnknownColumn);
  TVuvFieldSpec spec;
  EXPECT_EQ(c.GetFieldSpec(0, spec), flat::errUnknownColumn);
  EXPECT_EQ(c.GetFieldSpec(kKod, spec), 0);
  EXPECT_EQ(spec.Name, u"Kod");
}

TEST_F(CursorFixture, APostedRecordTheFilterRejectsLeavesTheCursorOnTheNextPreviousOrFirstRecord) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  // The numbers are 10, 20, 30 and 40, so the filter below hides K1 alone.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add(c, "K" + std::to_string(i), "N", i * 10), 0);
  // Only records with a number of at least 20 are shown.
  c.SetUserFilter(szamAtLeast(idx, 20), TVuvCursor::kOpIncremental, false);
  ASSERT_EQ(walk(c), (std::vector<std::string>{"K2", "K3", "K4"}));
  // The record must be visible when this starts, for SetRecordNo refuses hidden ones. The confirm
  // answers 0 even though the new number takes the record out of view: the filter decides where
  // the cursor goes, not whether the record is saved.
  auto editTo = [&](int Rec, int Szam) {
    EXPECT_EQ(c.SetRecordNo(Rec), Rec);
    EXPECT_EQ(c.Edit(), 0);
    EXPECT_EQ(c.SetFieldAsString(nullptr, u"Szam", std::to_string(Szam)), 0);
    EXPECT_EQ(c.EditConfirm(), 0);
  };
  editTo(2, 1);  // the next record
  EXPECT_EQ(kod(c), "K3");
  editTo(4, 1);  // no next: the previous one
  EXPECT_EQ(kod(c), "K3");
  editTo(3, 1);  // neither: the first (there is none left)
  // -1 is the position before the first record, the same one SetRecordNo(-1) sets.
  EXPECT_EQ(c.GetRecordNo(), -1);
  EXPECT_EQ(c.First(), flat::errRecordDoesNotExist);
  // An appended record the filter rejects leaves the cursor on the next shown record.
  c.SetUserFilter(szamAtLeast(idx, 10), TVuvCursor::kOpIncremental, false);
  // The three edits left K2, K3 and K4 with the number 1, so only K1 with its 10 passes the lower
  // limit.
  ASSERT_EQ(walk(c), (std::vector<std::string>{"K1"}));
  ASSERT_EQ(c.First(), 1);
  // The number 2 is below the limit of 10, yet the append succeeds; K5 is stored and merely not
  // shown.
  ASSERT_EQ(add(c, "K5", "N", 2), 0);
  EXPECT_EQ(kod(c), "K1");
}

// ---- Records and blobs ---------------------------------------------------------------------------------------

TEST_F(CursorFixture, PendingBlobsShowAsMinusOneAndNeverReachTheTable) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  ASSERT_EQ(add(c, "A", "Alma", 1), 0);
  TVuvRelation& rel = *c.Relation();
  // GetRecord and SetRecord copy whole records, so the buffer needs the full record size of this
  // table.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(c.GetRecordSize()));
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(c.Edit(), 0);
  const std::string data = "emlékkönyv";
  ASSERT_EQ(c.SetBlob(kJegyzet, data.data(), static_cast<std::int32_t>(data.size())), 0);
  ASSERT_EQ(c.GetRecord(rec.data()), 0);
  std::int32_t block = 0;
  rel.GetBlockIdx(rec.data(), kJegyzet, block);
  // A blob set during the edit has no block in the table yet; the copy carries -1 in place of a
  // block number, which sets it apart from the 0 of a blob never written.
  EXPECT_EQ(block, -1);
  rel.GetBlockIdx(rec.data(), kAdat, block);
  EXPECT_EQ(block, 0);  // no value written to the blob
  // The copy goes back with its -1 inside. The cursor's own buffer must then read 0, or the marker
  // would be stored as a block number when the record is posted. The pending text itself survives
  // this, as the read after the confirm shows.
  ASSERT_EQ(c.SetRecord(rec.data()), 0);
  rel.GetBlockIdx(c.GetRecordPtr(), kJegyzet, block);
  EXPECT_EQ(block, 0);
  ASSERT_EQ(c.EditConfirm(), 0) << lastError();
  ASSERT_EQ(c.First(), 1);
  std::uint16_t type = 0;
  const std::int32_t size = c.InitGetBlob(kJegyzet, 0, type);
  // Sizes are in bytes, not characters: the text has 10 letters, two of them accented and two
  // bytes long in UTF-8, which makes 12. InitGetBlob has to come first, since its answer sizes the
  // buffer for PerformGetBlob.
  ASSERT_EQ(size, static_cast<std::int32_t>(data.size()));
  std::string back(static_cast<std::size_t>(size), '\0');
  EXPECT_EQ(c.PerformGetBlob(back.data(), size), 0);
  EXPECT_EQ(back, data);
  ASSERT_EQ(c.GetRecord(rec.data()), 0);
  rel.GetBlockIdx(rec.data(), kJegyzet, block);
  // Once posted, the blob has a real block, and a copy shows its number instead of a marker.
  EXPECT_GT(block, 0);
}

TEST_F(CursorFixture, BlobTransfersCheckFieldStateAndSize) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  ASSERT_EQ(add(c, "A", "Alma", 1), 0);
  ASSERT_EQ(c.First(), 1);
  std::uint16_t type = 0;
  EXPECT_EQ(c.InitGetBlob(0, 0, type), flat::errUnknownColumn);
  EXPECT_EQ(c.InitGetBlob(99, 0, type), flat::errUnknownColumn);
  // Field and size are both acceptable here, so the refusal comes from the state alone; the same
  // field is accepted once Edit has been called.
  EXPECT_EQ(c.InitSetBlob(kJegyzet, 4), flat::errNotInEditMode);  // browsing
  ASSERT_EQ(c.Edit(), 0);
  struct Case {
    std::int16_t field;
    std::int32_t size;
    std::int16_t result;
  } cases[] = {
      {99, 4, flat::errUnknownColumn},     {kKod, 4, flat::errUnknownColumn},  // a text column
      {kSzoveg, 7, flat::errUnknownColumn},  // a wide memo takes whole characters
      {kSzoveg, 8, 0},                     {kJegyzet, 7, 0},
  };
  // The wide memo stores two bytes for a character, so 7 bytes would cut one in half while 8 hold
  // four. The byte-based memo takes 7.
  for (const Case& k : cases) {
    EXPECT_EQ(c.InitSetBlob(k.field, k.size), k.result) << k.field << " " << k.size;
    // Ends the transfer that an accepted case has started, so that each case begins without one.
    c.DoneSetBlob();
  }
  // A value of size 0 ends the transfer it started: no chunk can follow.
  ASSERT_EQ(c.SetBlob(kJegyzet, "", 0), 0);
  EXPECT_EQ(c.SetBlobChunk(0, 1, "x"), flat::errEngine);
  ASSERT_EQ(c.SetBlob(kJegyzet, "emlék", 6), 0);
  // SetBlob sends the whole value, here 6 bytes for five letters, and closes the transfer. A chunk
  // needs a transfer opened by InitSetBlob.
  EXPECT_EQ(c.SetBlobChunk(0, 1, "x"), flat::errEngine);
  EXPECT_EQ(c.EditConfirm(), 0);
}

// ---- Order ---------------------------------------------------------------------------------------------------------

TEST_F(CursorFixture, AccessNamesIgnoreCaseAndAccents) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  // Added as B, C, A with the numbers 3, 1, 2, so that the orders by record, by code and by number
  // all differ and no access can pass for another.
  ASSERT_EQ(add(c, "B", "x", 3), 0);
  ASSERT_EQ(add(c, "C", "x", 1), 0);
  ASSERT_EQ(add(c, "A", "x", 2), 0);
  struct Case {
    const char16_t* name;
    std::vector<std::string> order;
  } cases[] = {
      {u"bykod", {"A", "B", "C"}},   {u"BYSZAM", {"C", "A", "B"}}, {u"nummer", {"B", "C", "A"}},
      {u"BySzám", {"C", "A", "B"}}, {u"Nümmer", {"B", "C", "A"}}, {u"", {"B", "C", "A"}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(c.SetAccess(k.name, false), 0) << rtl::toUtf8(k.name);
    EXPECT_EQ(walk(c), k.order) << rtl::toUtf8(k.name);
  }
  // An unknown name is refused before anything changes: the walk still follows the order set by
  // the last case.
  EXPECT_EQ(c.SetAccess(u"Nincs", false), flat::errInvalidAccess);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(CursorFixture, MarkingAccessOnlyWithSwitchingTheMarks) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add(c, "K" + std::to_string(i), "N", i), 0);
  // Marked as 3 and then 1, against the record order, so that the walk below can show that the
  // list keeps the order of marking.
  c.AddMark(3);
  c.AddMark(1);
  EXPECT_EQ(c.SetAccess(u"Markierung", false), flat::errInvalidAccess);
  // The refused switch leaves both the marks and the full view of four records untouched.
  EXPECT_EQ(c.GetCountMarks(), 2);
  EXPECT_EQ(walk(c).size(), 4u);
  // Switching: the marks are the list the cursor reads, in their order; the new marks list
  // is empty.
  ASSERT_EQ(c.SetAccess(u"MARKIERUNG", true), 0);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"K3", "K1"}));
  EXPECT_EQ(c.GetCountMarks(), 0);
  // Back to an index: the list becomes the marks again.
  ASSERT_EQ(c.SetAccess(u"ByKod", true), 0);
  EXPECT_EQ(c.GetCountMarks(), 2);
  EXPECT_TRUE(c.IsMarked(3));
  EXPECT_EQ(walk(c).size(), 4u);
}

TEST_F(CursorFixture, SetIndexInForceDoesNotRebuild) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  ASSERT_EQ(add(c, "B", "x", 1), 0);
  ASSERT_EQ(add(c, "A", "y", 2), 0);
  ASSERT_EQ(c.SetIndex(u"ByKod", false), 0);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"A", "B"}));
  // A change through another accessor makes the cursor dirty; only a rebuild clears that.
  TVuvAccessor& other = *session_->Catalog()->GetAccessor(idx);
  ASSERT_EQ(other.First(), 0);
  ASSERT_EQ(other.Edit(), 0);
  // The edit changes a column outside the index on Kod, so the order of the records stays the same
  // and only the dirty flag reveals the change.
  ASSERT_EQ(other.SetAsStringA(kNev, "z", false), 0);
  ASSERT_EQ(other.Post(), 0);
  ASSERT_TRUE(c.Dirty());
  // The name matches regardless of case and the direction is the same, so the call answers success
  // without rebuilding.
  EXPECT_EQ(c.SetIndex(u"bykod", false), 0);
  EXPECT_TRUE(c.Dirty());
  // The second argument reverses the order. The same index in the other direction is a different
  // order, so the cursor is rebuilt, which clears the flag and turns A, B into B, A.
  EXPECT_EQ(c.SetIndex(u"ByKod", true), 0);
  EXPECT_FALSE(c.Dirty());
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(c.SetIndex(u"Nincs", false), flat::errIndexDoesNotExist);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(c.SetIndex(u"", false), 0);
  // B was added first, so record order and the reversed index give the same walk; the name
  // reported here is what tells them apart.
  EXPECT_EQ(c.Sorting(), u"");
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "A"}));
}

TEST_F(CursorFixture, SortOrderFindsOrMakesAnIndex) {
  const TVuvRltnIdx idx = makeTable();
  TVuvCursor& c = open(idx);
  ASSERT_EQ(add(c, "B", "Alma", 2), 0);
  ASSERT_EQ(add(c, "A", "Barack", 1), 0);
  ASSERT_EQ(add(c, "C", "Alma", 1), 0);
  // Two records share the name Alma, so Kod has to decide between them: B and C come first, then A
  // with Barack.
  ASSERT_EQ(c.SetSortOrder(u"Nev, Kod"), 0) << lastError();  // made for the cursor
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "C", "A"}));
  ASSERT_EQ(c.SetSortOrder(u"Szam"), 0);
  // A and C both have the number 1 and B has 2. Only the front is checked: A, the earlier added of
  // the two that tie.
  EXPECT_EQ(walk(c).front(), "A");
  // A bad column in a sort order has its own code, different from the one SetIndex gives for an
  // unknown index name.
  EXPECT_EQ(c.SetSortOrder(u"Nincs"), flat::errInvalidIndexDefinition);
  ASSERT_EQ(c.SetSortOrder(u""), 0);
  EXPECT_EQ(walk(c), (std::vector<std::string>{"B", "A", "C"}));
}
