// Index files of relations: names, building, opening on demand, rebuilding lost files,
// search and walks, removal, bookmark sorting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "tests/support/TestRelation.h"
#include "tests/support/TestWorkDir.h"

namespace {

namespace fs = std::filesystem;
using tabletest::RecordingListener;
using tabletest::TestRelation;
using Bytes = std::vector<std::uint8_t>;

class RelationIndexFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::testDir("rix_");
    fsys.SetBaseDirectory(rtl::fromUtf8(dir.string()));
    manager.RegisterClient(1, 8 << 20);
  }
  // A relation "Orders" of Id (record id), Name (string of 24), Qty (Integer), Town (link).
  std::unique_ptr<TestRelation> orders(std::int16_t level, const String& name = u"Orders.tdbt") {
    auto r = std::make_unique<TestRelation>(&services, level, name);
    r->addColumn(u"Id", TVuvDataType::GetDataType(ctRecordId, false, level), 0);
    r->addColumn(TVuvColumnDef::CreateStringColumnDef(
        u"Name", TVuvDataType::GetStringType(ctString, true, 24, u"ZuzudEV", level), coNullable, String()));
    r->addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, level), coNullable);
    r->addColumn(u"Town", TVuvDataType::GetDataType(ctLink, true, level), coNullable);
    r->useIndexStorage(&manager, &fsys, 1, String());
    EXPECT_EQ(r->openOver(), 0);
    return r;
  }
  static AnsiString nameOf(std::int32_t i) { return "N" + std::to_string((i * 7919) % 10007); }
  // Appends N records: id i, name by a scrambled number, quantity i mod 1000.
  void fill(TestRelation& r, std::int32_t n) {
    for (std::int32_t i = 1; i <= n; ++i) {
      Bytes b = r.newBuffer();
      r.SetInt32(b.data(), 1, i, false);
      r.SetAnsiString(b.data(), 2, nameOf(i), false);
      r.SetInt32(b.data(), 3, i % 1000, false);
      r.append(b);
    }
  }
  // The record numbers of an index walked from first to last.
  std::vector<std::int32_t> walk(TestRelation& r, TVuvIndexNo no) {
    EXPECT_TRUE(r.CheckIndexOpen(no, true));
    auto item = r.GetIndexFile(no)->CreateLongIndexInfo();
    std::vector<std::int32_t> out;
    for (std::int16_t s = r.FindFirstIndexInfo(no, item.get()); s == 0; s = r.FindNextIndexInfo(no, item.get()))
      out.push_back(item->DateiVerweis);
    return out;
  }
  std::vector<std::int32_t> walkBack(TestRelation& r, TVuvIndexNo no) {
    auto item = r.GetIndexFile(no)->CreateLongIndexInfo();
    std::vector<std::int32_t> out;
    for (std::int16_t s = r.FindLastIndexInfo(no, item.get()); s == 0; s = r.FindPrevIndexInfo(no, item.get()))
      out.push_back(item->DateiVerweis);
    return out;
  }
  // The live record numbers ordered by name (then record number).
  std::vector<std::int32_t> byName(TestRelation& r) {
    std::vector<std::pair<AnsiString, std::int32_t>> v;
    for (std::int32_t n = r.GetFirstRecordNo(); n > 0; n = r.GetNextRecordNo(n)) {
      AnsiString s;
      r.GetAnsiString(r.records()[static_cast<std::size_t>(n - 1)].data(), 2, s);
      v.emplace_back(s, n);
    }
    const TStrCmpOptions o = r.GetColumnDef(2)->StrCmpOptions();
    std::sort(v.begin(), v.end(), [o](const auto& a, const auto& b) {
      const int c = CompareLocaleStrA(a.first.data(), int(a.first.size()), b.first.data(), int(b.first.size()), o, 512);
      return c != 0 ? c < 0 : a.second < b.second;
    });
    std::vector<std::int32_t> out;
    for (auto& p : v) out.push_back(p.second);
    return out;
  }
  fs::path dir;
  ZazOSFileSystem fsys;
  TVuvPageManager manager;
  TVuvServices services{1};
};

