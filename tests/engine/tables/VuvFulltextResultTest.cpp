/*
 * Checks the record set of a full-text search through its public calls, with small hand-computed
 * sets. Record numbers are 1-based and bounded by a maximum, while the bit arrays are 0-based, so
 * record n is bit n - 1. Each test builds results with result(), changes them, and reads them back
 * through hits(), or through live() for bookmark lists. Raising the maximum afterwards exposes
 * stray bits that an operation left above the old limit.
 */
#include "engine/tables/VuvFulltextResult.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Probing starts at -1 and callers pass an upTo above the maximum, so a record wrongly reported
// outside the valid range shows up too.
std::vector<std::int32_t> hits(const TVuvFulltextResult& r, std::int32_t upTo) {
  std::vector<std::int32_t> v;
  for (std::int32_t i = -1; i <= upTo; ++i)
    if (r.IsIncluded(i)) v.push_back(i);
  return v;
}

std::unique_ptr<TVuvFulltextResult> result(std::int32_t max, std::initializer_list<std::int32_t> recs) {
  auto r = std::make_unique<TVuvFulltextResult>(TVuvColumnArray{2, 5}, u"alma*", max);
  for (std::int32_t n : recs) r->AppendReference(n, 3);
  return r;
}

// Entries of zero or below are skipped; the rest keep their list order.
std::vector<std::int32_t> live(const TVuvBookmarkList& b) {
  std::vector<std::int32_t> v;
  for (std::int32_t i = 0; i < b.Size(); ++i)
    if (b.GetItem(i) > 0) v.push_back(b.GetItem(i));
  return v;
}

TEST(VuvFulltextResult, HoldsRecordsOneToTheMaximum) {
  // 0, 11 and -3 fall outside 1..10 and must be dropped without disturbing the others.
  auto r = result(10, {0, 1, 10, 11, -3});
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{1, 10}));
  EXPECT_EQ(r->AppendReference(5, 0), 0);
  r->RemoveReference(1);
  r->RemoveReference(11);
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{5, 10}));
  r->Fill();
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(r->HitList().nBits(), 10);
  r->Clear();
  EXPECT_TRUE(hits(*r, 20).empty());
  EXPECT_EQ(r->GetRelevance(0), 0);
  EXPECT_EQ(r->GetRelevance(7), 0);
  // Clear empties the hits but keeps the columns and the expression.
  EXPECT_EQ(r->Columns(), (TVuvColumnArray{2, 5}));
  EXPECT_EQ(r->SearchExpression(), u"alma*");
  r->SetMaxRecordCount(20);
  r->AppendReference(20, 0);
  EXPECT_EQ(hits(*r, 30), (std::vector<std::int32_t>{20}));
  // A copy is independent.
  auto c = r->Clone();
  c->AppendReference(3, 0);
  EXPECT_EQ(hits(*r, 30), (std::vector<std::int32_t>{20}));
  EXPECT_EQ(hits(*c, 30), (std::vector<std::int32_t>{3, 20}));
  EXPECT_EQ(c->Columns(), r->Columns());
}

TEST(VuvFulltextResult, Combinations) {
  struct Case {
    const char* op;
    std::int32_t otherMax;
    std::vector<std::int32_t> expected;
  };
  // This result: 12 records, hits 1 2 3 11; the other: hits 2 4 and (when it can hold them) 11 12.
  for (const Case& c : std::vector<Case>{
           {"and", 12, {2, 11}},
           {"and", 4, {2}},  // records the other cannot hold are no hits of it
           {"or", 12, {1, 2, 3, 4, 11, 12}},
           {"or", 4, {1, 2, 3, 4, 11}},
           {"ornot", 12, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
           {"ornot", 4, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
       }) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.otherMax));
    auto a = result(12, {1, 2, 3, 11});
    // With otherMax 4, the appends of 11 and 12 are dropped, so b holds just 2 and 4.
    auto b = result(c.otherMax, {2, 4, 11, 12});
    if (std::string(c.op) == "and") a->AndFTResult(*b);
    else if (std::string(c.op) == "or") a->OrFTResult(*b);
    else a->OrNotFTResult(*b);
    // For "ornot" with 12, b's non-hits 1, 3 and 5 to 10 join a's own 1, 2, 3, 11. With 4, record
    // 12 is a non-hit of b as well, so it joins.
    EXPECT_EQ(hits(*a, 40), c.expected);
    // The bits beyond the maximum never turn into hits.
    a->SetMaxRecordCount(16);
    EXPECT_EQ(hits(*a, 40), c.expected);
  }
  // Or with a larger result brings no hits beyond this result's count.
  auto small = result(10, {1});
  auto large = result(16, {10, 11, 12});
  small->OrFTResult(*large);
  small->SetMaxRecordCount(16);
  EXPECT_EQ(hits(*small, 40), (std::vector<std::int32_t>{1, 10}));
}

TEST(VuvFulltextResult, BitArrays) {
  auto r = result(12, {1, 5, 9});
  TVuvBitArray bits(16);
  // These bits are records 1, 9, 13 and 16; the last two exceed r's maximum of 12.
  for (std::int32_t i : {0, 8, 12, 15}) bits.SetBit(i);
  r->IntersectWithBitArray(bits);
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{1, 9}));
  r->CopyFromBitArray(bits);
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{1, 9}));
  // Had the copy kept bits 12 and 15, records 13 and 16 would appear now.
  r->SetMaxRecordCount(16);
  EXPECT_EQ(hits(*r, 20), (std::vector<std::int32_t>{1, 9}));
}

TEST(VuvFulltextResult, AppliedToBookmarks) {
  auto r = result(10, {2, 5});
  TVuvBookmarkList b;
  for (std::int32_t n : {9, 7, 5}) b.Append(n);
  r->ApplyToBookmarks(b, TVuvFulltextResult::ModeReplace);
  EXPECT_EQ(live(b), (std::vector<std::int32_t>{2, 5}));

  auto only2 = result(10, {2});
  TVuvBookmarkList c;
  for (std::int32_t n : {1, 2, 3}) c.Append(n);
  only2->ApplyToBookmarks(c, TVuvFulltextResult::ModeRemoveNonHits);
  EXPECT_EQ(live(c), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(c.Count(), 1);

  auto flip = result(10, {2, 3});
  TVuvBookmarkList d;
  for (std::int32_t n : {1, 2}) d.Append(n);
  // Hit 2 is bookmarked and goes, hit 3 is not and is added, and non-hit 1 stays.
  flip->ApplyToBookmarks(d, TVuvFulltextResult::ModeFlip);
  EXPECT_EQ(live(d), (std::vector<std::int32_t>{1, 3}));

  TVuvBookmarkList e;
  for (std::int32_t n : {3, 2, 1}) e.Append(n);
  flip->ApplyToBookmarks(e, TVuvFulltextResult::ModeRemoveHits);
  EXPECT_EQ(live(e), (std::vector<std::int32_t>{1}));
  // Mode 4 changes nothing: replacing or flipping would bring in 2 and 3, and removing non-hits
  // would drop 1.
  flip->ApplyToBookmarks(e, 4);
  EXPECT_EQ(live(e), (std::vector<std::int32_t>{1}));
}

}  // namespace
