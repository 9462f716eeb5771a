// Accessor navigation on real tables (heap and tree data files): paths by record order, index
// and bookmarks, ranges, filters, sequence numbers, counting, positioning and searching, the
// listener reactions to the accessor's own deletions, and saving and restoring a position.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

#include "tests/engine/tables/AccessorFixture.h"

namespace {

using namespace acctest;
using AccessorNavigationTest = AccessorFixture;

constexpr std::int16_t kEnd = -19;

TEST_P(AccessorNavigationTest, EmptyTableHasNoRecordOnAnyPath) {
  makeTable("Ures.tdbt", tree());
  TVuvAccessor a(table_.get(), u"a");
  EXPECT_EQ(a.RecordNo(), -1);
  EXPECT_EQ(a.AccessType(), tatRecordNo);
  for (TVuvSortNo path : {kNativeSortNo, kBookmarkSortNo, index(u"BySzam")}) {
    SCOPED_TRACE(path);
    a.SetAccess(path, false);
    EXPECT_EQ(a.First(), kEnd);
    EXPECT_EQ(a.Last(), kEnd);
    EXPECT_EQ(a.Next(), kEnd);
    EXPECT_EQ(a.Prior(), kEnd);
    EXPECT_LT(a.RecordNo(), 1);
    EXPECT_EQ(a.RecordCount(), 0);
    EXPECT_FALSE(a.IsValidRecord());
  }
  EXPECT_EQ(a.GotoRecord(1), kEnd);
  EXPECT_EQ(a.GotoRecord(0), kEnd);  // no append pending
  EXPECT_EQ(a.Post(), kEnd);
  EXPECT_EQ(services_.LastErrorCode(), 0);  // ends of paths record nothing
}

TEST_P(AccessorNavigationTest, PathsBySequenceAndIndexWalkBothWays) {
  makeTable("Utak.tdbt", tree());
  const auto nos = fill(50, [](int i) { return (i * 37) % 50; });
  TVuvAccessor a(table_.get(), u"a");
  std::vector<std::int32_t> byRecord;
  for (int i = 1; i <= 50; ++i) byRecord.push_back((i * 37) % 50);
  std::vector<std::int32_t> sorted(50);
  std::iota(sorted.begin(), sorted.end(), 0);

  EXPECT_EQ(walk(a), byRecord);
  std::vector<std::int32_t> back(byRecord.rbegin(), byRecord.rend());
  EXPECT_EQ(walk(a, false), back);
  a.ToBoT();
  ASSERT_EQ(a.Next(), 0);  // from BoT: the first record, sequence 1
  EXPECT_EQ(a.RecordNo(), nos.front());
  EXPECT_EQ(a.SequenceNo(), 1);

  a.SetAccess(index(u"BySzam"), false);
  EXPECT_EQ(a.AccessType(), tatIndex);
  EXPECT_EQ(walk(a), sorted);
  EXPECT_EQ(walk(a, false), std::vector<std::int32_t>(sorted.rbegin(), sorted.rend()));
  a.SetAccess(index(u"BySzam"), true);
  EXPECT_EQ(walk(a), std::vector<std::int32_t>(sorted.rbegin(), sorted.rend()));
  a.SetAccess(index(u"BySzam"), false);
  EXPECT_EQ(a.RecordCount(), 50);

  // Sequence numbers on the index are positions in it, from every start.
  for (std::int32_t seq : {1, 2, 17, 25, 49, 50}) {
    SCOPED_TRACE(seq);
    const std::int32_t rec = a.GotoSequenceNo(seq);
    ASSERT_GT(rec, 0);
    EXPECT_EQ(rec, a.RecordNo());
    EXPECT_EQ(szam(a), seq - 1);
    EXPECT_EQ(a.SequenceNo(), seq);
  }
  ASSERT_EQ(a.GotoRecord(nos[9]), 0);  // number 10*37 % 50 = 20: the 21st key
  EXPECT_EQ(a.SequenceNo(), 21);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 21);

  // Record order: GotoRecord beyond the last number fails, MoveBy steps both ways.
  a.SetAccess(kNativeSortNo, false);
  ASSERT_EQ(a.First(), 0);
  EXPECT_EQ(a.MoveBy(3), 0);
  EXPECT_EQ(a.RecordNo(), nos[3]);
  EXPECT_EQ(a.MoveBy(-2), 0);
  EXPECT_EQ(a.RecordNo(), nos[1]);
  EXPECT_EQ(a.MoveBy(-5), kEnd);
  EXPECT_EQ(a.RecordNo(), nos[0]);
  EXPECT_EQ(a.GotoRecord(nos.back() + 1), kEnd);
  EXPECT_EQ(a.GotoRecord(-2), kEnd);
  EXPECT_EQ(a.GotoRecord(-1), 0);
  EXPECT_EQ(a.RecordNo(), -1);

  // LocateRecord by key text, without changing the path.
  EXPECT_EQ(a.LocateRecord(index(u"ByKod"), u"K00007", u';'), 1);
  EXPECT_EQ(a.RecordNo(), nos[6]);
  EXPECT_EQ(a.AccessType(), tatRecordNo);
  EXPECT_EQ(a.LocateRecord(index(u"ByKod"), u"K00007X", u';'), 0);
  EXPECT_EQ(a.LocateRecord(40, u"x", u';'), -95);
}