TEST_F(RelationIndexFiles, NamesAndKinds) {
  auto r6 = orders(6);
  EXPECT_EQ(r6->CalcIndexFileName(u"Name"), u"Orders!Name.tdbi");
  auto r5 = orders(5);
  EXPECT_EQ(r5->CalcIndexFileName(u"Name"), u"Orders!Name.ind");
  auto r3 = orders(3);
  EXPECT_EQ(r3->CalcIndexFileName(u"Name"), u"Name.ind");
  EXPECT_EQ(r3->CalcIndexFileName(u"Name.abc"), u"Name.abc");
  auto tmp3 = orders(3, u"~Work.dat");
  EXPECT_EQ(tmp3->CalcIndexFileName(u"Name"), u"Name.$$i");
  struct Kind {
    TestRelation* r;
    const char16_t* name;
    TVuvIndexKind kind;
  };
  for (const Kind& k : {Kind{r6.get(), u"sys_In0", tikConstraint}, Kind{r6.get(), u"sys_In3", tikAdl},
                        Kind{r6.get(), u"TMP001", tikUser}, Kind{r6.get(), u"tmp001", tikTemporary},
                        Kind{r6.get(), u"SYS_ID", tikAdl}, Kind{r6.get(), u"sys_Inr", tikAdl},
                        Kind{r6.get(), u"sys_Primary", tikConstraint}, Kind{r6.get(), u"a.b", tikUser},
                        Kind{r3.get(), u"Orders.inr", tikAdl}, Kind{r3.get(), u"Orders.in4", tikAdl},
                        Kind{r3.get(), u"Orders.$01", tikTemporary}, Kind{r3.get(), u"Name", tikUser},
                        Kind{r3.get(), u"Name.$$i", tikUser}, Kind{r3.get(), u"Name.xyz", tikUnknown}}) {
    EXPECT_EQ(k.r->GetIndexKind(k.name), k.kind) << rtl::toUtf8(k.name);
  }
  EXPECT_EQ(r6->CalcSysIndexName(-1), u"sys_Inr");
  EXPECT_EQ(r6->CalcSysIndexName(3), u"sys_In3");
  EXPECT_EQ(r6->GetSysIndexType(u"SYS_IN3"), 3);
  EXPECT_EQ(r6->GetSysIndexType(u"sys_In0"), -9999);
  EXPECT_EQ(r3->CalcSysIndexName(-2), u"Orders.id");
  EXPECT_EQ(r3->GetSysIndexType(u"Orders.in2"), 2);
  EXPECT_EQ(r6->CalcTempIndexName(7), u"tmp007");
  EXPECT_EQ(r3->CalcTempIndexName(7), u"Orders.$07");
  EXPECT_EQ(r3->GetTempIndexNumber(u"Orders.$07"), 7);
  r6->setSysIndexNos(2, 4, -1);
  EXPECT_EQ(r6->GetSysIndexNo(-1), 2);
  EXPECT_EQ(r6->GetSysIndexNo(-2), 4);
  EXPECT_EQ(r6->GetSysIndexNo(2), 6);
  EXPECT_EQ(r6->GetSysIndexNo(0), -1);
  services.ClearLastError();
  EXPECT_EQ(r6->GetIndexNo(u"Nothing"), -36);
  EXPECT_EQ(services.LastErrorCode(), 36);
  EXPECT_EQ(r6->GetIndexNo(u"SYS_ID"), 4);
  // A name once found to be no system name answers the same when asked again, and the system
  // names asked after it are still recognised, whatever their case.
  for (int round = 0; round < 2; ++round) {
    services.ClearLastError();
    EXPECT_EQ(r6->GetIndexNo(u"Nothing"), -36);
    EXPECT_EQ(services.LastErrorCode(), 36);
    EXPECT_EQ(r6->GetIndexNo(u"Nothing"), -36);
    EXPECT_EQ(r6->GetIndexNo(u"SYS_ID"), 4);
    EXPECT_EQ(r6->GetIndexNo(u"Nothing"), -36);
    EXPECT_EQ(r6->GetIndexNo(u"Sys_Inr"), 2);
    EXPECT_EQ(r6->GetIndexNo(u"sys_inr"), 2);
  }
}

TEST_F(RelationIndexFiles, BuiltOverManyRecordsSearchedWalkedAndReopened) {
  auto r = orders(6);
  fill(*r, 100000);
  const std::int16_t nameNo = r->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
  ASSERT_GE(nameNo, 0);
  const std::int16_t byQty = r->CreateIndex(u"ByQty", u"-Qty", false, 0, nullptr);
  ASSERT_GE(byQty, 0);
  EXPECT_TRUE(fs::exists(dir / "Orders!ByName.tdbi"));
  EXPECT_EQ(r->GetIndexNo(u"byname"), nameNo);
  const std::vector<std::int32_t> expected = byName(*r);
  const TVuvIndexNo byName = nameNo;
  EXPECT_EQ(walk(*r, byName), expected);
  std::vector<std::int32_t> back = walkBack(*r, byName);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);
  // Descending quantities, equal quantities by record number.
  const std::vector<std::int32_t> q = walk(*r, byQty);
  ASSERT_EQ(q.size(), 100000u);
  for (std::size_t i = 1; i < q.size(); ++i) {
    const std::int32_t a = q[i - 1] % 1000, b = q[i] % 1000;
    ASSERT_TRUE(a > b || (a == b && q[i - 1] < q[i])) << i;
  }
  // Searches: exact keys answer 3 with their first record; a missing key the next one (1).
  auto key = r->GetIndexFile(byName)->CreateLongIndexInfo();
  auto found = r->GetIndexFile(byName)->CreateLongIndexInfo();
  for (std::int32_t i : {1, 500, 77777, 100000}) {
    ASSERT_EQ(r->StringToIndex(byName, rtl::ansiToString(nameOf(i)), 0, u',', key.get()), 0);
    EXPECT_EQ(r->FindSortInfo(byName, key.get(), found.get()), 3);
    AnsiString s;
    r->GetAnsiString(r->records()[static_cast<std::size_t>(found->DateiVerweis - 1)].data(), 2, s);
    EXPECT_EQ(s, nameOf(i));
    EXPECT_EQ(r->LocateRecord(r->records()[static_cast<std::size_t>(i - 1)].data(), byName), found->DateiVerweis);
  }
  ASSERT_EQ(r->StringToIndex(byName, u"N5000a", 0, u',', key.get()), 0);
  EXPECT_EQ(r->FindSortInfo(byName, key.get(), found.get()), 1);
  ASSERT_EQ(r->StringToIndex(byName, u"Zzz", 0, u',', key.get()), 0);
  EXPECT_EQ(r->FindSortInfo(byName, key.get(), found.get()), 0);
  services.ClearLastError();
  EXPECT_EQ(r->FindSortInfo(100, key.get(), found.get()), -6);
  EXPECT_EQ(services.LastErrorCode(), 6);
  EXPECT_NE(services.LastErrorMsg().find(u"Index#100"), String::npos);
  // Closed and opened again on demand.
  TVuvIndexFile* f = r->GetIndexFile(byName);
  f->Flush();
  f->Close(true);
  EXPECT_FALSE(f->IsOpen);
  EXPECT_EQ(walk(*r, byName), expected);
  EXPECT_EQ(r->GetIndexFile(byName)->ItemCount(), 100000);
  EXPECT_EQ(r->reads, r->readsEnded);
}

