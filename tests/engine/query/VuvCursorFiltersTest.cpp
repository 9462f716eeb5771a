// The table cursor's filters, marks and user ranges in one process: static and incremental
// filters, activation and deactivation, marking by condition, posted records following the
// lists, deleting marked records and ranges on the current index.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "engine/query/QueryLanguages.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/VuvStatement.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/tables/VuvAccessor.h"
#include "tests/engine/query/CursorFixture.h"

using namespace cursortest;

namespace {

using Codes = std::vector<std::string>;

class CursorFilters : public CursorFixture {
 protected:
  // K1..K<Count> with the numbers of Szam (record i has Szam[i - 1]).
  TVuvCursor& filled(const std::vector<int>& Szam, bool Tree = false) {
    idx_ = makeTable(u"Irat", Tree);
    TVuvCursor& c = open(idx_);
    for (std::size_t i = 0; i < Szam.size(); ++i)
      EXPECT_EQ(add(c, "K" + std::to_string(i + 1), "N" + std::to_string(Szam[i] % 3), Szam[i]), 0) << lastError();
    return c;
  }
  std::vector<std::int32_t> marks(TVuvCursor& C) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(C.GetCountMarks()));
    EXPECT_EQ(C.GetMarks(out.data()), static_cast<std::int32_t>(out.size()));
    return out;
  }
  TVuvRltnIdx idx_ = 0;
};

}  // namespace

TEST_F(CursorFilters, AStaticFilterListsItsRecordsInIndexOrderOrByRecordNumber) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10, 25});
  // Prepared in the background: the marks hold the records, the cursor still shows all.
  c.SetUserFilter(szamAtLeast(idx_, 20), TVuvCursor::kOpReplace, true);
  EXPECT_EQ(c.UserFilterKind(), tfkStatic);
  EXPECT_EQ(marks(c), (std::vector<std::int32_t>{1, 3, 4, 6}));
  EXPECT_EQ(walk(c).size(), 6u);
  EXPECT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(c.GetCountMarks(), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4", "K6"}));
  EXPECT_EQ(walkBack(c), (Codes{"K6", "K4", "K3", "K1"}));
  // The same filter on a cursor ordered by the number lists them in that order.
  TVuvCursor& sorted = open(idx_);
  ASSERT_EQ(sorted.SetIndex(u"BySzam", false), 0);
  sorted.SetUserFilter(szamAtLeast(idx_, 20), TVuvCursor::kOpReplace, false);
  EXPECT_EQ(sorted.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(sorted), (Codes{"K3", "K6", "K1", "K4"}));
  ASSERT_EQ(sorted.SetIndex(u"BySzam", true), 0);
  EXPECT_EQ(walk(sorted), (Codes{"K4", "K1", "K6", "K3"}));
}

TEST_F(CursorFilters, PostedRecordsFollowTheActiveStaticFilter) {
  TVuvCursor& c = filled({10, 30, 20, 5});
  ASSERT_EQ(c.SetIndex(u"BySzam", false), 0);
  c.SetUserFilter(szamAtLeast(idx_, 10), TVuvCursor::kOpReplace, false);
  ASSERT_EQ(walk(c), (Codes{"K1", "K3", "K2"}));
  // A new record that meets the filter stands at its place in the order.
  ASSERT_EQ(add(c, "K5", "x", 25), 0);
  EXPECT_EQ(kod(c), "K5");
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K5", "K2"}));
  // An edited record that no longer meets it leaves the list; the cursor goes to the record
  // that followed it.
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(c.MoveBy(1), 0);
  ASSERT_EQ(kod(c), "K3");
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, u"Szam", "1"), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  EXPECT_EQ(kod(c), "K5");
  EXPECT_EQ(walk(c), (Codes{"K1", "K5", "K2"}));
  // An edited record that still meets it moves to its new place.
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, u"Szam", "99"), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  EXPECT_EQ(walk(c), (Codes{"K5", "K2", "K1"}));
  // A new record that does not meet it is not listed.
  ASSERT_EQ(add(c, "K6", "x", 2), 0);
  EXPECT_EQ(walk(c), (Codes{"K5", "K2", "K1"}));
}

TEST_F(CursorFilters, MarksBecomeTheFilterAndDeactivationMakesThemTheMarksAgain) {
  TVuvCursor& c = filled({1, 2, 3, 4, 5});
  c.AddMark(4);
  c.AddMark(2);
  c.AddMark(4);  // once only
  EXPECT_EQ(c.GetCountMarks(), 2);
  EXPECT_EQ(c.UserFilterKind(), tfkBookmarks);
  EXPECT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(c.ActiveFilterKind(), tfkBookmarks);
  EXPECT_EQ(walk(c), (Codes{"K4", "K2"}));
  EXPECT_EQ(c.GetCountMarks(), 0);
  c.DeactivateFilter();
  EXPECT_EQ(c.ActiveFilterKind(), tfkNone);
  EXPECT_EQ(c.UserFilterKind(), tfkBookmarks);
  EXPECT_EQ(marks(c), (std::vector<std::int32_t>{4, 2}));
  EXPECT_EQ(walk(c).size(), 5u);
  // And the two alternate.
  EXPECT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K4", "K2"}));
  // Nothing prepared: activation removes the filter in force.
  EXPECT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c).size(), 5u);
}

TEST_F(CursorFilters, MarkingByConditionAddsKeepsAndRemoves) {
  TVuvCursor& c = filled({1, 2, 3, 4, 5, 6, 7, 8});
  auto between = [&](int Lo, int Hi) {
    return where(idx_, [Lo, Hi](TVuvRelation& R, const std::uint8_t* B) {
      return szamOf(R, B) >= Lo && szamOf(R, B) <= Hi;
    });
  };
  c.SetUserFilter(between(3, 6), TVuvCursor::kOpAddVisibleMatches, true);
  c.SetUserFilter(between(5, 8), TVuvCursor::kOpAddVisibleMatches, true);  // 5 and 6 once each
  std::vector<std::int32_t> m = marks(c);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8}));
  c.SetUserFilter(between(2, 5), TVuvCursor::kOpKeepMatches, true);
  m = marks(c);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{3, 4, 5}));
  c.SetUserFilter(between(4, 4), TVuvCursor::kOpRemoveMatches, true);
  m = marks(c);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{3, 5}));
  // Without the background the condition is dropped and nothing changes.
  c.SetUserFilter(between(1, 8), TVuvCursor::kOpAddVisibleMatches, false);
  EXPECT_EQ(c.GetCountMarks(), 2);
  // Only records the cursor can see are added.
  c.SetUserFilter(szamAtLeast(idx_, 7), TVuvCursor::kOpIncremental, false);
  c.SetUserFilter(between(1, 8), TVuvCursor::kOpAddVisibleMatches, true);
  m = marks(c);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{3, 5, 7, 8}));
}