TEST_P(AccessorNavigationTest, FiltersSkipRecordsAndCountBelowTheLimit) {
  makeTable("Szuro.tdbt", tree());
  const auto nos = fill(50, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  a.SetFilter(condition(u"Szam >= 41"));
  ASSERT_TRUE(a.IsFiltered());
  ASSERT_EQ(a.Next(), 0);  // from BoT: the first record that passes, numbered 1
  EXPECT_EQ(szam(a), 41);
  EXPECT_EQ(a.SequenceNo(), 1);
  ASSERT_EQ(a.Prior(), kEnd);
  a.ToBoT();
  ASSERT_EQ(a.Prior(), 0);  // from BoT backwards: the last record
  EXPECT_EQ(szam(a), 50);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{41, 42, 43, 44, 45, 46, 47, 48, 49, 50}));

  // Counting in the middle of a walk leaves the position alone.
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.MoveBy(4), 0);
  const std::int32_t here = a.RecordNo();
  EXPECT_EQ(a.RecordCount(), 10);
  EXPECT_EQ(a.RecordNo(), here);
  EXPECT_EQ(szam(a), 45);
  EXPECT_TRUE(a.IsValidRecord());
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);  // GotoRecord does not consult the filter
  EXPECT_FALSE(a.IsValidRecord());
  EXPECT_EQ(a.MoveBy(0), 0);  // onto the next valid record
  EXPECT_EQ(szam(a), 41);

  // On an index with the filter; and a filter that nothing passes.
  a.SetAccess(index(u"BySzam"), true);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{50, 49, 48, 47, 46, 45, 44, 43, 42, 41}));
  EXPECT_EQ(a.RecordCount(), 10);
  auto old = a.ExchangeFilter(condition(u"Szam > 1000"));
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(a.First(), kEnd);
  EXPECT_EQ(a.Last(), kEnd);
  EXPECT_EQ(a.RecordCount(), 0);
  a.SetFilter(nullptr);
  EXPECT_FALSE(a.IsFiltered());
  EXPECT_EQ(a.RecordCount(), 50);
}

TEST_P(AccessorNavigationTest, RangesBoundIndexAndRecordOrder) {
  makeTable("Tartomany.tdbt", tree());
  const auto nos = fill(40, [](int i) { return (i * 7) % 40; });  // every number 0..39 once
  TVuvAccessor a(table_.get(), u"a");
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"10", u"19", u';'), 0);
  EXPECT_TRUE(a.HasRange());
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  ASSERT_EQ(a.Last(), 0);  // the upper bound's key lies above 19: one step back
  EXPECT_EQ(szam(a), 19);
  EXPECT_EQ(a.Next(), kEnd);
  EXPECT_EQ(szam(a), 19);
  ASSERT_EQ(a.First(), 0);
  EXPECT_EQ(szam(a), 10);
  EXPECT_EQ(a.Prior(), kEnd);
  EXPECT_EQ(a.RecordCount(), 10);  // counted: a range on an index
  const std::int32_t third = a.GotoSequenceNo(3);
  EXPECT_EQ(third, a.RecordNo());
  EXPECT_EQ(szam(a), 12);

  // An empty text keeps its bound; a range above every key is empty.
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"", u"12", u';'), 0);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{10, 11, 12}));
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"100", u"", u';'), 0);
  EXPECT_EQ(a.First(), kEnd);
  EXPECT_EQ(a.Last(), kEnd);

  // A new path drops the range; ClearRange too.
  a.SetAccess(index(u"BySzam"), false);
  EXPECT_FALSE(a.HasRange());
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"38", u"", u';'), 0);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{38, 39}));
  a.ClearRange();
  EXPECT_FALSE(a.HasRange());
  EXPECT_EQ(walk(a).size(), 40u);

  // Record order: the bounds are record numbers; a text that is no number is refused.
  a.SetAccess(kNativeSortNo, false);
  ASSERT_EQ(a.SetRange(-1, rtl::fromUtf8(std::to_string(nos[4])), rtl::fromUtf8(std::to_string(nos[6])), u';'), 0);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{(5 * 7) % 40, (6 * 7) % 40, (7 * 7) % 40}));
  EXPECT_EQ(a.SetRange(-1, u"abc", u"", u';'), -46);
  EXPECT_EQ(services_.LastErrorCode(), 46);
  EXPECT_EQ(walk(a).size(), 3u);  // the refused text left the bound as it was
}

// Whether a record is valid on an index path: within the range where one is set; without one,
// answered on an open index at once, while an index whose file is closed is opened by the
// test (or, when lost, named as damaged) as ever.
TEST_P(AccessorNavigationTest, ValidityOnAnIndexPathWithAndWithoutARangeAndOnAClosedIndexFile) {
  makeTable("Ervenyes.tdbt", tree());
  const auto nos = fill(30, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  const TVuvIndexNo bySzam = index(u"BySzam");
  a.SetAccess(bySzam, false);
  ASSERT_EQ(a.GotoRecord(nos[4]), 0);
  EXPECT_EQ(szam(a), 5);
  EXPECT_TRUE(a.IsValidRecord());
  ASSERT_EQ(a.SetRange(bySzam, u"10", u"19", u';'), 0);
  ASSERT_EQ(a.GotoRecord(nos[4]), 0);
  EXPECT_FALSE(a.IsValidRecord());
  ASSERT_EQ(a.GotoRecord(nos[14]), 0);
  EXPECT_TRUE(a.IsValidRecord());
  ASSERT_EQ(a.GotoRecord(nos[19]), 0);
  EXPECT_FALSE(a.IsValidRecord());
  a.ClearRange();
  EXPECT_TRUE(a.IsValidRecord());
  ASSERT_EQ(a.MoveBy(0), 0);
  EXPECT_EQ(szam(a), 20);
  // The index file closed under the path (its record read already, its pages written first):
  // the test opens it again, and the walk goes on from the record it stands on.
  TVuvIndexFile* f = table_->GetIndexFile(bySzam);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Flush(), 0);
  f->Close(false);
  f->IsOpen = false;
  EXPECT_TRUE(a.IsValidRecord());
  EXPECT_TRUE(f->IsOpen);
  EXPECT_EQ(szam(a), 20);
  EXPECT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 21);
  EXPECT_EQ(a.Prior(), 0);
  EXPECT_EQ(szam(a), 20);
  // A lost index file: the record stands, the index is named as damaged.
  f->Close(false);
  f->IsOpen = false;
  f->IsLost = true;
  services_.ClearLastError();
  EXPECT_TRUE(a.IsValidRecord());
  EXPECT_EQ(services_.LastErrorCode(), engine::errIndexCorrupt);
  EXPECT_FALSE(f->IsOpen);
}