TEST_F(RelationIndexFiles, ChunkedBuildsDeliverEveryRecordOnce) {
  auto r = orders(6);
  fill(*r, 100000);
  // Gaps in the record numbers.
  for (std::int32_t n = 3; n <= 100000; n += 7) r->records()[static_cast<std::size_t>(n - 1)].clear();
  r->setIndexChunkBytes(64 * 1024);
  const std::int16_t no = r->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
  ASSERT_GE(no, 0);
  const std::vector<std::int32_t> got = walk(*r, no);
  EXPECT_EQ(got, byName(*r));
  EXPECT_EQ(std::set<std::int32_t>(got.begin(), got.end()).size(), got.size());
  EXPECT_EQ(static_cast<std::int32_t>(got.size()), r->RecordCount());
}

// A unique build checks its keys on the sorted run when all items fit one chunk, and walks the
// whole index when they come in several: both refuse a key found twice wherever its records
// lie, with the same error.
TEST_F(RelationIndexFiles, AUniqueBuildIsRefusedWhereverItsRepeatedKeysLie) {
  struct Case {
    const char* what;
    std::int32_t record, of;  // Record takes the name of Of (none for 0)
    bool refused;
  } cases[] = {{"no repeat", 0, 0, false},
               {"neighbours", 11, 10, true},
               {"far apart", 2900, 5, true},
               {"the last and the first", 3000, 1, true}};
  int made = 0;
  for (const Case& c : cases) {
    std::vector<std::pair<std::int16_t, String>> answers;
    for (const std::int32_t chunk : {TVuvRelation::kIndexChunkBytes, 4096}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(chunk));
      auto r = orders(6, u"Unique" + IntToStr(++made) + u".tdbt");
      fill(*r, 3000);
      if (c.record > 0)
        r->SetAnsiString(r->records()[static_cast<std::size_t>(c.record - 1)].data(), 2, nameOf(c.of), false);
      r->setIndexChunkBytes(chunk);
      services.ClearLastError();
      const std::int16_t no = r->CreateIndex(u"ByName", u"Name", true, 0, nullptr);
      EXPECT_EQ(no < 0, c.refused);
      if (no < 0) {
        EXPECT_EQ(no, -30);
        EXPECT_EQ(services.LastErrorCode(), 30);
      } else {
        EXPECT_EQ(walk(*r, no), byName(*r));
      }
      answers.emplace_back(no < 0 ? no : 0, services.LastErrorMsg());
    }
    EXPECT_EQ(answers[0], answers[1]) << c.what;
  }
}