TEST_F(CursorFilters, GotoMarkMovesByTheSignOfDelta) {
  TVuvCursor& c = filled({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(c.GotoMark(1, true), flat::errRecordDoesNotExist);
  c.AddMark(2);
  c.AddMark(5);
  EXPECT_EQ(c.GotoMark(1, true), 1);
  EXPECT_EQ(c.GetRecordNo(), 2);
  EXPECT_EQ(c.GotoMark(1, false), 1);
  EXPECT_EQ(c.GetRecordNo(), 5);
  EXPECT_EQ(c.GotoMark(1, false), flat::errRecordDoesNotExist);
  EXPECT_EQ(c.GotoMark(-1, true), 1);
  EXPECT_EQ(c.GetRecordNo(), 5);
  EXPECT_EQ(c.GotoMark(-5, false), 1);
  EXPECT_EQ(c.GetRecordNo(), 2);
  ASSERT_EQ(c.SetRecordNo(5), 5);
  EXPECT_EQ(c.GotoMark(-1, false), 1);
  EXPECT_EQ(c.GetRecordNo(), 2);
}

TEST_F(CursorFilters, MarksOnlyExistingRecords) {
  TVuvCursor& c = filled({1, 2, 3});
  for (std::int32_t rec : {0, -1, 4, 100}) {
    try {
      c.AddMark(rec);
      ADD_FAILURE() << rec;
    } catch (const EVuvEngine& e) {
      EXPECT_EQ(e.Code(), engine::errRecordNotFound) << rec;
    }
  }
  EXPECT_EQ(c.GetCountMarks(), 0);
  EXPECT_EQ(c.ToggleMark(3), 0);
  EXPECT_TRUE(c.IsMarked(3));
  EXPECT_EQ(c.ToggleMark(3), 0);
  EXPECT_FALSE(c.IsMarked(3));
  c.AddMark(1);
  c.RemoveMark(1);
  EXPECT_FALSE(c.IsMarked(1));
  EXPECT_FALSE(c.IsMarked(0));
  c.AddMark(3);
  c.AddMark(1);
  EXPECT_EQ(c.SortMarks(u"Kod"), 0);
  EXPECT_EQ(marks(c), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(c.Unmark(), 0);
  EXPECT_EQ(c.GetCountMarks(), 0);
}

TEST_F(CursorFilters, DeleteMarkedRecordsDeletesEachMarkedRecordOnceAtAHeapTablesEnd) {
  // Deleting from a heap table moves its last record into the freed place: marks at the end
  // of the table follow the moved records under their new numbers.
  TVuvCursor& c = filled({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  for (std::int32_t rec : {2, 9, 10, 5, 1}) c.AddMark(rec);
  ASSERT_EQ(c.GetCountMarks(), 5);
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  c.SetOnChangeProc([&](std::int16_t, std::int16_t, std::int32_t Deleted, std::int32_t Moved) {
    calls.emplace_back(Deleted, Moved);
  });
  EXPECT_EQ(c.DeleteMarkedRecords(nullptr, false), 0) << lastError();
  EXPECT_EQ(c.GetCountMarks(), 0);
  EXPECT_EQ(calls.size(), 5u);
  Codes left = walk(c);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Codes{"K3", "K4", "K6", "K7", "K8"}));
}

TEST_F(CursorFilters, DeleteMarkedRecordsStopsWhenTheProgressFunctionSaysSo) {
  std::vector<int> numbers(250);
  for (int i = 0; i < 250; ++i) numbers[static_cast<std::size_t>(i)] = i;
  TVuvCursor& c = filled(numbers);
  c.SetUserFilter(szamAtLeast(idx_, 0), TVuvCursor::kOpAddVisibleMatches, true);
  ASSERT_EQ(c.GetCountMarks(), 250);
  std::vector<std::pair<std::int32_t, std::int32_t>> calls;
  const std::int16_t r = c.DeleteMarkedRecords(
      [&](std::int32_t Done, std::int32_t Total) -> std::int16_t {
        calls.emplace_back(Done, Total);
        return Done > 0 ? 1 : 0;
      },
      false);
  EXPECT_EQ(r, 0);
  // Every second record reports (250 / 100 = 2); the first report after the start stops.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 250}, {2, 250}}));
  EXPECT_EQ(c.GetRecordCount(), 248);
  EXPECT_EQ(c.GetCountMarks(), 248);
}

TEST_F(CursorFilters, MarksFollowDeletionsAndMovesOfOtherAccessors) {
  TVuvCursor& c = filled({1, 2, 3, 4});
  c.AddMark(4);
  c.AddMark(2);
  std::vector<std::tuple<std::int16_t, std::int16_t, std::int32_t, std::int32_t>> calls;
  c.SetOnChangeProc([&](std::int16_t S, std::int16_t T, std::int32_t Deleted, std::int32_t Moved) {
    calls.emplace_back(S, T, Deleted, Moved);
  });
  TVuvAccessor& other = *session_->Catalog()->GetAccessor(idx_);
  ASSERT_EQ(other.GotoRecord(1), 0);
  ASSERT_EQ(other.DeleteRecord(), 0);  // record 4 moves to number 1
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(handle_, c.TableHdl(), 1, 4));
  std::vector<std::int32_t> m = marks(c);
  std::sort(m.begin(), m.end());
  EXPECT_EQ(m, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(c.Dirty());
  ASSERT_EQ(c.SetRecordNo(1), 1);
  EXPECT_EQ(kod(c), "K4");
}

TEST_F(CursorFilters, UserRangesWorkOnTheCurrentIndexOnly) {
  TVuvCursor& c = filled({1, 2, 3, 4, 5, 6, 7, 8});  // names N0, N1, N2 by the number mod 3
  // A cursor that never had a range clears one and takes a new order without it.
  c.ClearUserRange();
  ASSERT_EQ(c.SetIndex(u"ByNevSzam", false), 0);
  EXPECT_EQ(walk(c).size(), 8u);
  ASSERT_EQ(c.SetIndex(u"", false), 0);
  std::vector<std::uint8_t> lower(static_cast<std::size_t>(c.GetRecordSize())), upper(lower.size());
  TVuvRelation& rel = *c.Relation();
  rel.InitRecord(lower.data(), false);
  rel.InitRecord(upper.data(), false);
  rel.SetAnsiString(lower.data(), kNev, "N1", false);
  rel.SetInt32(lower.data(), kSzam, 5, false);
  rel.SetAnsiString(upper.data(), kNev, "N2", false);
  rel.SetInt32(upper.data(), kSzam, 5, false);
  EXPECT_EQ(c.SetUserRange(lower.data(), upper.data(), 1, 1), flat::errInvalidAccess);  // record order
  ASSERT_EQ(c.SetIndex(u"ByNevSzam", false), 0);
  // One level of each bound counts: every N1 and N2 record, whatever its number.
  ASSERT_EQ(c.SetUserRange(lower.data(), upper.data(), 1, 1), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K4", "K7", "K2", "K5", "K8"}));
  // Both levels: from (N1, 5) to (N2, 5).
  ASSERT_EQ(c.SetUserRange(lower.data(), upper.data(), 0, 0), 0);
  EXPECT_EQ(walk(c), (Codes{"K7", "K2", "K5"}));
  c.ClearUserRange();
  EXPECT_EQ(walk(c).size(), 8u);
}

// ---- Mended behaviour ---------------------------------------------------------------------------------

TEST_F(CursorFilters, AnIncrementalFilterSurvivesANewOrder) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10});
  c.SetUserFilter(szamAtLeast(idx_, 20), TVuvCursor::kOpIncremental, false);
  EXPECT_EQ(c.ActiveFilterKind(), tfkIncremental);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4"}));
  ASSERT_EQ(c.SetIndex(u"BySzam", true), 0);
  EXPECT_EQ(walk(c), (Codes{"K4", "K1", "K3"}));
  ASSERT_EQ(c.SetIndex(u"", false), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4"}));
  // An active list of marks survives a new order too.
  c.DeactivateFilter();
  c.ClearMarks();
  c.AddMark(5);
  c.AddMark(2);
  ASSERT_EQ(c.ActivateFilter(), 0);
  ASSERT_EQ(c.SetIndex(u"ByKod", false), 0);
  EXPECT_EQ(walk(c), (Codes{"K2", "K5"}));
}

TEST_F(CursorFilters, AStaticFilterPutInForceAtOnceReplacesWhateverWasInForce) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10});
  // After no filter.
  c.SetUserFilter(szamBelow(idx_, 20), TVuvCursor::kOpReplace, false);
  EXPECT_EQ(walk(c), (Codes{"K2", "K5"}));
  // After an incremental filter: its condition no longer hides records.
  c.SetUserFilter(szamAtLeast(idx_, 20), TVuvCursor::kOpIncremental, false);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4"}));
  c.SetUserFilter(szamBelow(idx_, 20), TVuvCursor::kOpReplace, false);
  EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(c), (Codes{"K2", "K5"}));
  // An incremental filter after a static one shows the records of its own condition.
  c.SetUserFilter(szamAtLeast(idx_, 30), TVuvCursor::kOpIncremental, false);
  EXPECT_EQ(walk(c), (Codes{"K1", "K4"}));
}