TEST_P(AccessorNavigationTest, BookmarkPathsFollowTheList) {
  makeTable("Jelzo.tdbt", tree());
  const auto nos = fill(10, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  auto list = std::make_unique<TVuvBookmarkList>(10);
  for (int i : {7, 2, 9, 4}) list->Append(nos[static_cast<std::size_t>(i - 1)]);
  a.SetBookmarks(std::move(list));
  ASSERT_EQ(a.GotoRecord(nos[1]), 0);
  a.SetAccess(kBookmarkSortNo, false);
  EXPECT_EQ(a.SequenceNo(), 2);  // record 2 is the list's second entry
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{7, 2, 9, 4}));
  EXPECT_EQ(walk(a, false), (std::vector<std::int32_t>{4, 9, 2, 7}));
  EXPECT_EQ(a.RecordCount(), 4);
  ASSERT_EQ(a.GotoSequenceNo(3), nos[8]);
  EXPECT_EQ(a.GotoSequenceNo(5), kEnd);
  ASSERT_EQ(a.GotoRecord(nos[8]), 0);
  EXPECT_TRUE(a.IsValidRecord());
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);
  EXPECT_FALSE(a.IsValidRecord());  // not in the list
  EXPECT_EQ(a.SortBookmarks(u""), 0);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{2, 4, 7, 9}));
  EXPECT_EQ(a.SortBookmarks(u"-Szam"), 0);
  EXPECT_EQ(walk(a), (std::vector<std::int32_t>{9, 7, 4, 2}));

  // SetAccess onto bookmarks from a record outside the list goes to the first entry.
  a.SetAccess(kNativeSortNo, false);
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);
  a.SetAccess(kBookmarkSortNo, false);
  EXPECT_EQ(szam(a), 9);
  EXPECT_EQ(a.SequenceNo(), 1);

  // A clone has no list until one is installed, and must not fail on that.
  auto clone = TVuvAccessor::CreateClone(&a);
  EXPECT_EQ(clone->Bookmarks(), nullptr);
  clone->SetAccess(kBookmarkSortNo, false);
  EXPECT_EQ(clone->First(), kEnd);
  EXPECT_EQ(clone->RecordCount(), 0);
  clone->RelationEmptied();
  EXPECT_EQ(clone->RecordNo(), -1);
}

TEST_P(AccessorNavigationTest, PushAndPopRestorePathKeyAndRange) {
  makeTable("Verem.tdbt", tree());
  fill(30, [](int i) { return 30 - i; });
  TVuvAccessor a(table_.get(), u"a");
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"5", u"20", u';'), 0);
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.MoveBy(3), 0);
  ASSERT_EQ(szam(a), 8);
  const std::int32_t rec = a.RecordNo();
  a.Push();
  a.SetAccess(kNativeSortNo, false);  // the reversal flag is not saved
  ASSERT_EQ(a.Last(), 0);
  EXPECT_NE(a.RecordNo(), rec);
  a.Pop();
  EXPECT_EQ(a.AccessType(), tatIndex);
  EXPECT_EQ(a.CurrentIndexNo(), index(u"BySzam"));
  EXPECT_EQ(a.RecordNo(), rec);
  EXPECT_FALSE(a.RecBufUpdated());
  EXPECT_EQ(szam(a), 8);
  EXPECT_TRUE(a.HasRange());
  ASSERT_EQ(a.Next(), 0);  // the restored key goes on from here
  EXPECT_EQ(szam(a), 9);
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(szam(a), 20);
  ASSERT_EQ(a.First(), 0);  // the lower bound came back too
  EXPECT_EQ(szam(a), 5);

  // Saved positions nest: each restore brings back its own path, key and bounds.
  a.Push();
  a.SetAccess(kNativeSortNo, false);
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Next(), 0);
  const std::int32_t secondByRecord = a.RecordNo();
  ASSERT_EQ(a.First(), 0);
  const std::int32_t firstByRecord = a.RecordNo();
  a.Push();
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(szam(a), 29);
  a.Pop();
  EXPECT_EQ(a.AccessType(), tatRecordNo);
  EXPECT_EQ(a.RecordNo(), firstByRecord);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(a.RecordNo(), secondByRecord);
  a.Pop();
  EXPECT_EQ(a.AccessType(), tatIndex);
  EXPECT_EQ(szam(a), 5);
  EXPECT_TRUE(a.HasRange());
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 6);
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(szam(a), 20);

  // TakeOver copies the position and, beyond tomIgnore, the path and the bookmarks.
  TVuvAccessor b(table_.get(), u"b");
  a.Bookmarks()->Append(rec);
  b.TakeOver(&a, tomIgnore);
  EXPECT_EQ(b.RecordNo(), a.RecordNo());
  EXPECT_EQ(b.AccessType(), tatRecordNo);
  b.TakeOver(&a, tomCopy);
  EXPECT_EQ(b.AccessType(), tatIndex);
  EXPECT_EQ(b.Bookmarks()->Count(), 1);
  EXPECT_EQ(a.Bookmarks()->Count(), 1);
  ASSERT_EQ(b.Prior(), 0);
  EXPECT_EQ(szam(b), 19);
  b.TakeOver(&a, tomMove);
  EXPECT_EQ(b.Bookmarks()->Count(), 1);
  EXPECT_EQ(a.Bookmarks()->Count(), 0);
}

