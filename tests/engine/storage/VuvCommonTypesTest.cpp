/*
 * Checks the plain helpers of the storage layer: relation-index sets and vectors, blob lists,
 * location strings and the mapping of encryption methods. The set tests fill a bitmap through the
 * include and exclude calls, then list its contents with members() or look at single bytes, so
 * that both the behaviour and the bit layout are fixed. The vector tests build their input with
 * vectorOf() and pass the fill count separately, because the vector itself has a fixed length.
 * Each test builds its own values, except that the set of all relations is shared and only read
 * after it is set up.
 */
#include "engine/storage/VuvCommonTypes.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/rtl/SysUtils.h"

namespace {

// Probes beyond both ends of the valid range 1 to 254, so an index that wrongly counts as a member
// shows up in the list. The result is ascending, which lets tests compare it with a literal.
std::vector<int> members(const TVuvRltnIdxSet& s) {
  std::vector<int> out;
  for (int i = -5; i < 300; ++i) {
    if (RltnIdxInSet(s, i)) out.push_back(i);
  }
  return out;
}

// Entries after the given ones stay -1, which stands for no relation. The list must not be longer
// than the vector, since the loop does not check this.
TVuvRltnIdxVector vectorOf(std::initializer_list<int> entries) {
  TVuvRltnIdxVector v;
  v.fill(-1);
  int i = 0;
  for (int e : entries) v[i++] = static_cast<TVuvRltnIdx>(e);
  return v;
}

TEST(RltnIdxSet, OutOfBoundIndexesAreNeverMembers) {
  TVuvRltnIdxSet s;
  // 0 and 255 would fit in a 32-byte map but are no relations, so they are refused like 300 or -1,
  // which lie outside it.
  for (int idx : {300, 255, 256, 0, -1, -32768}) {
    IncludeRltnIdx(s, idx);
    EXPECT_FALSE(RltnIdxInSet(s, idx)) << idx;
  }
  EXPECT_FALSE(RltnIdxSetNotEmpty(s));
  IncludeRltnIdx(s, 1);
  IncludeRltnIdx(s, 254);
  IncludeRltnIdx(s, 9);
  EXPECT_EQ(members(s), (std::vector<int>{1, 9, 254}));
  // Bit n of byte n div 8.
  EXPECT_EQ(s.Bits[1], 0x02);
  // Index 254 lies in byte 254 / 8 = 31 at bit 254 % 8 = 6, hence 0x40.
  EXPECT_EQ(s.Bits[31], 0x40);
  ExcludeRltnIdx(s, 9);
  ExcludeRltnIdx(s, -9);
  EXPECT_EQ(members(s), (std::vector<int>{1, 254}));
  ClearRltnIdxSet(s);
  EXPECT_FALSE(RltnIdxSetNotEmpty(s));
}

TEST(RltnIdxSet, SetAlgebra) {
  TVuvRltnIdxSet a = MakeRltnIdxSet(1);
  IncludeRltnIdx(a, 2);
  const TVuvRltnIdxSet c = ComplementRltnIdxSet(a);
  const std::vector<int> m = members(c);
  // Of 254 possible members, 1 and 2 are in the set, which leaves 252.
  ASSERT_EQ(m.size(), 252u);
  EXPECT_EQ(m.front(), 3);
  EXPECT_EQ(m.back(), 254);
  // A complement must not simply flip the whole map: the bits of 0 and 255 stay clear, or the set
  // would seem to hold indexes that are no relations.
  EXPECT_EQ(c.Bits[0] & 1, 0);
  EXPECT_EQ(c.Bits[31] & 0x80, 0);

  TVuvRltnIdxSet u = MakeRltnIdxSet(7);
  UniteRltnIdxSets(u, a);
  EXPECT_EQ(members(u), (std::vector<int>{1, 2, 7}));
  EXPECT_TRUE(IsRltnIdxSubset(a, u));
  EXPECT_FALSE(IsRltnIdxSubset(u, a));
  EXPECT_TRUE(IsRltnIdxSubset(TVuvRltnIdxSet{}, a));
  EXPECT_TRUE(IsRltnIdxSubset(u, AllRltnIdxSet()));
  EXPECT_EQ(members(AllRltnIdxSet()).size(), 254u);
  EXPECT_EQ(MakeRltnIdxSet(300), TVuvRltnIdxSet{});
}

TEST(RltnIdxVector, SearchAndUniqueAdd) {
  // The repeated 7 shows that the first position wins, and the -1 in the middle shows that
  // searching for -1 reports not found even where that entry exists.
  TVuvRltnIdxVector v = vectorOf({3, 7, -1, 7});
  EXPECT_EQ(IndexOfRltnIdx(v, 7), 1);
  EXPECT_EQ(IndexOfRltnIdx(v, 9), -1);
  EXPECT_EQ(IndexOfRltnIdx(v, -1), -1);

  v = vectorOf({3, 7});
  // The count is passed by reference and grows only when a value is stored; the new entry goes to
  // the old count's position, here 2.
  int count = 2;
  AddUniqueRltnIdx(v, count, 7);
  EXPECT_EQ(count, 2);
  AddUniqueRltnIdx(v, count, 9);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[2], 9);
  // Indexes that are no relation are not stored.
  for (int bad : {0, -4, 255, 1000}) AddUniqueRltnIdx(v, count, bad);
  EXPECT_EQ(count, 3);
}