// The check of a one-chunk unique build passes over neighbours whose sort prefixes differ in
// their key bytes and compares the others field by field. Table of keys: a number (whose prefix
// ends in the record number), texts of a locale's collation equal only under it (case and
// accents), texts alike beyond their prefix, null values and two-level keys. Each build over one
// chunk must answer as the build over several, which checks the whole index walked in order.
TEST_F(RelationIndexFiles, AUniqueBuildOverOneChunkAnswersAsOverSeveral) {
  struct Case {
    const char* what;
    const char16_t* key;
    std::int32_t record;  // the record whose values are changed (none for 0)
    const char* name;     // its new name (nullptr: kept)
    bool nullName;        // its name and the next record's made null instead
    std::int32_t qty;     // its new quantity (-1: kept)
    int refused;          // 1 refused, 0 built, -1 as the several-chunk build answers
  } cases[] = {
      {"distinct numbers", u"Qty", 0, nullptr, false, -1, 0},
      {"a number twice", u"Qty", 200, nullptr, false, 17, 1},
      {"a number twice, descending", u"-Qty", 200, nullptr, false, 17, 1},
      {"distinct texts", u"Name", 0, nullptr, false, -1, 0},
      {"a text twice in other case and accents", u"Name", 150, "A HOSSZ\xda SZ\xd6VEG 0017", false, -1, 1},
      {"a text alike beyond its prefix", u"Name", 150, "a hossz\xfa sz\xf6veg 0017x", false, -1, 0},
      {"a text twice, descending", u"-Name", 150, "a hossz\xfa sz\xf6veg 0017", false, -1, 1},
      {"two levels, first alike", u"Name,Qty", 150, "a hossz\xfa sz\xf6veg 0017", false, -1, 0},
      {"two levels twice", u"Name,Qty", 150, "a hossz\xfa sz\xf6veg 0017", false, 141, 1},
      {"a short text twice", u"Name", 150, "0018", false, -1, 1},
      {"two null texts", u"Name", 150, "", true, -1, -1},
      {"a digraph against its letters", u"Name", 150, "a hossz\xfa sz\xf6veg 00cs", false, -1, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    std::vector<std::pair<std::int16_t, String>> answers;
    for (const std::int32_t chunk : {TVuvRelation::kIndexChunkBytes, 2048}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(chunk));
      auto r = std::make_unique<TestRelation>(&services, 6, u"Once" + IntToStr(++made) + u".tdbt");
      r->addColumn(u"Id", TVuvDataType::GetDataType(ctRecordId, false, 6), 0);
      r->addColumn(TVuvColumnDef::CreateStringColumnDef(
          u"Name", TVuvDataType::GetStringType(ctString, true, 40, u"Hungarian_CI_AI", 6), coNullable,
          u"Hungarian_CI_AI"));
      r->addColumn(u"Qty", TVuvDataType::GetDataType(ctInteger, true, 6), coNullable);
      r->useIndexStorage(&manager, &fsys, 1, String());
      ASSERT_EQ(r->openOver(), 0);
      // Short names of four digits, and names alike in their first 20 characters (at odd
      // records), one of them with "c" and "s" apart where a case has the letter "cs".
      for (std::int32_t i = 1; i <= 400; ++i) {
        Bytes b = r->newBuffer();
        r->SetInt32(b.data(), 1, i, false);
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", (i * 37) % 400);
        const AnsiString name = i == 399  ? AnsiString("a hossz\xfa sz\xf6veg 00c s")
                                : i % 2 != 0 ? "a hossz\xfa sz\xf6veg " + AnsiString(digits)
                                             : AnsiString(digits);
        r->SetAnsiString(b.data(), 2, name, false);
        r->SetInt32(b.data(), 3, i, false);
        r->append(b);
      }
      if (c.record > 0) {
        std::uint8_t* rec = r->records()[static_cast<std::size_t>(c.record - 1)].data();
        if (c.name) r->SetAnsiString(rec, 2, c.name, c.nullName);
        if (c.nullName) r->SetAnsiString(r->records()[static_cast<std::size_t>(c.record)].data(), 2, "", true);
        if (c.qty >= 0) r->SetInt32(rec, 3, c.qty, false);
      }
      r->setIndexChunkBytes(chunk);
      services.ClearLastError();
      const std::int16_t no = r->CreateIndex(u"Key", c.key, true, 0, nullptr);
      if (c.refused >= 0) {
        EXPECT_EQ(no < 0, c.refused == 1);
      }
      if (no < 0) {
        EXPECT_EQ(no, -30);
        EXPECT_EQ(services.LastErrorCode(), 30);
      } else {
        EXPECT_EQ(walk(*r, no).size(), 400u);
      }
      answers.emplace_back(no < 0 ? no : 0, services.LastErrorMsg());
    }
    EXPECT_EQ(answers[0], answers[1]) << c.what;
  }
}

TEST_F(RelationIndexFiles, BuildsBeyondTheChunkSize) {
  // Items of about 4 KB from 12,500 records: more than the 40 MiB of one sorted chunk.
  auto r = std::make_unique<TestRelation>(&services, 5, u"Big.tdbt");
  r->addColumn(u"Id", TVuvDataType::GetDataType(ctInteger, false, 5), 0);
  r->addColumn(TVuvColumnDef::CreateStringColumnDef(
      u"Text", TVuvDataType::GetStringType(ctString, false, 3990, u"ZuzudEV", 5), 0, String()));
  r->useIndexStorage(&manager, &fsys, 1, String());
  ASSERT_EQ(r->openOver(), 0);
  constexpr std::int32_t kRecords = 12500;
  for (std::int32_t i = 1; i <= kRecords; ++i) {
    Bytes b = r->newBuffer();
    r->SetInt32(b.data(), 1, i, false);
    r->SetAnsiString(b.data(), 2, nameOf(i) + std::string(3000, 'x'), false);
    r->append(b);
  }
  for (std::int32_t n = 5; n <= kRecords; n += 11) r->records()[static_cast<std::size_t>(n - 1)].clear();
  const std::int16_t no = r->CreateIndex(u"ByText", u"Text", false, 0, nullptr);
  ASSERT_GE(no, 0);
  ASSERT_TRUE(r->CheckIndexOpen(no, true));
  ASSERT_GT(static_cast<std::int64_t>(r->RecordCount()) * r->GetIndexFile(no)->IndSize(), TVuvRelation::kIndexChunkBytes);
  std::vector<std::int32_t> got = walk(*r, no);
  EXPECT_EQ(static_cast<std::int32_t>(got.size()), r->RecordCount());
  EXPECT_EQ(std::set<std::int32_t>(got.begin(), got.end()).size(), got.size());
  for (std::size_t i = 1; i < got.size(); ++i) {
    AnsiString a, b;
    r->GetAnsiString(r->records()[static_cast<std::size_t>(got[i - 1] - 1)].data(), 2, a);
    r->GetAnsiString(r->records()[static_cast<std::size_t>(got[i] - 1)].data(), 2, b);
    ASSERT_LE(CompareLocaleStrA(a.data(), int(a.size()), b.data(), int(b.size()), r->GetColumnDef(2)->StrCmpOptions(), 512), 0);
  }
}

