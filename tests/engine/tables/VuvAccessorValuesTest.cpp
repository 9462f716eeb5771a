// Values through the accessor on real tables: memos, blobs and wide memos whole and in chunks
// (with their bounds checked), pending values of a new record, ranges given as keys, the best
// access of a condition, bookmark lists filled, thinned and intersected by conditions, and
// copying records between accessors.

#include <cstring>

#include "tests/engine/tables/AccessorFixture.h"
#include "tests/support/TestRelation.h"

namespace {

using namespace acctest;
using AccessorValuesTest = AccessorFixture;

// A test condition that names index BySzam with the bounds of its literal ("Szam = 7" gives
// the keys of 7; other operators the whole index).
class IndexedCondition : public testexpr::CompareColumnCondition {
 public:
  IndexedCondition(const String& Source, TVuvBaseTable* Table)
      : CompareColumnCondition(tesVudavIRA, Source, [Table](TVuvRltnIdx) { return &Table->ColumnDefs(); }),
        FTable(Table) {}
  TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx, PVuvLongIndexInfo Lower, PVuvLongIndexInfo Upper) override {
    const TVuvIndexNo no = static_cast<TVuvIndexNo>(FTable->GetIndexNo(u"BySzam"));
    const String literal = Source().substr(Source().find(u'=') + 1);
    FTable->CalcRangeInfo(tatIndex, no, literal, Lower, u';', true);
    FTable->CalcRangeInfo(tatIndex, no, literal, Upper, u';', false);
    return no;
  }

 private:
  TVuvBaseTable* FTable;
};

TEST_P(AccessorValuesTest, LongValuesWholeAndInCheckedChunks) {
  makeTable("Blob.tdbt", tree());
  fill(1, [](int) { return 1; });
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Edit(), 0);
  const AnsiString blob = AnsiString("\x07\x00", 2) + "0123456789";
  const AnsiString memo = "Egy hosszu jegyzet";
  ASSERT_EQ(a.SetBlob(kAdat, blob), 0);
  ASSERT_EQ(a.SetMemo(kJegyzet, memo), 0);
  ASSERT_EQ(a.SetWideMemo(kSzoveg, u"\u00c1rv\u00edzt\u0171r\u0151k"), 0);  // 10 characters
  EXPECT_TRUE(a.HasPendingBlob(kAdat));
  EXPECT_EQ(a.GetBlobSize(kAdat), 12);
  EXPECT_EQ(a.GetBlobType(kAdat), 7);
  EXPECT_EQ(a.GetBlobSize(kSzoveg), 20);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_FALSE(a.HasPendingBlob(kAdat));

  // Stored values, read in one piece and in chunks.
  AnsiString got;
  EXPECT_EQ(a.GetBlob(kAdat, got, -1), 0);
  EXPECT_EQ(got, blob);
  std::int16_t type = 0;
  ASSERT_EQ(a.InitGetBlob(kAdat, 0, type), 10);
  EXPECT_EQ(type, 7);
  char chunk[16];
  std::memset(chunk, '#', sizeof chunk);
  EXPECT_EQ(a.GetBlobChunk(0, 10, chunk), 0);
  EXPECT_EQ(std::string(chunk, 10), "0123456789");
  EXPECT_EQ(a.GetBlobChunk(4, 3, chunk), 0);
  EXPECT_EQ(std::string(chunk, 3), "456");
  // Chunks outside the value fail cleanly and touch nothing.
  std::memset(chunk, '#', sizeof chunk);
  for (const auto& [start, size] : {std::pair{8, 3}, std::pair{-3, 2}, std::pair{0, -1}, std::pair{11, 1}}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(a.GetBlobChunk(start, size, chunk), -43);
    EXPECT_EQ(services_.LastErrorCode(), 43);
  }
  EXPECT_EQ(std::string(chunk, sizeof chunk), std::string(sizeof chunk, '#'));
  a.DoneGetBlob();
  EXPECT_EQ(a.GetBlobChunk(0, 1, chunk), -43);  // no read going on
  for (const TVuvBlobData& e : a.PendingBlobs()) EXPECT_LE(e.FieldNo, 0);  // the read's entry is gone

  // Tiny and partial maximum lengths never go below nothing.
  for (const auto& [maxLen, expected] : {std::pair{0, AnsiString()}, std::pair{1, AnsiString("\x07", 1)},
                                         std::pair{4, AnsiString("\x07\x00" "01", 4)}, std::pair{-1, blob}}) {
    SCOPED_TRACE(maxLen);
    EXPECT_EQ(a.GetBlob(kAdat, got, maxLen), 0);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(a.GetMemo(kJegyzet, got, 0), 0);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(a.GetMemo(kJegyzet, got, -1), 0);
  EXPECT_EQ(got, memo);
  String wide;
  EXPECT_EQ(a.GetWideMemo(kSzoveg, wide, 3), 0);
  EXPECT_EQ(wide, u"\u00c1rv");
  EXPECT_EQ(a.GetAsString(kJegyzet, got), 1);
  EXPECT_EQ(a.GetBlobSize(kJegyzet), static_cast<std::int64_t>(memo.size()));
  EXPECT_EQ(a.InitGetBlob(kNev, -1, type), -168);

  // Chunked writing is bounded by the size given at its start.
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.InitSetBlob(kJegyzet, 6), 0);
  EXPECT_EQ(a.SetBlobChunk(0, 3, "abc"), 0);
  EXPECT_EQ(a.SetBlobChunk(3, 3, "def"), 0);
  EXPECT_EQ(a.SetBlobChunk(4, 3, "xyz"), -43);
  a.DoneSetBlob();
  EXPECT_EQ(a.SetBlobChunk(0, 1, "q"), -43);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.GetMemo(kJegyzet, got, -1), 0);
  EXPECT_EQ(got, "abcdef");
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetMemo(kJegyzet, AnsiString()), 0);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.GetAsString(kJegyzet, got), 0);
  EXPECT_TRUE(got.empty());
}