TEST_F(CursorFilters, ModeBitsChooseThePrepareOptionsAndARefusedConditionChangesNothing) {
  TVuvCursor& c = filled({1, 2, 3});
  struct Case {
    std::int16_t mode;
    TVuvPrepareOptions options;
  } cases[] = {
      {1, 0},
      {1 | 16, 1u << tpoCaseInsensitive},
      {1 | 32, 1u << tpoUseJokers},
      {15 | 64, (1u << tpoLocalFormats) | (1u << tpoNativeJokers)},
  };
  for (const Case& k : cases) {
    auto cond = where(idx_, [](TVuvRelation&, const std::uint8_t*) { return true; });
    TestCondition* seen = cond.get();
    c.SetUserFilter(std::move(cond), k.mode, true);
    const TestCondition* kept = seen;  // now owned by the cursor
    EXPECT_EQ(kept->PreparedOptions, k.options) << k.mode;
  }
  c.SetUserFilter(szamAtLeast(idx_, 2), TVuvCursor::kOpReplace, false);
  ASSERT_EQ(walk(c), (Codes{"K2", "K3"}));
  auto refusing = std::make_unique<TestCondition>(
      c.Relation(), [](TVuvRelation&, const std::uint8_t*) { return false; }, true);
  EXPECT_THROW(c.SetUserFilter(std::move(refusing), TVuvCursor::kOpReplace, false), EVuvEngine);
  EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(c), (Codes{"K2", "K3"}));
}

TEST_F(CursorFilters, CloseDropsBothFilters) {
  TVuvCursor& c = filled({1, 2, 3});
  c.SetUserFilter(szamAtLeast(idx_, 2), TVuvCursor::kOpReplace, false);
  c.SetUserFilter(szamAtLeast(idx_, 3), TVuvCursor::kOpIncremental, true);
  EXPECT_EQ(c.Close(), 0);
  EXPECT_EQ(c.ActiveFilterKind(), tfkNone);
  EXPECT_EQ(c.UserFilterKind(), tfkNone);
  EXPECT_EQ(walk(c).size(), 3u);
}

// Static and incremental filters, with and without an order, give exactly the records a plain
// evaluation of the condition selects.
TEST_F(CursorFilters, RandomConditionsAgreeWithAPlainEvaluation) {
  std::mt19937 gen(20261213);
  std::uniform_int_distribution<int> value(0, 50);
  std::vector<int> numbers(300);
  for (int& n : numbers) n = value(gen);
  TVuvCursor& c = filled(numbers, true);
  TVuvCursor& sorted = open(idx_);
  ASSERT_EQ(sorted.SetIndex(u"BySzam", false), 0);
  for (int round = 0; round < 40; ++round) {
    const int lo = value(gen), hi = value(gen), mod = 2 + round % 5;
    auto pred = [lo, hi, mod](int s) { return (s >= lo && s <= hi) != (s % mod == 0); };
    auto make = [&]() {
      return where(idx_, [pred](TVuvRelation& R, const std::uint8_t* B) { return pred(szamOf(R, B)); });
    };
    std::vector<std::pair<int, std::string>> expected;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (pred(numbers[i])) expected.emplace_back(numbers[i], "K" + std::to_string(i + 1));
    Codes byRecord, byNumber;
    for (const auto& [n, k] : expected) byRecord.push_back(k);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& [n, k] : expected) byNumber.push_back(k);
    const std::int16_t mode = round % 2 ? TVuvCursor::kOpReplace : TVuvCursor::kOpIncremental;
    c.SetUserFilter(make(), mode, false);
    EXPECT_EQ(walk(c), byRecord) << round;
    sorted.SetUserFilter(make(), mode, true);
    ASSERT_EQ(sorted.ActivateFilter(), 0);
    EXPECT_EQ(walk(sorted), byNumber) << round;
  }
}