TEST_F(RelationIndexFiles, LostAutomaticIndexesAreRebuiltAndOpenedInOneCall) {
  auto r = orders(6);
  fill(*r, 3000);
  std::unique_ptr<TVuvSortDef> def = r->CalcSysIndexDefinition(-1);
  ASSERT_TRUE(def);
  const std::int16_t inr = r->CreateIndex(def.get(), 0, nullptr);
  ASSERT_GE(inr, 0);
  r->setSysIndexNos(inr, -1, -1);
  EXPECT_TRUE(r->GetIndexFile(inr)->IsAutomatic());
  EXPECT_EQ(r->FindRecordId(1234), 1234);
  // The file disappears while closed: the next use builds it again and finds it open.
  r->GetIndexFile(inr)->Close(true);
  ASSERT_TRUE(fs::remove(dir / "Orders!sys_Inr.tdbi"));
  services.ClearLastError();
  EXPECT_TRUE(r->CheckIndexOpen(inr, true));
  EXPECT_TRUE(r->GetIndexFile(inr)->IsOpen);
  // Missing is no error for an automatic index: nothing recorded, the file not lost.
  EXPECT_EQ(services.LastErrorCode(), 0);
  EXPECT_FALSE(r->GetIndexFile(inr)->IsLost);
  EXPECT_EQ(r->FindRecordId(2999), 2999);
  EXPECT_EQ(walk(*r, inr).size(), 3000u);
  // A file whose bytes are damaged is built again too.
  r->GetIndexFile(inr)->Close(true);
  {
    std::ofstream damage(dir / "Orders!sys_Inr.tdbi", std::ios::binary | std::ios::trunc);
    damage << std::string(5000, '\x13');
  }
  EXPECT_TRUE(r->CheckIndexOpen(inr, true));
  EXPECT_EQ(r->FindRecordId(17), 17);
  EXPECT_EQ(r->FindRecordId(0), 0);
  EXPECT_EQ(r->FindRecordId(5000), 0);
  // A lost user index stays lost: 95 from then on.
  const std::int16_t user = r->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
  r->GetIndexFile(user)->Close(true);
  fs::remove(dir / "Orders!ByName.tdbi");
  EXPECT_FALSE(r->CheckIndexOpen(user, true));
  services.ClearLastError();
  EXPECT_FALSE(r->CheckIndexOpen(user, true));
  EXPECT_EQ(services.LastErrorCode(), 95);
  auto item = storage::newIndexInfo(64);
  EXPECT_EQ(r->FindFirstIndexInfo(user, item.get()), -95);
  EXPECT_THROW(r->CheckIndexOpen(user), EVuvEngine);
  // A lock that cannot be taken opens nothing.
  r->GetIndexFile(inr)->Close(true);
  r->failRead = -105;
  EXPECT_FALSE(r->CheckIndexOpen(inr, true));
  r->failRead = 0;
  // Purging removes the lost user index only when asked for automatic ones... it keeps user indexes.
  EXPECT_FALSE(r->PurgeUnusedIndexes());
}

TEST_F(RelationIndexFiles, TemporaryIndexesRemovalAndPurging) {
  auto r = orders(6);
  fill(*r, 50);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(r->CalcIndexDefinition(u"Qty", false, def), 0);
  const std::int16_t t1 = r->CreateTempIndex(def->CloneSortDef());
  const std::int16_t t2 = r->CreateTempIndex(def->CloneSortDef());
  const std::int16_t t3 = r->CreateTempIndex(def->CloneSortDef());
  ASSERT_GE(t3, 0);
  EXPECT_EQ(r->GetIndexFile(t1)->Name(), u"tmp001");
  EXPECT_EQ(r->GetIndexFile(t2)->Name(), u"tmp002");
  EXPECT_EQ(r->GetIndexFile(t3)->Name(), u"tmp003");
  const std::int16_t user = r->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
  // Removal rights: temporary indexes always, others with the right bit.
  EXPECT_EQ(r->CheckIndexRemovable(t1), 0);
  EXPECT_EQ(r->CheckIndexRemovable(user), -34);
  r->SetRights(kRightRemoveIndex);
  EXPECT_EQ(r->CheckIndexRemovable(user), 0);
  RecordingListener l;
  l.usesIndex = t2;
  r->AddAccessor(&l);
  EXPECT_EQ(r->CheckIndexRemovable(t2), -116);
  // Purging while another session holds a lock removes nothing.
  r->failExclusive = -33;
  EXPECT_FALSE(r->PurgeUnusedIndexes());
  EXPECT_NE(r->GetIndexFile(t1), nullptr);
  r->failExclusive = 0;
  EXPECT_TRUE(r->PurgeUnusedIndexes());
  EXPECT_EQ(r->GetIndexFile(t1), nullptr);
  EXPECT_NE(r->GetIndexFile(t2), nullptr);  // still in use
  EXPECT_EQ(r->GetIndexFile(t3), nullptr);
  EXPECT_NE(r->GetIndexFile(user), nullptr);
  EXPECT_FALSE(fs::exists(dir / "Orders!tmp001.tdbi"));
  EXPECT_TRUE(fs::exists(dir / "Orders!tmp002.tdbi"));
  EXPECT_EQ(r->exclusives, r->exclusivesEnded);
  // A number freed is handed out again.
  EXPECT_EQ(r->CreateTempIndex(def->CloneSortDef()), t1);
  r->RemoveAccessor(&l);
}