TEST_P(AccessorValuesTest, ReadingALongFieldOfANewRecordKeepsThePendingValues) {
  makeTable("Uj.tdbt", tree());
  TVuvAccessor a(table_.get(), u"a");
  ASSERT_EQ(a.Append(), 0);
  ASSERT_EQ(a.SetMemo(kJegyzet, "megmarad"), 0);
  a.WriteInt32(kSzam, 12, false);
  AnsiString got;
  EXPECT_EQ(a.GetBlob(kAdat, got, -1), 0);  // nothing stored yet: empty, nothing re-read
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(a.GetMemo(kJegyzet, got, -1), 0);
  EXPECT_EQ(got, "megmarad");
  EXPECT_TRUE(a.HasPendingBlob(kJegyzet));
  EXPECT_EQ(szam(a), 12);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(a.GetMemo(kJegyzet, got, -1), 0);
  EXPECT_EQ(got, "megmarad");
}

TEST_P(AccessorValuesTest, FieldValuesFromKeysAndRecords) {
  makeTable("Ertek.tdbt", tree());
  fill(5, [](int i) { return i * 3; });
  TVuvAccessor a(table_.get(), u"a");
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.Last(), 0);
  const TVuvDataType* t = a.GetDataType(kSzam);
  TVuvDataValue v;
  TVuvDataType::InitValue(v);
  EXPECT_EQ(a.GetFieldValue(0, kSzam, v), 0);  // taken from the key
  EXPECT_EQ(t->GetInteger(v), 15);
  EXPECT_EQ(a.GetFieldValue(3, kSzam, v), 0);  // read from the record
  EXPECT_EQ(t->GetInteger(v), 15);
  t->DoneValue(v);
  TVuvDataValue nev;
  TVuvDataType::InitValue(nev);
  EXPECT_EQ(a.GetFieldValue(0, kNev, nev), 1);  // not in the key: read from the record
  EXPECT_EQ(a.GetDataType(kNev)->GetAnsiString(nev), "Nev 5");
  a.GetDataType(kNev)->DoneValue(nev);
  EXPECT_EQ(t->GetInteger(*a.GetField(kSzam)), 15);  // bound to the current buffer
  String s;
  EXPECT_EQ(a.GetAsString(kKod, s), 1);
  EXPECT_EQ(s, u"K00005");
}

TEST_P(AccessorValuesTest, RangesAsKeysAndTheBestAccessOfACondition) {
  makeTable("Kulcs.tdbt", tree());
  fill(20, [](int i) { return i % 5; });
  TVuvAccessor a(table_.get(), u"a");
  IndexedCondition equalsThree(u"Szam = 3", table_.get());
  equalsThree.Prepare(TVuvRltnIdxSet{}, table_->RltnIdx(), 0);
  a.SetBestAccess(&equalsThree);
  EXPECT_EQ(a.AccessType(), tatIndex);
  EXPECT_EQ(a.CurrentIndexNo(), index(u"BySzam"));
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{3, 3, 3, 3}));
  // The bounds copied out and in again give the same range on a fresh path.
  std::vector<std::uint8_t> lower(static_cast<std::size_t>(a.IndexInfoSize())), upper(lower.size());
  a.GetRange(reinterpret_cast<PVuvLongIndexInfo>(lower.data()), reinterpret_cast<PVuvLongIndexInfo>(upper.data()));
  a.SetAccess(index(u"BySzam"), true);
  EXPECT_FALSE(a.HasRange());
  a.SetRange(-1, reinterpret_cast<PVuvLongIndexInfo>(lower.data()), nullptr);
  EXPECT_EQ(walk(a).size(), 8u);  // 3 and 4, walked backwards
  a.SetRange(-1, reinterpret_cast<PVuvLongIndexInfo>(lower.data()), reinterpret_cast<PVuvLongIndexInfo>(upper.data()));
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{3, 3, 3, 3}));
  // A condition without an index changes nothing.
  auto plain = condition(u"Szam = 1");
  a.SetBestAccess(plain.get());
  EXPECT_TRUE(a.HasRange());
}