TEST_F(CursorFilters, LocateFindsTheFirstShownRecordThatMeetsTheCondition) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10});
  ASSERT_EQ(c.SetIndex(u"BySzam", false), 0);
  c.SetUserFilter(szamBelow(idx_, 35), TVuvCursor::kOpIncremental, false);
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(kod(c), "K2");
  // Mode 1 only answers; the cursor stays.
  EXPECT_EQ(c.Locate(szamAtLeast(idx_, 15), 1), 1);
  EXPECT_EQ(kod(c), "K2");
  // Mode 5 goes there: the first record that meets it in the order of the condition's own path
  // (record order here) and that the cursor shows.
  EXPECT_EQ(c.Locate(szamAtLeast(idx_, 15), 5), 1);
  EXPECT_EQ(kod(c), "K1");
  EXPECT_EQ(c.Locate(szamAtLeast(idx_, 15), 5), 1);
  EXPECT_EQ(kod(c), "K1");
  EXPECT_EQ(c.Locate(szamBelow(idx_, 15), 5), 1);
  EXPECT_EQ(kod(c), "K2");
  // Only K4 has 40, and the filter hides it.
  EXPECT_EQ(c.Locate(szamAtLeast(idx_, 35), 5), 0);
  EXPECT_EQ(kod(c), "K2");
  auto mode = std::make_unique<TestCondition>(c.Relation(), [](TVuvRelation&, const std::uint8_t*) { return true; });
  EXPECT_EQ(c.Locate(std::move(mode), 1 | 16 | 32 | 64), 1);
  // A condition that cannot be prepared: -44, the error recorded, the cursor where it was.
  auto bad = std::make_unique<TestCondition>(c.Relation(), [](TVuvRelation&, const std::uint8_t*) { return true; }, true);
  EXPECT_EQ(c.Locate(std::move(bad), 5), flat::errInvalidSearchCondition);
  EXPECT_EQ(services()->LastErrorCode(), engine::errExpressionSyntax);
  EXPECT_EQ(kod(c), "K2");
  // The catalog's accessor is left without a filter.
  EXPECT_FALSE(session_->Catalog()->GetAccessor(idx_)->IsFiltered());
}

TEST_F(CursorFilters, WordFiltersSelectTheRecordsOfTheTablesFullTextIndex) {
  {
    TVuvBaseTable d(services());
    d.SetFileName(u"Szotar.tdbt");
    d.SetLevel(6);
    ASSERT_EQ(d.AddColumn(u"Szo", 18, 60, 0, u"", u""), 0);
    ASSERT_EQ(d.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(d.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    ASSERT_GE(d.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0) << lastError();
    d.Close();
  }
  idx_ = makeTable();
  TVuvCursor& c = open(idx_);
  const char* names[] = {"alma dinnye", "szilva", "dinnye", "alma", "barack"};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(add(c, "K" + std::to_string(i + 1), names[i], 5 - i), 0);
  auto* table = dynamic_cast<TVuvBaseTable*>(c.Relation());
  ASSERT_EQ(table->CreateFullTextIndex(u"ft", u"Nev", u"Szotar", u"", nullptr), 0) << lastError();
  // Prepared: the marks hold the records with the word.
  c.SetWordFilter(u"dinnye", 0, true);
  EXPECT_EQ(c.UserFilterKind(), tfkStatic);
  EXPECT_EQ(c.GetCountMarks(), 2);
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3"}));
  // In force at once, in the cursor's order.
  ASSERT_EQ(c.SetIndex(u"BySzam", false), 0);
  c.SetWordFilter(u"alma", 0, false);
  EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(c), (Codes{"K4", "K1"}));
  // A condition and words together: the records that meet both.
  c.SetUserFilter(szamAtLeast(idx_, 3), TVuvCursor::kOpReplace, true);
  c.SetWordFilter(u"dinnye", 0, true);
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K3", "K1"}));
  // Words put in force at once keep the condition in force, and a condition the words.
  c.SetWordFilter(u"alma", 0, false);
  EXPECT_EQ(walk(c), (Codes{"K1"}));
  c.SetUserSqlFilter(u"Szam > 1", tesVudavIRA, TVuvCursor::kOpReplace, false);
  EXPECT_EQ(walk(c), (Codes{"K4", "K1"}));
}

// ---- Filter texts ---------------------------------------------------------------------------------------

namespace {

std::vector<std::int32_t> sorted(std::vector<std::int32_t> V) {
  std::sort(V.begin(), V.end());
  return V;
}

}  // namespace

TEST_F(CursorFilters, FilterTextsMakeStaticIncrementalAndMarkingFilters) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10, 25});
  c.SetUserSqlFilter(u"Szam >= 20", tesVudavIRA, TVuvCursor::kOpReplace, true);
  EXPECT_EQ(c.UserFilterKind(), tfkStatic);
  EXPECT_EQ(marks(c), (std::vector<std::int32_t>{1, 3, 4, 6}));
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4", "K6"}));
  c.SetUserSqlFilter(u"Szam < 20", tesVudavIRA, TVuvCursor::kOpIncremental, false);
  EXPECT_EQ(c.ActiveFilterKind(), tfkIncremental);
  EXPECT_EQ(walk(c), (Codes{"K2", "K5"}));
  // An incremental filter prepared in the background, then put in force and handed back.
  c.SetUserSqlFilter(u"Szam > 25 or Szam = 5", tesVudavIRA, TVuvCursor::kOpIncremental, true);
  EXPECT_EQ(c.UserFilterKind(), tfkIncremental);
  EXPECT_EQ(walk(c), (Codes{"K2", "K5"}));
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K2", "K4"}));
  c.DeactivateFilter();
  EXPECT_EQ(c.UserFilterKind(), tfkIncremental);
  EXPECT_EQ(walk(c).size(), 6u);
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K2", "K4"}));

  // In force at once on an ordered cursor: the records in index order.
  TVuvCursor& s = open(idx_);
  ASSERT_EQ(s.SetIndex(u"BySzam", false), 0);
  s.SetUserSqlFilter(u"Szam BETWEEN 20 AND 30", tesVudavIRA, TVuvCursor::kOpReplace, false);
  EXPECT_EQ(s.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(s), (Codes{"K3", "K6", "K1"}));

  // Marking: add, keep, remove.
  TVuvCursor& m = open(idx_);
  m.SetUserSqlFilter(u"Szam BETWEEN 10 AND 30", tesVudavIRA, TVuvCursor::kOpAddVisibleMatches, true);
  EXPECT_EQ(m.UserFilterKind(), tfkBookmarks);
  EXPECT_EQ(sorted(marks(m)), (std::vector<std::int32_t>{1, 3, 5, 6}));
  m.SetUserSqlFilter(u"Szam > 15", tesVudavIRA, TVuvCursor::kOpKeepMatches, true);
  EXPECT_EQ(sorted(marks(m)), (std::vector<std::int32_t>{1, 3, 6}));
  m.SetUserSqlFilter(u"Kod = 'K3'", tesVudavIRA, TVuvCursor::kOpRemoveMatches, true);
  EXPECT_EQ(sorted(marks(m)), (std::vector<std::int32_t>{1, 6}));
  // Marking after an incremental user filter starts from every record that meets the new
  // condition.
  m.SetUserSqlFilter(u"Szam < 25", tesVudavIRA, TVuvCursor::kOpIncremental, true);
  m.SetUserSqlFilter(u"Szam > 5", tesVudavIRA, TVuvCursor::kOpKeepMatches, true);
  EXPECT_EQ(m.UserFilterKind(), tfkBookmarks);
  EXPECT_EQ(sorted(marks(m)), (std::vector<std::int32_t>{1, 3, 4, 5, 6}));

  // Bit 32: a text compared with "=" that ends in "*" is a pattern.
  TVuvCursor& j = open(idx_);
  j.SetUserSqlFilter(u"Kod = 'K*'", tesVudavIRA, TVuvCursor::kOpReplace, true);
  EXPECT_EQ(j.GetCountMarks(), 0);
  j.SetUserSqlFilter(u"Kod = 'K*'", tesVudavIRA, TVuvCursor::kOpReplace | 32, true);
  EXPECT_EQ(j.GetCountMarks(), 6);
}