TEST_F(RelationIndexFiles, SpecificationsWorkItemsAndLockShortcuts) {
  auto r = orders(6);
  fill(*r, 10);
  const std::int16_t no = r->CreateIndex(u"ByNameQty", u"Name,-Qty", false, 0, nullptr);
  ASSERT_GE(no, 0);
  r->GetIndexFile(no)->Close(true);
  EXPECT_EQ(r->GetIndexSpecification(no, true, false, 0, false), u"Name, -Qty");
  // The text with column numbers reads back as the same definition.
  const String numbered = r->GetIndexSpecification(no, false, true, 0, false);
  EXPECT_EQ(numbered, u"$2, -$3");
  std::unique_ptr<TVuvSortDef> back;
  ASSERT_EQ(r->CalcIndexDefinition(numbered, false, back), 0);
  ASSERT_TRUE(r->CheckIndexOpen(no, true));
  EXPECT_TRUE(SameSortDefs(back.get(), r->GetIndexFile(no)->IndexDef()));
  EXPECT_EQ(r->GetIndexSpecification(7, true, false, 0, false), u"");
  r->GetIndexFile(no)->Close(true);
  PVuvLongIndexInfo w = r->GetIndexWorkInfo(no, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(r->GetIndexFile(no)->IsOpen);
  EXPECT_THROW(r->GetIndexWorkInfo(9, 0), EVuvEngine);
  const int reads = r->reads, writes = r->writes, exclusives = r->exclusives;
  EXPECT_EQ(r->CheckRead(), 0);
  EXPECT_EQ(r->WaitRead(), 0);
  EXPECT_EQ(r->WaitWrite(), 0);
  EXPECT_EQ(r->CheckExclusive(), 0);
  EXPECT_EQ(r->reads - reads, 2);
  EXPECT_EQ(r->writes - writes, 1);
  EXPECT_EQ(r->exclusives - exclusives, 1);
}

TEST_F(RelationIndexFiles, LimitsOfNewIndexes) {
  auto r = orders(6);
  std::unique_ptr<TVuvSortDef> def;
  ASSERT_EQ(r->CalcIndexDefinition(u"Qty", false, def), 0);
  def->LevelCount = 257;
  EXPECT_EQ(r->CreateIndex(def.get(), 0, nullptr), -61);
  ASSERT_EQ(r->CalcIndexDefinition(u"Qty", false, def), 0);
  def->SetSize(40000);
  EXPECT_EQ(r->CreateIndex(def.get(), 0, nullptr), -11);
  ASSERT_GE(r->CreateIndex(u"A", u"Qty", false, 0, nullptr), 0);
  EXPECT_EQ(r->CreateIndex(u"a", u"Name", false, 0, nullptr), -22);
}

TEST_F(RelationIndexFiles, FindIndexServesSortOrders) {
  auto r = orders(6);
  std::unique_ptr<TVuvSortDef> native;
  ASSERT_EQ(r->CalcIndexDefinition(u"Id", false, native), 0);
  r->nativeSortDef.LevelCount = native->LevelCount;
  r->nativeSortDef.Items[0] = native->Items[0];
  bool reverse = true;
  EXPECT_EQ(r->FindIndex(u"Id", 1u << tifoIncludeSpecial, reverse), kNativeSortNo);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(r->FindIndex(u"-Id", 1u << tifoIncludeSpecial, reverse), kNativeSortNo);
  EXPECT_TRUE(reverse);
  EXPECT_EQ(r->FindIndex(u"-Id", (1u << tifoIncludeSpecial) | (1u << tifoNoReverse), reverse), -1);
  EXPECT_EQ(r->FindIndex(u"Id", 0, reverse), -1);
  EXPECT_EQ(r->FindIndex(u"Id", 0, false, reverse), -6);
  EXPECT_EQ(r->FindIndex(u"Nobody", 1u << tifoIncludeSpecial), -1);
}

TEST_F(RelationIndexFiles, BookmarksAlreadyInOrderComeBackAsTheSortGivesThem) {
  // A list that is already in the order asked for is left as it is, any other is sorted: both
  // must answer the key order, equal keys by record number.
  auto r = orders(6);
  fill(*r, 2500);
  const std::vector<std::int32_t> name = byName(*r);
  std::vector<std::int32_t> qty(2500);
  for (std::int32_t i = 1; i <= 2500; ++i) qty[static_cast<std::size_t>(i - 1)] = i;
  std::stable_sort(qty.begin(), qty.end(), [](std::int32_t a, std::int32_t b) { return a % 1000 < b % 1000; });
  const std::vector<std::int32_t> nameDown(name.rbegin(), name.rend());
  struct Order {
    const char16_t* sort;
    const std::vector<std::int32_t>* all;
  };
  for (const Order& o : {Order{u"Name", &name}, Order{u"Qty", &qty}, Order{u"-Name", &nameDown}}) {
    std::vector<std::int32_t> want;
    for (std::size_t i = 0; i < o.all->size(); i += 7) want.push_back((*o.all)[i]);
    std::vector<std::int32_t> lastTwo = want, firstTwo = want, reversed(want.rbegin(), want.rend());
    std::swap(lastTwo[lastTwo.size() - 2], lastTwo.back());
    std::swap(firstTwo[0], firstTwo[1]);
    struct Case {
      const char* label;
      std::vector<std::int32_t> list, want;
    } cases[] = {{"in order", want, want},         {"last two swapped", lastTwo, want},
                 {"first two swapped", firstTwo, want}, {"reversed", reversed, want},
                 {"one", {want[3]}, {want[3]}},       {"none", {}, {}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(rtl::toUtf8(o.sort) + ": " + c.label);
      TVuvBookmarkList marks;
      for (std::int32_t n : c.list) marks.Append(n);
      ASSERT_EQ(r->SortBookmarks(o.sort, marks), 0);
      std::vector<std::int32_t> got;
      for (std::int32_t i = 0; i < marks.Size(); ++i) got.push_back(marks.GetItem(i));
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST_F(RelationIndexFiles, BookmarksSortedAndInsertedByKey) {
  auto r = orders(6);
  fill(*r, 200);
  TVuvBookmarkList marks;
  for (std::int32_t n = 200; n >= 1; n -= 3) marks.Append(n);
  marks.Delete(197);
  ASSERT_EQ(r->SortBookmarks(u"Name", marks), 0);
  std::vector<std::int32_t> got;
  for (std::int32_t i = 0; i < marks.Size(); ++i) got.push_back(marks.GetItem(i));
  std::vector<std::int32_t> all = byName(*r), expected;
  for (std::int32_t n : all)
    if ((200 - n) % 3 == 0 && n != 197) expected.push_back(n);
  EXPECT_EQ(got, expected);
  // Inserting keeps the order of an index.
  const std::int16_t no = r->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
  TVuvBookmarkList sorted;
  r->InsertRecordIntoBookmarks(17, sorted, no);
  EXPECT_EQ(sorted.Count(), 1);
  EXPECT_EQ(sorted.GetItem(0), 17);
  for (std::int32_t n : {5, 150, 1, 99, 33, 200, 2}) r->InsertRecordIntoBookmarks(n, sorted, no);
  std::vector<std::int32_t> in, want;
  for (std::int32_t i = 0; i < sorted.Size(); ++i) in.push_back(sorted.GetItem(i));
  for (std::int32_t n : all)
    if (std::set<std::int32_t>{17, 5, 150, 1, 99, 33, 200, 2}.count(n)) want.push_back(n);
  EXPECT_EQ(in, want);
  EXPECT_EQ(r->reads, r->readsEnded);
}

// Towns is a linked table of Orders with an identification index on its name.
class LinkTexts : public RelationIndexFiles {
 protected:
  void SetUp() override {
    RelationIndexFiles::SetUp();
    towns = orders(6, u"Towns.tdbt");
    auto* id = static_cast<TVuvRecordIdColumnDef*>(towns->GetColumnDef(1));
    id->SetIndexSpec(u"Name");
    id->SetUniqueIdInfo(true);
    for (const char* t : {"Eger", "Pécs", "Szeged"}) {
      Bytes b = towns->newBuffer();
      towns->SetAsStringA(b.data(), 2, rtl::stringToAnsi(rtl::fromUtf8(t)), false);
      towns->SetAutoNum(b.data());
      towns->append(b);
    }
    auto inr = towns->CalcSysIndexDefinition(-1);
    auto idDef = towns->CalcSysIndexDefinition(-2);
    ASSERT_TRUE(idDef);
    const std::int16_t inrNo = towns->CreateIndex(inr.get(), 0, nullptr);
    const std::int16_t idNo = towns->CreateIndex(idDef.get(), 0, nullptr);
    ASSERT_GE(idNo, 0);
    towns->setSysIndexNos(inrNo, idNo, -1);
    towns->SetRltnIdx(2);
    RelationList().SetRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 2), towns.get());
    ord = orders(6);
    ord->SetRltnIdx(1);
    RelationList().SetRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 1), ord.get());
    static_cast<TVuvAdlColumnDef*>(ord->GetColumnDef(4))->LinkedRltnIdx = 2;
  }
  void TearDown() override {
    RelationList().RemoveRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 1));
    RelationList().RemoveRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 2));
  }
  std::unique_ptr<TestRelation> towns, ord;
};