TEST(RltnIdxVector, AddGuardsTheVectorsEnd) {
  TVuvRltnIdxVector v;
  v.fill(-1);
  int count = 0;
  for (int i = 1; i <= 254; ++i) AddUniqueRltnIdx(v, count, i);
  EXPECT_EQ(count, 254);
  EXPECT_EQ(IndexOfRltnIdx(v, 254), 253);  // the scan ends after 254 entries
  AddUniqueRltnIdx(v, count, 5);            // present: nothing to store
  EXPECT_EQ(count, 254);
  TVuvRltnIdxVector w = vectorOf({1});
  // The position to store at comes from the count, not from the contents: w holds one entry, yet
  // 254 leaves no place for another and throws. A value already present needs no place, so the
  // full vector above accepts 5.
  int full = 254;
  EXPECT_THROW(AddUniqueRltnIdx(w, full, 2), EListError);
  int negative = -1;
  EXPECT_THROW(AddUniqueRltnIdx(w, negative, 2), EListError);
}

TEST(RltnIdxVector, LastPositionInSet) {
  const TVuvRltnIdxVector v = vectorOf({4, 5, 6, -1, 5});
  TVuvRltnIdxSet s = MakeRltnIdxSet(5);
  EXPECT_EQ(LastVectorPosInSet(v, s), 4);  // all 254 entries are scanned
  EXPECT_EQ(LastVectorPosInSet(v, MakeRltnIdxSet(6)), 2);
  // No match gives 0 here, unlike IndexOfRltnIdx, which answers -1.
  EXPECT_EQ(LastVectorPosInSet(v, MakeRltnIdxSet(99)), 0);
}

TEST(BlobDataList, ClearKeepsLength) {
  TVuvBlobDataList list{{3, "abc", u""}, {5, "", u"őű"}};
  ClearBlobDataList(list);
  ASSERT_EQ(list.size(), 2u);
  for (const TVuvBlobData& d : list) {
    EXPECT_EQ(d.FieldNo, 0);
    EXPECT_TRUE(d.AnsiData.empty());
    EXPECT_TRUE(d.WideData.empty());
  }
}