TEST_F(CursorFilters, AFilterTextThatCannotBeMadeRaisesItsErrorAndChangesNothing) {
  TVuvCursor& c = filled({30, 5, 20, 40});
  c.SetUserSqlFilter(u"Szam >= 20", tesVudavIRA, TVuvCursor::kOpReplace, false);
  c.SetUserSqlFilter(u"Szam < 10", tesVudavIRA, TVuvCursor::kOpReplace, true);
  ASSERT_EQ(walk(c), (Codes{"K1", "K3", "K4"}));
  ASSERT_EQ(marks(c), (std::vector<std::int32_t>{2}));
  struct Case {
    const char16_t* text;
    TVuvExpressionSyntax syntax;
    std::int16_t mode;
    std::int16_t code;
    const char* inMessage;
  } cases[] = {
      {u"Szam >= ", tesVudavIRA, TVuvCursor::kOpReplace, engine::errExpressionSyntax, "Syntax error"},
      {u"Szam >= 1)", tesVudavIRA, TVuvCursor::kOpIncremental, engine::errExpressionSyntax, "Syntax error"},
      {u"Nincs = 1", tesVudavIRA, TVuvCursor::kOpAddVisibleMatches, engine::errUnknownIdentifier, "Nincs"},
      {u"Kod > 1 + 'a'", tesVudavIRA, TVuvCursor::kOpReplace, 44, "Type mismatch"},
      {u"CONTAINS('a' IN Nev)", tesVudavIRA, TVuvCursor::kOpReplace, engine::errNotSupported, ""},
      {u"Szam > 1", tesRezivUZ, TVuvCursor::kOpReplace, engine::errNotSupported, "procedural"},
  };
  for (const Case& k : cases) {
    for (bool background : {false, true}) {
      try {
        c.SetUserSqlFilter(k.text, k.syntax, k.mode, background);
        ADD_FAILURE() << rtl::toUtf8(k.text);
      } catch (const EVuvEngine& e) {
        EXPECT_EQ(e.Code(), k.code) << rtl::toUtf8(k.text);
        EXPECT_NE(rtl::toUtf8(e.Message()).find(k.inMessage), std::string::npos) << rtl::toUtf8(e.Message());
      }
      EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
      EXPECT_EQ(c.UserFilterKind(), tfkStatic);
      EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K4"})) << rtl::toUtf8(k.text);
      EXPECT_EQ(marks(c), (std::vector<std::int32_t>{2})) << rtl::toUtf8(k.text);
    }
  }
}

TEST_F(CursorFilters, AnEmptyFilterTextRestrictsNothing) {
  TVuvCursor& c = filled({30, 5, 20});
  // In force at once: every record, not none.
  c.SetUserSqlFilter(u"", tesVudavIRA, TVuvCursor::kOpReplace, false);
  EXPECT_EQ(c.ActiveFilterKind(), tfkStatic);
  EXPECT_EQ(walk(c), (Codes{"K1", "K2", "K3"}));
  // A record posted later is shown too.
  ASSERT_EQ(add(c, "K4", "x", 1), 0);
  EXPECT_EQ(walk(c), (Codes{"K1", "K2", "K3", "K4"}));
  // In the background it clears the prepared filter.
  c.SetUserSqlFilter(u"Szam > 10", tesVudavIRA, TVuvCursor::kOpReplace, true);
  ASSERT_EQ(c.UserFilterKind(), tfkStatic);
  c.SetUserSqlFilter(u"", tesVudavIRA, TVuvCursor::kOpReplace, true);
  EXPECT_EQ(c.UserFilterKind(), tfkNone);
  ASSERT_EQ(c.ActivateFilter(), 0);
  EXPECT_EQ(c.ActiveFilterKind(), tfkNone);
  EXPECT_EQ(walk(c).size(), 4u);
}

TEST_F(CursorFilters, PostedRecordsFollowFilterTexts) {
  TVuvCursor& c = filled({10, 30, 20, 5});
  ASSERT_EQ(c.SetIndex(u"BySzam", false), 0);
  c.SetUserSqlFilter(u"Szam >= 10", tesVudavIRA, TVuvCursor::kOpReplace, false);
  c.SetUserSqlFilter(u"Szam < 25", tesVudavIRA, TVuvCursor::kOpReplace, true);
  ASSERT_EQ(walk(c), (Codes{"K1", "K3", "K2"}));
  ASSERT_EQ(sorted(marks(c)), (std::vector<std::int32_t>{1, 3, 4}));
  // Judged on the posted record, not on whatever record another accessor reads.
  ASSERT_EQ(session_->Catalog()->GetAccessor(idx_)->GotoRecord(2), 0);
  ASSERT_EQ(add(c, "K5", "x", 12), 0);
  EXPECT_EQ(kod(c), "K5");
  EXPECT_EQ(walk(c), (Codes{"K1", "K5", "K3", "K2"}));
  EXPECT_EQ(sorted(marks(c)), (std::vector<std::int32_t>{1, 3, 4, 5}));
  // Edited so that it fails the filter in force: gone, the cursor on the record after it.
  ASSERT_EQ(c.SetRecordNo(5), 5);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, u"Szam", "2"), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  EXPECT_EQ(kod(c), "K3");
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K2"}));
  EXPECT_EQ(sorted(marks(c)), (std::vector<std::int32_t>{1, 3, 4, 5}));
  // Edited so that it fails the prepared filter: its mark goes.
  ASSERT_EQ(c.SetRecordNo(3), 3);
  ASSERT_EQ(c.Edit(), 0);
  ASSERT_EQ(c.SetFieldAsString(nullptr, u"Szam", "26"), 0);
  ASSERT_EQ(c.EditConfirm(), 0);
  EXPECT_EQ(sorted(marks(c)), (std::vector<std::int32_t>{1, 4, 5}));
  EXPECT_EQ(walk(c), (Codes{"K1", "K3", "K2"}));
}