TEST_P(AccessorNavigationTest, APopRestoresKeyAndRangeFromTheSameIndexAndFromOthersOfOtherKeySizes) {
  // A restore while the index of the saved position is in force keeps the key buffers; one
  // from an index of another key size (text code, number) sizes them anew. Either way the
  // restored key and bounds are the saved ones, byte for byte as far as the walk reads them.
  makeTable("Visszaallit.tdbt", tree());
  fill(30, [](int i) { return 30 - i; });
  TVuvAccessor a(table_.get(), u"a");
  const TVuvIndexNo bySzam = index(u"BySzam"), byKod = index(u"ByKod");
  a.SetAccess(bySzam, false);
  ASSERT_EQ(a.SetRange(bySzam, u"5", u"20", u';'), 0);
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.MoveBy(3), 0);
  ASSERT_EQ(szam(a), 8);

  // The same index in force, with another position and other bounds.
  a.Push();
  ASSERT_EQ(a.SetRange(bySzam, u"10", u"12", u';'), 0);
  ASSERT_EQ(a.Last(), 0);
  ASSERT_EQ(szam(a), 12);
  a.Pop();
  EXPECT_EQ(a.CurrentIndexNo(), bySzam);
  EXPECT_EQ(szam(a), 8);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 9);
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(szam(a), 20);
  ASSERT_EQ(a.First(), 0);
  EXPECT_EQ(szam(a), 5);

  // The text index in force when the number index's position comes back, and the reverse.
  ASSERT_EQ(a.MoveBy(3), 0);
  a.Push();
  a.SetAccess(byKod, false);
  ASSERT_EQ(a.Last(), 0);
  ASSERT_EQ(kod(a), kodOf(30));
  a.Pop();
  EXPECT_EQ(a.CurrentIndexNo(), bySzam);
  EXPECT_EQ(szam(a), 8);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 9);
  ASSERT_EQ(a.Last(), 0);
  EXPECT_EQ(szam(a), 20);

  a.SetAccess(byKod, false);
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.MoveBy(9), 0);
  ASSERT_EQ(kod(a), kodOf(10));
  a.Push();
  a.SetAccess(bySzam, false);
  ASSERT_EQ(a.SetRange(bySzam, u"1", u"3", u';'), 0);
  ASSERT_EQ(a.First(), 0);
  a.Pop();
  EXPECT_EQ(a.CurrentIndexNo(), byKod);
  EXPECT_EQ(kod(a), kodOf(10));
  EXPECT_FALSE(a.HasRange());
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(kod(a), kodOf(11));
  ASSERT_EQ(a.Prior(), 0);
  ASSERT_EQ(a.Prior(), 0);
  EXPECT_EQ(kod(a), kodOf(9));
}

TEST_P(AccessorNavigationTest, OwnDeletionsMoveTheAccessorsOnTheTable) {
  makeTable("Torles.tdbt", tree());
  const auto nos = fill(6, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a"), onLast(table_.get(), u"last"), byIndex(table_.get(), u"ix");
  std::vector<std::pair<std::int32_t, std::int32_t>> events;
  a.OnRecordDeleted = [&](TVuvAccessor*, std::int32_t D, std::int32_t M) { events.emplace_back(D, M); };
  byIndex.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.GotoRecord(nos[1]), 0);
  ASSERT_EQ(onLast.GotoRecord(nos[5]), 0);
  ASSERT_EQ(byIndex.GotoRecord(nos[1]), 0);
  a.Bookmarks()->Append(nos[5]);
  ASSERT_EQ(a.DeleteRecord(), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, nos[1]);
  if (!tree()) {
    // The heap fills the gap with its last record: the number now holds record 6.
    EXPECT_EQ(events[0].second, nos[5]);
    EXPECT_EQ(a.RecordNo(), nos[1]);
    EXPECT_EQ(szam(a), 60);
    EXPECT_EQ(onLast.RecordNo(), nos[1]);
    EXPECT_EQ(a.Bookmarks()->GetItem(a.Bookmarks()->FindFirst()), nos[1]);
  } else {
    EXPECT_EQ(events[0].second, 0);
    EXPECT_EQ(a.RecordNo(), nos[2]);  // the following record
    EXPECT_EQ(szam(a), 30);
    EXPECT_EQ(onLast.RecordNo(), nos[5]);
  }
  // On the index the accessor stands on the next key.
  EXPECT_EQ(szam(byIndex), 30);
  ASSERT_EQ(byIndex.Prior(), 0);
  EXPECT_EQ(szam(byIndex), 10);

  // Deleting the last record in record order: the accessor goes to the new last one.
  ASSERT_EQ(a.Last(), 0);
  const std::int32_t before = a.RecordNo();
  ASSERT_EQ(a.DeleteRecord(), 0);
  EXPECT_GT(a.RecordNo(), 0);
  EXPECT_NE(a.RecordNo(), before);
  EXPECT_TRUE(a.IsValidRecord());

  // Emptying the table: BoT, bookmarks gone.
  bool emptied = false;
  a.OnRelationEmptied = [&]() { emptied = true; };
  EXPECT_GE(table_->ClearDat(), 0);
  EXPECT_TRUE(emptied);
  EXPECT_EQ(a.RecordNo(), -1);
  EXPECT_EQ(a.Bookmarks()->Count(), 0);
}

TEST_P(AccessorNavigationTest, IndexRemovalFallsBackToRecordOrderWithItsKeySize) {
  makeTable("Indexek.tdbt", tree());
  fill(20, [](int i) { return i; });
  ASSERT_GE(table_->CreateIndex(u"ByNev", u"Nev", false, 0, nullptr), 0);
  const TVuvIndexNo nev = index(u"ByNev"), szamIx = index(u"BySzam");
  ASSERT_GT(nev, szamIx);
  TVuvAccessor onSzam(table_.get(), u"a"), onNev(table_.get(), u"b");
  onSzam.SetAccess(szamIx, false);
  onNev.SetAccess(nev, false);
  ASSERT_EQ(onSzam.First(), 0);
  bool allowed = true;
  onSzam.CanRemoveIndex(szamIx, allowed);
  EXPECT_FALSE(allowed);
  EXPECT_EQ(table_->DeleteIndex(szamIx), -116);  // in use
  // The relation tells its listeners; the one on the index falls back, the other renumbers.
  onSzam.IndexRemoved(szamIx);
  onNev.IndexRemoved(szamIx);
  EXPECT_EQ(onSzam.AccessType(), tatRecordNo);
  EXPECT_EQ(onSzam.IndexInfoSize(), table_->GetNativeSortDef() ? std::max(table_->GetNativeSortDef()->Size(), 4) : 4);
  EXPECT_EQ(walk(onSzam).size(), 20u);
  EXPECT_EQ(onNev.CurrentIndexNo(), nev - 1);
}