TEST(Location, ServerAndDatabaseParts) {
  struct Case {
    String location;
    bool remote;
    String database;
    String server;
  };
  // The first @ divides the parts, so a@b@c gives database a and server b@c. An empty database
  // part still makes a remote location.
  const Case cases[] = {
      {u"/data/ikt", false, u"/data/ikt", u""},
      {u"ikt@server", true, u"ikt", u"server"},
      {u"a@b@c", true, u"a", u"b@c"},
      {u"@srv", true, u"", u"srv"},
      {u"", false, u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRemoteLocation(c.location), c.remote);
    EXPECT_EQ(ExtractDatabasePart(c.location), c.database);
    EXPECT_EQ(ExtractServerPart(c.location), c.server);
  }
}

TEST(EncryptionMethod, MappingBothWays) {
  const std::pair<ZazEncryptionMethod, TVuvEncryptionMethod> toVuv[] = {
      {emNone, temNone},           {emProtection, temProtection}, {emClassic1, temClassic},
      {emClassic5, temClassic},    {emFast, temFastEncrypt},      {emBlowfish, temBlowfish},
      {emRijndael, temRijndael},
  };
  for (auto [em, tem] : toVuv) {
    EXPECT_EQ(EncryptionMethodToVuv(em), tem);
    // The top bit is ignored in both directions: the value with 0x80 added maps like the value
    // without it.
    EXPECT_EQ(EncryptionMethodToVuv(em | 0x80), tem);
  }
  EXPECT_EQ(EncryptionMethodToVuv(7), temNone);
  EXPECT_EQ(EncryptionMethodFromVuv(EncryptionMethodToVuv(emClassic1)), emClassic5);
  EXPECT_EQ(EncryptionMethodFromVuv(temDefault), emNone);
  EXPECT_EQ(EncryptionMethodFromVuv(temNone), emNone);
  EXPECT_EQ(EncryptionMethodFromVuv(temRijndael | 0x80), emRijndael);
  EXPECT_EQ(EncryptionMethodFromVuv(9), emNone);
  for (auto [em, tem] : toVuv) {
    // Both classic methods map to temClassic, so emClassic1 comes back as emClassic5 and cannot
    // make the round trip.
    if (em != emClassic1) {
      EXPECT_EQ(EncryptionMethodFromVuv(tem), em);
    }
  }
}

}  // namespace

TEST(RltnIdxSet, TheSetOfAllRelationsHoldsOneTo254) {
  InitAllRelationsSet();
  const TVuvRltnIdxSet& all = AllRltnIdxSet();
  for (int i = -1; i <= 256; ++i) EXPECT_EQ(RltnIdxInSet(all, i), i >= 1 && i <= 254) << i;
}

// The next member from any starting index, for sets of few members, many members and members
// at the map's word edges, is the first index from there on that the set holds.
TEST(RltnIdxSet, NextMemberIsTheFirstHeldFromTheStart) {
  // A fixed seed makes each run draw the same sets, so a failing round can be repeated.
  std::mt19937 rng(254);
  for (int round = 0; round < 200; ++round) {
    TVuvRltnIdxSet set{};
    // Used as a divisor: 1 puts every index in the set, 64 about four of the 254.
    const unsigned density = 1 + rng() % 64;
    for (int i = 1; i <= 254; ++i)
      if (rng() % density == 0) IncludeRltnIdx(set, i);
    for (const int edge : {1, 63, 64, 65, 127, 128, 191, 192, 254})
      if (round % 3 == 0) IncludeRltnIdx(set, edge);
    for (int from = -2; from <= 257; ++from) {
      // Finds the expected answer by a plain scan. Starts below 1 count as 1, and a start above
      // 254 never enters the loop, so 0 means no further member.
      int want = 0;
      for (int i = std::max(from, 1); i <= 254 && want == 0; ++i)
        if (RltnIdxInSet(set, i)) want = i;
      ASSERT_EQ(NextRltnIdxInSet(set, from), want) << "round " << round << " from " << from;
    }
  }
  TVuvRltnIdxSet none{};
  EXPECT_EQ(NextRltnIdxInSet(none, 0), 0);
}