TEST_F(CursorFilters, LocateByTextFindsAShownRecordOrAnswers44WithTheParsersError) {
  TVuvCursor& c = filled({30, 5, 20, 40, 10});
  ASSERT_EQ(c.SetIndex(u"BySzam", false), 0);
  c.SetUserSqlFilter(u"Szam < 35", tesVudavIRA, TVuvCursor::kOpIncremental, false);
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(kod(c), "K2");
  EXPECT_EQ(c.Locate(u"Szam >= 15", tesVudavIRA, 1), 1);
  EXPECT_EQ(kod(c), "K2");
  // Mode 5 goes to the first match on the condition's own path (the number index here).
  EXPECT_EQ(c.Locate(u"Szam >= 15", tesVudavIRA, 5), 1);
  EXPECT_EQ(kod(c), "K3");
  EXPECT_EQ(c.Locate(u"Kod = 'K5' or Kod = 'K4'", tesVudavIRA, 5), 1);
  EXPECT_EQ(kod(c), "K5");
  // Only K4 has 40, and the filter hides it.
  EXPECT_EQ(c.Locate(u"Szam >= 35", tesVudavIRA, 5), 0);
  EXPECT_EQ(kod(c), "K5");
  EXPECT_EQ(c.Locate(u"Kod = 'k*'", tesVudavIRA, 5 | 32), 1);
  // No condition: the first shown record in record order.
  EXPECT_EQ(c.Locate(u"", tesVudavIRA, 5), 1);
  EXPECT_EQ(kod(c), "K1");
  struct Case {
    const char16_t* text;
    TVuvExpressionSyntax syntax;
    std::int16_t code;
    const char* inMessage;
  } bad[] = {
      {u"Szam >= ", tesVudavIRA, engine::errExpressionSyntax, "Syntax error"},
      {u"Szam >= 1 Kod", tesVudavIRA, engine::errExpressionSyntax, "Syntax error"},
      {u"Nincs = 1", tesVudavIRA, engine::errUnknownIdentifier, "Nincs"},
      {u"Szam > 1", tesRezivUZ, engine::errNotSupported, "procedural"},
  };
  for (const Case& k : bad) {
    services()->SetLastError(0);
    EXPECT_EQ(c.Locate(k.text, k.syntax, 5), flat::errInvalidSearchCondition) << rtl::toUtf8(k.text);
    EXPECT_EQ(services()->LastErrorCode(), k.code) << rtl::toUtf8(k.text);
    EXPECT_NE(lastError().find(k.inMessage), std::string::npos) << lastError();
    EXPECT_EQ(kod(c), "K1");
  }
  EXPECT_FALSE(session_->Catalog()->GetAccessor(idx_)->IsFiltered());
}

namespace {

// Runs one SQL statement in the session's catalog: 0, or the failure.
std::int32_t runSql(TVuvCatalog* Catalog, const String& Text) {
  TVuvStatement st(Catalog);
  std::int32_t r = st.SetText(Text);
  if (r >= 0) r = st.Prepare();
  if (r >= 0) r = st.Execute();
  return r < 0 ? r : 0;
}

}  // namespace

// A static filter that reads only columns in place judges most records where the data file
// holds them, without a copy. Every answer must be the one a copy of the record gives: over
// every comparison, NOT, nulls, OR, arithmetic, Hungarian texts and a calculated column, on a
// plain table (whose records partly cross pages) and on an enciphered one (whose page bytes
// are not the record); a memo column or a function keeps the copying path.
TEST_F(CursorFilters, AStaticFilterAnswersForEveryRecordAsACopyOfItDoes) {
  query::RegisterQueryLanguages();
  TVuvCatalog* catalog = session_->Catalog();
  const String columns =
      u"(A INTEGER, F FLOAT, NEV VARCHAR(37), W VARWCHAR(11), OK BOOLEAN, S BIGINT SET A * 2 + 1, J LONGVARCHAR)";
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Lap COLLATE Hungarian " + columns), 0) << lastError();
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Titok ENCRYPTION Blowfish PASSWORD 'jelszo' COLLATE Hungarian " + columns), 0)
      << lastError();
  const char16_t* words[] = {u"Ödön", u"őz", u"Öt", u"ok", u"Ozsda", u"Ár", u"alma", u"Éva", u"eper", u"ütő", u"Üveg", u"űr"};
  constexpr int kRecords = 300;
  for (const String& table : {String(u"Lap"), String(u"Titok")}) {
    for (int i = 0; i < kRecords; ++i) {
      const String word = words[i % std::size(words)];
      auto orNull = [&](bool Null, const String& Literal) { return Null ? String(u"NULL") : Literal; };
      const String row = orNull(i % 11 == 0, IntToStr((i * 7) % 23 - 5)) + u", " +
                         orNull(i % 13 == 0, IntToStr(i) + u".25") + u", " +
                         orNull(i % 17 == 0, u"'" + word + u"'") + u", " +
                         orNull(i % 19 == 0, String(u"'") + words[(i / 3) % std::size(words)] + u"'") + u", " +
                         orNull(i % 3 == 2, i % 3 == 0 ? String(u"'true'") : String(u"'false'")) + u", " +
                         orNull(i % 5 == 0, u"'jegyzet " + word + u"'");
      ASSERT_EQ(runSql(catalog, u"INSERT INTO " + table + u" (A, F, NEV, W, OK, J) VALUES (" + row + u")"), 0)
          << lastError();
    }
  }
  struct Case {
    const char16_t* text;
    bool inPlace;
  } cases[] = {
      {u"A = 3", true}, {u"A <> 3", true}, {u"A < 3", true}, {u"A <= 3", true}, {u"A > 3", true},
      {u"A >= 3", true}, {u"NOT A > 1", true}, {u"A IS NULL", true}, {u"A IS NOT NULL", true},
      {u"A < 0 OR F > 250", true}, {u"F BETWEEN 10 AND 30.5", true}, {u"A IN (1, 7, -2)", true},
      {u"A + 1 > F / 20", true}, {u"NEV = 'öt'", true}, {u"NEV < 'ozsda'", true}, {u"NEV >= 'Ödön'", true},
      {u"NEV LIKE 'ő%'", true}, {u"NOT NEV LIKE 'Ö%'", true}, {u"W = 'éva'", true}, {u"W > 'ütő'", true},
      {u"OK <> 'true'", true}, {u"S > 20", true}, {u"S >= 11 AND NEV IS NOT NULL", true},
      {u"(A > 2 AND F < 150) OR NEV = 'alma'", true}, {u"NOT (OK = 'true' OR A IS NULL)", true},
      {u"J LIKE '%ő%'", false}, {u"UPPER(NEV) = 'ÖT'", false},
  };
  for (const String& table : {String(u"Lap"), String(u"Titok")}) {
    const TVuvRltnIdx idx = catalog->FindRltnIdx(table);
    ASSERT_GT(idx, 0);
    TVuvRelation* rel = catalog->GetRelation(idx);
    TVuvAccessor* reader = catalog->GetAccessor(idx);
    auto* base = dynamic_cast<TVuvBaseTable*>(rel);
    ASSERT_NE(base, nullptr);
    auto* file = dynamic_cast<TVuvHeapDataFile*>(base->DataFile());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(rel->RecordCount(), kRecords);
    // The plain table's walk finds most records in place, and some that cross a page (not
    // in place even once read); the enciphered table's none.
    auto lent = [&](std::int32_t No) {
      std::int32_t first = 0, last = 0;
      return file->RecordsInPlace(No, first, last) != nullptr;
    };
    int inPlace = 0, crossing = 0;
    ASSERT_EQ(rel->BeginRead(true), 0);
    for (std::int16_t s = reader->First(); s == 0; s = reader->Next()) {
      if (lent(reader->RecordNo())) {
        ++inPlace;
      } else {
        reader->RecordPtrExc();
        if (!lent(reader->RecordNo())) ++crossing;
      }
    }
    rel->EndRead();
    if (table == u"Lap") {
      EXPECT_GT(inPlace, kRecords / 2);
      EXPECT_GT(crossing, 1);
    } else {
      EXPECT_EQ(inPlace, 0);
    }
    TVuvCursor& c = open(idx);
    for (const Case& k : cases) {
      const std::string what = rtl::toUtf8(table + u": " + k.text);
      std::unique_ptr<TVuvCondition> oracle = services()->CreateCondition(k.text, 6);
      oracle->Prepare(MakeRltnIdxSet(idx), idx, 0);
      auto* sql = dynamic_cast<TVuvSqlCondition*>(oracle.get());
      ASSERT_NE(sql, nullptr) << what;
      EXPECT_EQ(sql->ReadsColumnsInPlaceOnly(), k.inPlace) << what;
      // Each record copied into the reading accessor's own buffer and judged there.
      std::vector<std::int32_t> expected;
      ASSERT_EQ(rel->BeginRead(true), 0);
      for (std::int16_t s = reader->First(); s == 0; s = reader->Next())
        if (oracle->Evaluate(idx, reader->RecordPtrExc())) expected.push_back(reader->RecordNo());
      rel->EndRead();
      c.SetUserSqlFilter(k.text, tesVudavIRA, TVuvCursor::kOpReplace, true);
      EXPECT_EQ(marks(c), expected) << what;
      // Chosen so that every filter lets some records through and turns some down.
      EXPECT_GT(expected.size(), 0u) << what;
      EXPECT_LT(expected.size(), static_cast<std::size_t>(kRecords)) << what;
    }
  }
}