TEST_P(AccessorNavigationTest, DeletesTakeEveryIndexItemOfTheStoredRecord) {
  // A record the accessor deletes without having read it is read straight into the buffer the
  // table deletes from; one read before is copied there. Either way each index loses exactly
  // the record's items, and records moved into freed numbers keep theirs.
  for (const bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst);
    makeTable(readFirst ? "Olvasott.tdbt" : "Olvasatlan.tdbt", tree());
    const auto nos = fill(40, [](int i) { return (i * 13) % 40; });
    TVuvAccessor a(table_.get(), u"a");
    std::vector<std::int32_t> kept;
    // Every third record, highest number first (a heap then moves only records that stay).
    for (int i = 40; i >= 1; --i) {
      if (i % 3 != 0) {
        kept.push_back((i * 13) % 40);
        continue;
      }
      ASSERT_EQ(a.GotoRecord(nos[static_cast<std::size_t>(i - 1)]), 0);
      if (readFirst) {
        ASSERT_EQ(szam(a), (i * 13) % 40);
      }
      ASSERT_EQ(a.DeleteRecord(), 0) << rtl::toUtf8(services_.LastErrorMsg());
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(table_->RecordCount(), static_cast<std::int32_t>(kept.size()));
    a.SetAccess(kNativeSortNo, false);
    std::vector<std::int32_t> byRecord = walk(a);
    std::sort(byRecord.begin(), byRecord.end());
    EXPECT_EQ(byRecord, kept);
    a.SetAccess(index(u"BySzam"), false);
    EXPECT_EQ(walk(a), kept);
    // The code index holds one item per kept record, each leading to the record of its code
    // (record i has code kodOf(i) and number i * 13 % 40, one i per number).
    std::vector<int> iOf(40);
    for (int i = 1; i <= 40; ++i) iOf[static_cast<std::size_t>((i * 13) % 40)] = i;
    a.SetAccess(index(u"ByKod"), false);
    std::vector<std::int32_t> byCode;
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
      byCode.push_back(szam(a));
      EXPECT_EQ(kod(a), kodOf(iOf[static_cast<std::size_t>(byCode.back())]));
    }
    std::sort(byCode.begin(), byCode.end());
    EXPECT_EQ(byCode, kept);
  }
}

TEST_P(AccessorNavigationTest, EveryTreeRecordIsReachableByItsNumber) {
  makeTable("Szamok.tdbt", tree());
  const auto nos = fill(12, [](int i) { return i; });
  // Deleting the first records leaves a tree table's numbers (its ids) above its count.
  for (int i = 0; i < 8; ++i) {
    TVuvAccessor d(table_.get(), u"d");
    ASSERT_EQ(d.First(), 0);
    ASSERT_EQ(d.DeleteRecord(), 0);
  }
  ASSERT_EQ(table_->RecordCount(), 4);
  TVuvAccessor a(table_.get(), u"a");
  std::vector<std::int32_t> seen;
  for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
    seen.push_back(a.RecordNo());
    EXPECT_TRUE(a.IsValidRecord());
  }
  ASSERT_EQ(seen.size(), 4u);
  const std::int32_t lastNo = seen.back();
  ASSERT_EQ(a.GotoRecord(lastNo), 0);
  EXPECT_EQ(a.MoveBy(0), 0);
  EXPECT_EQ(a.RecordNo(), lastNo);
  ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  ASSERT_EQ(a.SetAsStringA(kNev, "Utolso", false), 0);
  ASSERT_EQ(a.Post(), 0) << rtl::toUtf8(services_.LastErrorMsg());
  AnsiString nev;
  ASSERT_EQ(a.GotoRecord(lastNo), 0);
  a.GetAsString(kNev, nev);
  EXPECT_EQ(nev, "Utolso");
  if (tree()) {
    EXPECT_GT(lastNo, table_->RecordCount());
    EXPECT_EQ(a.GotoRecord(nos[0]), kEnd);  // a deleted id is no record
  }
}

TEST_P(AccessorNavigationTest, CommonRecordsAndLentBuffers) {
  makeTable("Kozos.tdbt", tree());
  const auto nos = fill(10, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a"), b(table_.get(), u"b");
  a.SetFilter(condition(u"Szam >= 4"));
  b.SetFilter(condition(u"Szam <= 6"));
  b.SetAccess(index(u"BySzam"), true);  // 10, 9, ... : the first common record is 6
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);
  EXPECT_TRUE(a.FindFirstCommonRecord(&b, false));
  EXPECT_EQ(a.RecordNo(), nos[0]);  // not moved
  EXPECT_TRUE(a.FindFirstCommonRecord(&b, true));
  EXPECT_EQ(szam(a), 6);
  b.SetFilter(condition(u"Szam > 100"));
  EXPECT_FALSE(a.FindFirstCommonRecord(&b, true));
  EXPECT_EQ(szam(a), 6);

  // A lent buffer is read as the current record; given back, the record is read again.
  std::vector<std::uint8_t> lent(static_cast<std::size_t>(table_->RecordSize()), 0);
  table_->SetInt32(lent.data(), kSzam, 99, false);
  std::uint8_t* own = a.SwitchRecBuffer(lent.data());
  EXPECT_EQ(szam(a), 99);
  a.UnswitchRecBuffer(own);
  EXPECT_EQ(szam(a), 6);
}