TEST_P(AccessorValuesTest, BookmarkListsByConditions) {
  makeTable("Lista.tdbt", tree());
  const auto nos = fill(10, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  auto atLeastSix = condition(u"Szam >= 6");
  TVuvBookmarkList list(10);
  a.AppendBookmarks(atLeastSix.get(), nullptr, list);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(a.AccessType(), tatRecordNo);

  // A reference accessor whose filter rejects every record lets nothing in.
  TVuvAccessor ref(table_.get(), u"r");
  ref.SetFilter(condition(u"Szam > 100"));
  TVuvBookmarkList none(10);
  a.AppendBookmarks(atLeastSix.get(), &ref, none);
  EXPECT_EQ(none.Count(), 0);
  ref.SetFilter(condition(u"Szam <= 7"));
  a.AppendBookmarks(atLeastSix.get(), &ref, none);
  EXPECT_EQ(none.Count(), 2);  // 6 and 7

  auto even = condition(u"Szam = 8");
  a.RemoveBookmarks(even.get(), list);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_LT(list.Find(nos[7]), 0);

  // Intersecting with a condition all entries meet changes nothing; one none meet empties it.
  a.IntersectBookmarks(atLeastSix.get(), list);
  EXPECT_EQ(list.Count(), 4);
  auto nine = condition(u"Szam <> 9");
  a.IntersectBookmarks(nine.get(), list);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_LT(list.Find(nos[8]), 0);
  auto nothing = condition(u"Szam > 100");
  a.IntersectBookmarks(nothing.get(), list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(a.Bookmarks()->Count(), 0);  // the accessor's own list is back
  EXPECT_EQ(a.AccessType(), tatRecordNo);
}

TEST_P(AccessorValuesTest, RecordsCopiedBetweenAccessors) {
  makeTable("Forras.tdbt", tree());
  fill(2, [](int i) { return i * 100; });
  auto source = std::move(table_);
  makeTable("Cel.tdbt", !tree());
  auto fromOwner = std::make_unique<TVuvAccessor>(source.get(), u"from");
  TVuvAccessor& from = *fromOwner;
  TVuvAccessor to(table_.get(), u"to");
  ASSERT_EQ(from.Last(), 0);
  ASSERT_EQ(from.Edit(), 0);
  ASSERT_EQ(from.SetMemo(kJegyzet, "jegyzet"), 0);
  ASSERT_EQ(from.Post(), 0);
  ASSERT_EQ(to.Append(), 0);
  ASSERT_EQ(to.AssignRecordFrom(&from, false), 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(to.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  EXPECT_EQ(kod(to), "K00002");
  EXPECT_EQ(szam(to), 200);
  AnsiString memo;
  EXPECT_EQ(to.GetMemo(kJegyzet, memo, -1), 0);
  EXPECT_EQ(memo, "jegyzet");

  // Crossed pairs: the name into the code, the code into the name, the number as text.
  TVuvTransferVector map;
  map.Size = 3;
  map.FieldNos[0][0] = kNev, map.FieldNos[1][0] = kKod;
  map.FieldNos[0][1] = kKod, map.FieldNos[1][1] = kNev;
  map.FieldNos[0][2] = kSzam, map.FieldNos[1][2] = kJegyzet;
  ASSERT_EQ(to.Append(), 0);
  EXPECT_GE(to.TransferRecordFrom(&from, map), 0);
  EXPECT_EQ(kod(to), "Nev 2");
  EXPECT_EQ(to.GetMemo(kJegyzet, memo, -1), 0);
  EXPECT_EQ(memo, "200");
  to.Cancel();

  // A string into an integer is a type mismatch named by both types.
  map.Size = 1;
  map.FieldNos[0][0] = kKod, map.FieldNos[1][0] = kSzam;
  ASSERT_EQ(to.Append(), 0);
  EXPECT_EQ(to.AssignRecordFrom(&from, map, false), -44);
  EXPECT_EQ(services_.LastErrorCode(), 44);
  EXPECT_NE(rtl::toUtf8(services_.LastErrorMsg()).find("String->Integer"), std::string::npos)
      << rtl::toUtf8(services_.LastErrorMsg());
  to.Cancel();

  // A failing read of the source is reported, not swallowed: a source whose read lock fails.
  tabletest::TestRelation other(&services_, 6, u"Masik.tdbt");
  other.addColumn(u"Kod", TVuvDataType::GetDataType(ctString, false, 10, 6));
  other.addColumn(u"Jegyzet", TVuvDataType::GetDataType(ctMemo, false, 6));
  ASSERT_GE(other.openOver(), 0);
  other.records().push_back(other.newBuffer());
  TVuvAccessor fromOther(&other, u"other");
  ASSERT_EQ(fromOther.First(), 0);
  other.failRead = -104;
  map.FieldNos[0][0] = 2, map.FieldNos[1][0] = kJegyzet;
  ASSERT_EQ(to.Append(), 0);
  EXPECT_EQ(to.AssignRecordFrom(&fromOther, map, false), -104);
  other.failRead = 0;
  EXPECT_EQ(to.AssignRecordFrom(&fromOther, map, false), 0);
  to.Cancel();
}

INSTANTIATE_TEST_SUITE_P(HeapAndTree, AccessorValuesTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Tree" : "Heap"; });

}  // namespace