// A static filter walks the catalog's default accessor, which reads the records it judges: a
// record moved into the number that accessor stood on counts as seen after the walk, whether
// the walk judged the records in place or in copies. (A table without a record-id column: its
// walk in record order reads no record on its own.)
TEST_F(CursorFilters, AStaticFilterWalkReadsARecordMovedUnderTheDefaultAccessor) {
  query::RegisterQueryLanguages();
  TVuvCatalog* catalog = session_->Catalog();
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Mozgo (Kod VARCHAR(10), Szam INTEGER)"), 0) << lastError();
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(runSql(catalog, u"INSERT INTO Mozgo VALUES ('K" + IntToStr(i) + u"', " + IntToStr(i * 10) + u")"), 0)
        << lastError();
  const TVuvRltnIdx idx = catalog->FindRltnIdx(u"Mozgo");
  ASSERT_GT(idx, 0);
  TVuvCursor& c = open(idx);
  TVuvAccessor* d = catalog->GetAccessor(idx);
  ASSERT_EQ(d->GotoRecord(2), 0);
  ASSERT_EQ(c.First(), 1);
  ASSERT_EQ(c.MoveBy(1), 0);
  ASSERT_EQ(c.DeleteRecord(), 0) << lastError();  // K5 moves into number 2
  // Unseen: the default accessor does not edit it.
  EXPECT_EQ(d->Edit(), -engine::errRecordNotFound);
  c.SetUserSqlFilter(u"Szam >= 30", tesVudavIRA, TVuvCursor::kOpReplace, true);
  EXPECT_EQ(marks(c), (std::vector<std::int32_t>{2, 3, 4}));
  ASSERT_EQ(d->GotoRecord(2), 0);
  ASSERT_EQ(d->Edit(), 0) << lastError();
  d->Cancel();
}

// A static filter's walk in record order judges the records of a held page where the page
// holds them, one after another without a step each; the record the default accessor edits is
// judged in its edited copy, as a walk standing on each record judges it, and so is every
// record after it. The edited record lies first, second (after the walk's first record, which
// is copied), inside a page, at a page's first or last record, and last.
TEST_F(CursorFilters, AStaticFilterJudgesTheRecordTheDefaultAccessorEditsInItsEditedCopy) {
  query::RegisterQueryLanguages();
  TVuvCatalog* catalog = session_->Catalog();
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Sor (A INTEGER, NEV VARCHAR(30))"), 0) << lastError();
  constexpr int kRecords = 400;
  for (int i = 1; i <= kRecords; ++i)
    ASSERT_EQ(runSql(catalog, u"INSERT INTO Sor VALUES (" + IntToStr(i) + u", 'Nev " + IntToStr(i) + u"')"), 0)
        << lastError();
  const TVuvRltnIdx idx = catalog->FindRltnIdx(u"Sor");
  ASSERT_GT(idx, 0);
  TVuvRelation* rel = catalog->GetRelation(idx);
  TVuvAccessor* d = catalog->GetAccessor(idx);
  const std::int16_t a = rel->FindColumn(u"A", false);
  ASSERT_GT(a, 0);
  auto* file = dynamic_cast<TVuvHeapDataFile*>(dynamic_cast<TVuvBaseTable*>(rel)->DataFile());
  ASSERT_NE(file, nullptr);
  // The first and last records whole on the page of record 200.
  std::int32_t pageFirst = 0, pageLast = 0;
  ASSERT_EQ(rel->BeginRead(true), 0);
  ASSERT_EQ(d->GotoRecord(200), 0);
  d->RecordPtrExc();
  ASSERT_NE(file->RecordsInPlace(200, pageFirst, pageLast), nullptr);
  rel->EndRead();
  ASSERT_LT(pageFirst, 200);
  ASSERT_GT(pageLast, 200);
  TVuvCursor& c = open(idx);
  for (const std::int32_t edited : {1, 2, 200, pageFirst, pageLast, kRecords}) {
    ASSERT_EQ(d->GotoRecord(edited), 0);
    ASSERT_EQ(d->Edit(), 0) << lastError();
    rel->SetInt32(d->RecordPtr(), a, -edited, false);
    for (const char16_t* text : {u"A < 0", u"A > 150", u"A >= 0"}) {
      const std::string what = rtl::toUtf8(String(text)) + " editing " + std::to_string(edited);
      std::unique_ptr<TVuvCondition> oracle = services()->CreateCondition(text, 6);
      oracle->Prepare(MakeRltnIdxSet(idx), idx, 0);
      std::vector<std::int32_t> expected;
      ASSERT_EQ(rel->BeginRead(true), 0);
      for (std::int16_t s = d->First(); s == 0; s = d->Next())
        if (oracle->Evaluate(idx, d->RecordPtrExc())) expected.push_back(d->RecordNo());
      rel->EndRead();
      c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpReplace, true);
      EXPECT_EQ(marks(c), expected) << what;
      // Only the edited copy is below zero.
      if (String(text) == u"A < 0") {
        EXPECT_EQ(expected, std::vector<std::int32_t>{edited}) << what;
      } else {
        EXPECT_EQ(std::count(expected.begin(), expected.end(), edited), 0) << what;
      }
    }
    ASSERT_EQ(d->GotoRecord(edited), 0);
    d->Cancel();
  }
}