// A search by key that finds nothing leaves the accessor where it stood, its key included: the
// next step on the index goes on from there. A search that finds its key moves there.
TEST_P(AccessorNavigationTest, ASearchByKeyThatFindsNothingKeepsThePositionOnTheIndex) {
  makeTable("Kereses.tdbt", tree());
  fill(20, [](int i) { return i * 10; });
  TVuvAccessor a(table_.get(), u"a");
  const TVuvIndexNo bySzam = index(u"BySzam");
  a.SetAccess(bySzam, false);
  ASSERT_EQ(a.First(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(a.Next(), 0);
  ASSERT_EQ(szam(a), 50);
  const std::int32_t standing = a.RecordNo();

  std::vector<std::uint8_t> rec(static_cast<std::size_t>(table_->RecordSize()));
  std::vector<std::uint8_t> key(sizeof(TVuvLongIndexInfo));
  auto* info = reinterpret_cast<PVuvLongIndexInfo>(key.data());
  const TVuvSortDef* def = table_->GetIndexFile(bySzam)->IndexDef();
  const auto search = [&](std::int32_t Szam, bool& Exact) {
    ASSERT_EQ(table_->InitRecord(rec.data(), false), 0);
    table_->SetInt32(rec.data(), kSzam, Szam, false);
    ASSERT_GE(table_->CalcIndexInfo(rec.data(), def, 0, info), 0);
    Exact = true;
    a.LocateRecord2(bySzam, info, 1, Exact);
  };
  bool exact = false;
  for (std::int32_t missing : {55, 1000, -5}) {
    SCOPED_TRACE(missing);
    ASSERT_NO_FATAL_FAILURE(search(missing, exact));
    EXPECT_EQ(a.RecordNo(), standing);
    EXPECT_EQ(szam(a), 50);
  }
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 60);
  ASSERT_EQ(a.Prior(), 0);
  ASSERT_EQ(a.Prior(), 0);
  EXPECT_EQ(szam(a), 40);

  ASSERT_NO_FATAL_FAILURE(search(130, exact));
  EXPECT_TRUE(exact);
  EXPECT_EQ(szam(a), 130);
  ASSERT_EQ(a.Next(), 0);
  EXPECT_EQ(szam(a), 140);
}

// Key-only reading through an index over the number: a record reached on the index path
// shows the number its index entry holds and no record is read (the code stays what the
// buffer held); a jump to a record reads it whole; an index over a text is refused; turned
// off, every step reads its record again.
TEST_P(AccessorNavigationTest, KeyOnlyReadingTakesTheIndexColumnsFromTheEntries) {
  makeTable("Kulcs.tdbt", tree());
  const auto nos = fill(20, [](int i) { return (i * 7) % 20; });
  TVuvAccessor a(table_.get(), u"a");
  EXPECT_FALSE(a.SetKeyOnlyReading(index(u"ByKod")));
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_TRUE(a.SetKeyOnlyReading(index(u"BySzam")));
  ASSERT_EQ(a.GotoRecord(nos[0]), 0);
  ASSERT_EQ(kod(a), kodOf(1));
  std::vector<std::int32_t> numbers;
  std::vector<std::string> codes;
  for (std::int16_t r = a.Next(); r == 0; r = a.Next()) {
    numbers.push_back(szam(a));
    codes.push_back(kod(a));
  }
  std::vector<std::int32_t> after;
  for (int i = (1 * 7) % 20 + 1; i < 20; ++i) after.push_back(i);
  EXPECT_EQ(numbers, after);
  EXPECT_EQ(codes, std::vector<std::string>(after.size(), kodOf(1)));

  ASSERT_EQ(a.GotoRecord(nos[5]), 0);
  EXPECT_EQ(kod(a), kodOf(6));
  EXPECT_EQ(szam(a), (6 * 7) % 20);

  ASSERT_TRUE(a.SetKeyOnlyReading(TVuvAccessor::kNoIndex));
  a.ToBoT();
  for (std::int16_t r = a.Next(); r == 0; r = a.Next()) {
    const int i = static_cast<int>(std::find(nos.begin(), nos.end(), a.RecordNo()) - nos.begin()) + 1;
    EXPECT_EQ(kod(a), kodOf(i));
    EXPECT_EQ(szam(a), (i * 7) % 20);
  }
}

// A ranged walk under a held lock reads the index ahead in runs and checks the upper bound
// once per run and bound: it meets exactly the keys of the range, for bounds inside a run, at
// its last item and beyond it, with equal keys straddling runs, walking forward and back. One
// cursor goes through every case, so a seek of a later case lands in a run an earlier case read
// under another bound: its items must be checked against the new bound.
TEST_P(AccessorNavigationTest, RangedIndexWalksMeetExactlyTheKeysOfTheRange) {
  makeTable("Futamok.tdbt", tree());
  // Every number 0..79 five times, in a scattered record order: equal keys lie in runs of five.
  std::vector<std::int32_t> values;
  fill(400, [&values](int i) {
    values.push_back(((i * 37) % 400) / 5);
    return values.back();
  });
  std::sort(values.begin(), values.end());
  const auto expected = [&values](std::int32_t Lo, std::int32_t Hi) {
    std::vector<std::int32_t> v;
    for (const std::int32_t x : values)
      if (x >= Lo && x <= Hi) v.push_back(x);
    return v;
  };
  const TVuvIndexNo bySzam = index(u"BySzam");
  TVuvAccessor a(table_.get(), u"a");
  a.SetAccess(bySzam, false);
  ASSERT_EQ(table_->BeginRead(true), 0);
  std::size_t cases = 0;
  for (const std::int32_t lo : {0, 3, 12, 13, 40, 2, 0}) {
    for (std::int32_t hi = lo; hi <= lo + 30; ++hi) {
      SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
      ASSERT_EQ(a.SetRange(bySzam, rtl::fromUtf8(std::to_string(lo)), rtl::fromUtf8(std::to_string(hi)), u';'), 0);
      const std::vector<std::int32_t> want = expected(lo, hi);
      std::vector<std::int32_t> got;
      for (std::int16_t r = a.First(); r == 0; r = a.Next()) got.push_back(szam(a));
      EXPECT_EQ(got, want);
      EXPECT_EQ(walk(a, false), std::vector<std::int32_t>(want.rbegin(), want.rend()));
      // A fresh cursor over the same range (its first run read under this bound) agrees.
      TVuvAccessor f(table_.get(), u"f");
      f.SetAccess(bySzam, false);
      ASSERT_EQ(f.SetRange(bySzam, rtl::fromUtf8(std::to_string(lo)), rtl::fromUtf8(std::to_string(hi)), u';'), 0);
      EXPECT_EQ(walk(f), want);
      ++cases;
    }
  }
  // Narrowing the bound while standing inside a run: the steps after it end at the new bound.
  ASSERT_EQ(a.SetRange(bySzam, u"0", u"60", u';'), 0);
  ASSERT_EQ(a.First(), 0);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(a.Next(), 0);
  const std::int32_t standing = szam(a);
  ASSERT_EQ(a.SetRange(bySzam, u"0", rtl::fromUtf8(std::to_string(standing + 1)), u';'), 0);
  std::vector<std::int32_t> rest;
  for (std::int16_t r = a.Next(); r == 0; r = a.Next()) rest.push_back(szam(a));
  table_->EndRead();
  EXPECT_EQ(cases, 7u * 31u);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), standing + 1);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), standing + 1), 5);
}