TEST_F(LinkTexts, LinksOnlyOnAnExactKey) {
  Bytes b = ord->newBuffer();
  const String pecs = u"Pécs";
  EXPECT_EQ(ord->SetLinkFromText(b.data(), 4, &pecs), 2);
  std::int32_t link = 0;
  EXPECT_TRUE(ord->GetLink(b.data(), 4, link));
  EXPECT_EQ(link, 2);
  std::int16_t match = -1;
  EXPECT_EQ(towns->FindIdInfo(u"pécs", match), 2);
  EXPECT_EQ(match, 2);
  // "Pé" lands on Pécs as the nearest key, but names another town: a new record.
  const String pe = u"Pé";
  EXPECT_EQ(towns->FindIdInfo(pe, match), 2);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(ord->SetLinkFromText(b.data(), 4, &pe), 4);
  ASSERT_EQ(towns->RecordCount(), 4);
  AnsiString name;
  towns->GetAnsiString(towns->records()[3].data(), 2, name);
  EXPECT_EQ(name, rtl::stringToAnsi(u"Pé"));
  // Beyond every key: appended too.
  const String zala = u"Zalaegerszeg";
  EXPECT_EQ(ord->SetLinkFromText(b.data(), 4, &zala), 5);
  // No text: no link.
  EXPECT_EQ(ord->SetLinkFromText(b.data(), 4, nullptr), 0);
  ord->GetLink(b.data(), 4, link);
  EXPECT_EQ(link, 0);
  // The identification text of a linked record.
  String info;
  EXPECT_EQ(ord->GetLinkInfo(4, 3, info), 0);
  EXPECT_EQ(info, u"#3");
  EXPECT_EQ(ord->GetLinkInfo(2, 3, info), -162);
  // Without the linked relation: 88, field unchanged.
  static_cast<TVuvAdlColumnDef*>(ord->GetColumnDef(4))->LinkedRltnIdx = 9;
  ord->SetLink(b.data(), 4, 77, false);
  EXPECT_EQ(ord->SetLinkFromText(b.data(), 4, &pecs), -88);
  EXPECT_TRUE(ord->GetLink(b.data(), 4, link));
  EXPECT_EQ(link, 77);
  // A table without identification index answers 64.
  EXPECT_EQ(ord->FindIdInfo(u"x", match), -64);
}