// Where no index serves the condition, a static filter walks the default accessor's way as it
// stands: in reversed record order, within a range of record numbers or along a list, the
// records are the walk's own also where they are judged in place.
TEST_F(CursorFilters, AStaticFilterWalksTheDefaultAccessorsWayAsItStands) {
  query::RegisterQueryLanguages();
  TVuvCatalog* catalog = session_->Catalog();
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Ut (A INTEGER, NEV VARCHAR(30))"), 0) << lastError();
  constexpr int kRecords = 400;
  for (int i = 1; i <= kRecords; ++i)
    ASSERT_EQ(runSql(catalog, u"INSERT INTO Ut VALUES (" + IntToStr(i % 97) + u", 'Nev " + IntToStr(i) + u"')"), 0)
        << lastError();
  const TVuvRltnIdx idx = catalog->FindRltnIdx(u"Ut");
  ASSERT_GT(idx, 0);
  TVuvRelation* rel = catalog->GetRelation(idx);
  TVuvAccessor* d = catalog->GetAccessor(idx);
  TVuvCursor& c = open(idx);
  enum Way { kReversed, kRanged, kListed };
  auto take = [&](Way W) {
    d->SetAccess(kNativeSortNo, W == kReversed);
    if (W == kRanged) {
      EXPECT_EQ(d->SetRange(TVuvAccessor::kNoIndex, u"50", u"230", u','), 0) << lastError();
    }
    if (W == kListed) {
      auto list = std::make_unique<TVuvBookmarkList>();
      for (std::int32_t i = 3; i <= kRecords; i += 3) list->Append(i);
      d->SetBookmarks(std::move(list));
      d->SetAccess(kBookmarkSortNo, false);
    }
  };
  for (const Way way : {kReversed, kRanged, kListed}) {
    for (const char16_t* text : {u"A > 40", u"A <= 7 OR A = 60"}) {
      const std::string what = rtl::toUtf8(String(text)) + " way " + std::to_string(way);
      std::unique_ptr<TVuvCondition> oracle = services()->CreateCondition(text, 6);
      oracle->Prepare(MakeRltnIdxSet(idx), idx, 0);
      take(way);
      std::vector<std::int32_t> expected;
      ASSERT_EQ(rel->BeginRead(true), 0);
      for (std::int16_t s = d->First(); s == 0; s = d->Next())
        if (oracle->Evaluate(idx, d->RecordPtrExc())) expected.push_back(d->RecordNo());
      rel->EndRead();
      take(way);
      c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpReplace, true);
      EXPECT_EQ(sorted(marks(c)), sorted(expected)) << what;
      EXPECT_GT(expected.size(), 0u) << what;
      if (way != kReversed) {
        EXPECT_LT(expected.size() * 2, static_cast<std::size_t>(kRecords)) << what;
      }
    }
  }
  d->SetBookmarks(nullptr);
  d->SetAccess(kNativeSortNo, false);
}

// Keeping the marks that meet a condition judges each marked record as itself, also through
// a memo column (whose text is read from the blob file for the record judged, not for the
// record the cursor stands on).
TEST_F(CursorFilters, KeepingMarksJudgesEachMarkedRecordByItsOwnMemo) {
  query::RegisterQueryLanguages();
  TVuvCatalog* catalog = session_->Catalog();
  ASSERT_EQ(runSql(catalog, u"CREATE TABLE Jegyzet COLLATE Hungarian (A INTEGER, J LONGVARCHAR)"), 0) << lastError();
  const char16_t* notes[] = {u"őz a réten", u"alma", u"", u"sok ő betű", u"ütő"};
  for (int i = 0; i < 40; ++i) {
    const String note = notes[i % std::size(notes)];
    const String value = i % 7 == 6 ? String(u"NULL") : u"'" + note + u"'";
    ASSERT_EQ(runSql(catalog, u"INSERT INTO Jegyzet (A, J) VALUES (" + IntToStr(i) + u", " + value + u")"), 0)
        << lastError();
  }
  const TVuvRltnIdx idx = catalog->FindRltnIdx(u"Jegyzet");
  ASSERT_GT(idx, 0);
  for (const char16_t* text : {u"J LIKE '%ő%'", u"J = 'alma'", u"J LIKE 'sok%'", u"NOT J LIKE '%ő%' AND A > 3"}) {
    const std::string what = rtl::toUtf8(String(text));
    // The records that meet it, found by a walk that stands on each record.
    TVuvCursor& all = open(idx);
    all.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpReplace, true);
    const std::vector<std::int32_t> expected = sorted(marks(all));
    EXPECT_GT(expected.size(), 0u) << what;
    EXPECT_LT(expected.size(), 40u) << what;
    // The same, kept out of the marks of every record and of the first half.
    for (const char16_t* start : {u"A >= 0", u"A < 20"}) {
      TVuvCursor& c = open(idx);
      c.SetUserSqlFilter(start, tesVudavIRA, TVuvCursor::kOpAddVisibleMatches, true);
      const std::vector<std::int32_t> started = sorted(marks(c));
      ASSERT_GT(started.size(), 0u) << what;
      c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpKeepMatches, true);
      std::vector<std::int32_t> kept;
      std::set_intersection(started.begin(), started.end(), expected.begin(), expected.end(), std::back_inserter(kept));
      EXPECT_EQ(sorted(marks(c)), kept) << what << " within " << rtl::toUtf8(String(start));
    }
  }
}