// A step forward in record order stands where the general step stands, in every way of walking
// record order: plain, reversed, filtered, bounded, with a record being edited or appended; the
// record a walk's reader reads is the one the general read gives. Every walk is bounded, so
// that a wrong step fails instead of walking on.
TEST_P(AccessorNavigationTest, AStepForwardInRecordOrderStandsWhereTheGeneralStepDoes) {
  makeTable("Lepes.tdbt", tree());
  constexpr int kCount = 30;
  const auto nos = fill(kCount, [](int i) { return i * 3; });
  const auto record = static_cast<std::size_t>(table_->RecordSize());
  // No key in record order here (a sorted result has one: its walk is checked with results).
  const TVuvSortDef* native = table_->GetNativeSortDef();
  EXPECT_TRUE(native == nullptr || native->LevelCount < 1);
  struct Case {
    const char* Name;
    bool Reverse;
    const char16_t* Filter;   // nullptr: none
    int LowerAt, UpperAt;     // range bounds as positions in nos, -1: none
    int EditAt;               // the record being edited during the walk, -1: none
    bool Appending;           // a record being appended during the walk
  };
  const Case cases[] = {
      {"plain", false, nullptr, -1, -1, -1, false},
      {"reversed", true, nullptr, -1, -1, -1, false},
      {"filtered", false, u"Szam <> 30", -1, -1, -1, false},
      {"bounded", false, nullptr, 4, 17, -1, false},
      {"above only", false, nullptr, -1, 11, -1, false},
      {"editing", false, nullptr, -1, -1, 6, false},
      {"editing the last", false, nullptr, -1, -1, kCount - 1, false},
      {"appending", false, nullptr, -1, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The records the walk must meet, in its order, from the table's own numbering.
    std::vector<int> expected;
    for (int k = 0; k < kCount; ++k) {
      if (c.Filter != nullptr && (k + 1) * 3 == 30) continue;  // a record mid-walk left out
      if (c.LowerAt >= 0 && k < c.LowerAt) continue;
      if (c.UpperAt >= 0 && k > c.UpperAt) continue;
      expected.push_back(k);
    }
    if (c.Reverse) std::reverse(expected.begin(), expected.end());
    TVuvAccessor a(table_.get(), u"a");
    a.SetAccess(kNativeSortNo, c.Reverse);
    if (c.Filter != nullptr) a.SetFilter(condition(c.Filter));
    if (c.LowerAt >= 0 || c.UpperAt >= 0) {
      const auto bound = [&](int At) { return At < 0 ? String() : rtl::fromUtf8(std::to_string(nos[static_cast<std::size_t>(At)])); };
      ASSERT_EQ(a.SetRange(-1, bound(c.LowerAt), bound(c.UpperAt), u';'), 0);
    }
    if (c.EditAt >= 0) {
      ASSERT_EQ(a.GotoRecord(nos[static_cast<std::size_t>(c.EditAt)]), 0);
      ASSERT_EQ(a.Edit(), 0) << rtl::toUtf8(services_.LastErrorMsg());
      ASSERT_EQ(a.SetAsStringA(kNev, "szerkesztett", false), 0);
    }
    if (c.Appending) {
      ASSERT_EQ(a.Append(), 0) << rtl::toUtf8(services_.LastErrorMsg());
    }
    std::size_t step = 0;
    std::int16_t r = a.First();
    for (; r == 0 && step < expected.size() + 1; r = a.Next(), ++step) {
      ASSERT_LT(step, expected.size()) << "stepped past the last record";
      const int k = expected[step];
      ASSERT_EQ(a.RecordNo(), nos[static_cast<std::size_t>(k)]) << "step " << step;
      EXPECT_EQ(a.SequenceNo(), static_cast<std::int32_t>(step) + 1) << "step " << step;
      TVuvAccessor b(table_.get(), u"b");
      ASSERT_EQ(b.GotoRecord(a.RecordNo()), 0);
      // The record as a walk's reader reads it equals the one read after positioning there
      // (the edited one is the edit's copy).
      if (k != c.EditAt) {
        EXPECT_EQ(std::memcmp(a.RecordPtrExc(), b.RecordPtr(), record), 0) << "step " << step;
      }
      EXPECT_EQ(szam(a), (k + 1) * 3) << "step " << step;
      AnsiString nev;
      a.GetAsString(kNev, nev);
      EXPECT_EQ(nev, k == c.EditAt ? "szerkesztett" : "Nev " + std::to_string(k + 1)) << "step " << step;
    }
    EXPECT_EQ(r, kEnd);
    EXPECT_EQ(step, expected.size());
    // At the end the accessor stays on the last record, unless it appends one: it then stands
    // on the new one.
    EXPECT_EQ(a.RecordNo(), c.Appending ? 0 : nos[static_cast<std::size_t>(expected.back())]);
    EXPECT_EQ(a.Next(), kEnd);
    if (c.EditAt >= 0 || c.Appending) a.Cancel();
  }
  // On an index path that reads from its entries a walk's reader gets the record as the
  // general read makes it: the index's columns from the entry, the others as they were.
  TVuvAccessor a(table_.get(), u"a"), b(table_.get(), u"b");
  for (TVuvAccessor* x : {&a, &b}) {
    x->SetAccess(index(u"BySzam"), false);
    ASSERT_TRUE(x->SetKeyOnlyReading(index(u"BySzam")));
    ASSERT_EQ(x->GotoRecord(nos[0]), 0);
  }
  ASSERT_EQ(std::memcmp(a.RecordPtrExc(), b.RecordPtr(), record), 0);
  int steps = 0;
  for (std::int16_t r = a.Next(); r == 0 && steps < kCount; r = a.Next(), ++steps) {
    ASSERT_EQ(b.Next(), 0);
    ASSERT_EQ(a.RecordNo(), b.RecordNo());
    EXPECT_EQ(std::memcmp(a.RecordPtrExc(), b.RecordPtr(), record), 0) << "step " << steps;
    EXPECT_EQ(kod(a), kodOf(1)) << "step " << steps;
  }
  EXPECT_EQ(steps, kCount - 1);
}

INSTANTIATE_TEST_SUITE_P(HeapAndTree, AccessorNavigationTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Tree" : "Heap"; });

// Accessors take the record and key buffers of accessors that went before them on their
// thread: a new one starts as an accessor made on a thread where none went (an empty record,
// the whole table on every path), whatever the earlier ones read, ranged or changed.
class AccessorBuffersTest : public AccessorFixture {};

TEST_F(AccessorBuffersTest, AnAccessorAfterOthersStartsAsOneMadeWhereNoneWent) {
  makeTable("Puffer.tdbt", false);
  fill(30, [](int i) { return 100 - i; });
  const std::size_t size = static_cast<std::size_t>(table_->RecordSize());
  std::vector<std::uint8_t> fresh(size, 0xAA);
  std::thread([&] {
    TVuvAccessor a(table_.get(), u"fresh");
    a.GetRecord(fresh.data());
  }).join();
  std::vector<std::int32_t> all(30);
  std::iota(all.begin(), all.end(), 70);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int k = 0; k < 4; ++k) {
      TVuvAccessor used(table_.get(), u"used");
      used.SetAccess(index(u"BySzam"), false);
      ASSERT_EQ(used.SetRange(index(u"BySzam"), u"80", u"85", u';'), 0);
      EXPECT_EQ(walk(used).size(), 6u);
      ASSERT_EQ(used.Last(), 0);
      ASSERT_EQ(used.Edit(), 0);
      used.SetAsStringA(kNev, "valtozott", false);
      used.Cancel();
    }
    TVuvAccessor next(table_.get(), u"next");
    std::vector<std::uint8_t> record(size, 0x55);
    next.GetRecord(record.data());
    EXPECT_EQ(record, fresh);
    next.SetAccess(index(u"BySzam"), false);
    EXPECT_EQ(walk(next), all);
    ASSERT_EQ(next.SetRange(index(u"BySzam"), u"71", u"72", u';'), 0);
    EXPECT_EQ(walk(next), (std::vector<std::int32_t>{71, 72}));
  }
}