TEST_F(LinkTexts, RelationColumnsWritePairs) {
  // The pair table holds (own id, related id) at the start of each record.
  auto pairs = std::make_unique<TestRelation>(&services, 6, u"Orders!rel_Towns.tdbt");
  pairs->addColumn(u"Own", TVuvDataType::GetDataType(ctInteger, false, 6), 0);
  pairs->addColumn(u"Other", TVuvDataType::GetDataType(ctInteger, false, 6), 0);
  pairs->useIndexStorage(&manager, &fsys, 1, String());
  ASSERT_EQ(pairs->openOver(), 0);
  ASSERT_EQ(pairs->GetFieldPos(2), 4);
  RelationList().SetRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 3), pairs.get());
  auto rel = std::make_unique<TestRelation>(&services, 6, u"Orders.tdbt");
  rel->addColumn(u"Id", TVuvDataType::GetDataType(ctRecordId, false, 6), 0);
  auto* col = static_cast<TVuvAdlColumnDef*>(rel->addColumn(u"Towns", TVuvDataType::GetDataType(ctRelation, false, 6), 0));
  ASSERT_EQ(rel->openOver(), 0);
  col->LinkedRltnIdx = 2;
  col->RelatedRltnIdx = 3;
  Bytes b = rel->newBuffer();
  rel->SetInt32(b.data(), 1, 41, false);
  auto pairList = [&] {
    std::vector<std::pair<std::int32_t, std::int32_t>> v;
    for (auto& p : pairs->records()) {
      std::int32_t own = 0, other = 0;
      pairs->GetInt32(p.data(), 1, own);
      pairs->GetInt32(p.data(), 2, other);
      v.emplace_back(own, other);
    }
    return v;
  };
  const String text = u" Eger / Vác /Eger";
  EXPECT_EQ(rel->SetRelationFromText(b.data(), 2, &text), 0);
  using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(pairList(), (Pairs{{41, 1}, {41, 4}, {41, 1}}));
  EXPECT_EQ(towns->RecordCount(), 4);  // Vác was added
  // An empty item ends the list.
  const String cut = u"Szeged//Eger";
  pairs->records().clear();
  EXPECT_EQ(rel->SetRelationFromText(b.data(), 2, &cut), 0);
  EXPECT_EQ(pairList(), (Pairs{{41, 3}}));
  // With an index number 3 on (anything, own, other) a pair already there is not added again.
  for (const char16_t* spec : {u"Own", u"Other", u"Own,Other"}) ASSERT_GE(pairs->CreateIndex(spec, spec, false, 0, nullptr), 0);
  ASSERT_EQ(pairs->CreateIndex(u"Pairs", u"Other,Own,Other", false, 0, nullptr), 3);
  pairs->records().clear();
  EXPECT_EQ(rel->SetRelationFromText(b.data(), 2, &text), 0);
  EXPECT_EQ(pairList(), (Pairs{{41, 1}, {41, 4}}));
  // An index 3 that cannot be opened ends the work with its error.
  pairs->GetIndexFile(3)->Close(true);
  pairs->GetIndexFile(3)->IsLost = true;
  EXPECT_EQ(rel->SetRelationFromText(b.data(), 2, &text), -95);
  RelationList().RemoveRelation(TRelationList::CalcRltnHdl(services.SessionHdl(), 3));
}

}  // namespace