// The tag and the bookmark list of an accessor that went serve a later one on the thread: the
// later accessor has its own tag and an empty list, whatever the earlier one was called or held.
TEST_F(AccessorBuffersTest, AnAccessorAfterOthersHasItsOwnTagAndAnEmptyBookmarkList) {
  makeTable("Cimke.tdbt", false);
  const auto nos = fill(10, [](int i) { return i; });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      TVuvAccessor listed(table_.get(), u"An accessor whose list was filled");
      for (std::int32_t no : nos) listed.Bookmarks()->Append(no);
      listed.SetAccess(kBookmarkSortNo, false);
      EXPECT_EQ(walk(listed).size(), nos.size());
      TVuvAccessor idle(table_.get(), u"An accessor that listed nothing");
      TVuvAccessor brief(table_.get(), u"b");
    }
    const String tag = round == 1 ? String(u"n") : String(u"The accessor made after them, round ") + char16_t(u'0' + round);
    TVuvAccessor next(table_.get(), tag);
    EXPECT_EQ(next.GetTag(), tag);
    ASSERT_NE(next.Bookmarks(), nullptr);
    EXPECT_EQ(next.Bookmarks()->Count(), 0);
    EXPECT_EQ(next.Bookmarks()->Size(), 0);
    next.SetAccess(kBookmarkSortNo, false);
    EXPECT_EQ(next.First(), kEnd);
    next.Bookmarks()->Append(nos[3]);
    EXPECT_EQ(walk(next), (std::vector<std::int32_t>{4}));
  }
}

// Counting under a filter stops at 10,000 records: -1 from there on, the count below.
class AccessorCountLimitTest : public AccessorFixture {};

TEST_F(AccessorCountLimitTest, FilteredCountOnlyBelowTenThousandRecords) {
  makeTable("Sok.tdbt", false);
  const auto nos = fill(10000, [](int i) { return i; });
  TVuvAccessor a(table_.get(), u"a");
  a.SetFilter(condition(u"Szam > 20000"));
  EXPECT_EQ(a.RecordCount(), -1);
  a.SetFilter(nullptr);
  a.SetAccess(index(u"BySzam"), false);
  ASSERT_EQ(a.SetRange(index(u"BySzam"), u"10", u"20", u';'), 0);
  EXPECT_EQ(a.RecordCount(), -1);  // an index range is not counted either
  EXPECT_EQ(walk(a).size(), 11u);
  a.SetAccess(kNativeSortNo, false);
  ASSERT_EQ(a.GotoRecord(nos.back()), 0);
  ASSERT_EQ(a.DeleteRecord(), 0);
  a.SetFilter(condition(u"Szam > 20000"));
  EXPECT_EQ(a.RecordCount(), 0);
  a.SetFilter(condition(u"Szam > 9990"));
  EXPECT_EQ(a.RecordCount(), 9);
  EXPECT_EQ(a.First(), 0);
  EXPECT_EQ(szam(a), 9991);
}

}  // namespace
