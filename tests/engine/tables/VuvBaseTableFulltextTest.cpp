// Full-text indexes of a base table in a directory database: the index file beside the
// table, the dictionary table opened through the session's catalog, upkeep on append,
// replace and delete, refilling, deleting and searching.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazUtils.h"
#include "engine/tables/VuvAccessor.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/tables/FulltextCases.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;

namespace {

String u16(const fs::path& P) { return String(P.u16string()); }

constexpr std::int16_t kTargy = 2, kPartner = 3, kJegyzet = 4;

class FulltextTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    session_ = static_cast<TVuvLocalSession*>(owned.get());
    handle_ = SessionList().AddSession(owned);
    ASSERT_EQ(session_->Initialize(handle_), 0);
    db_ = testsupport::testDir("ftt_") / "Iktato";
    ASSERT_EQ(session_->CreateDatabase(dbtDbDirectory, u16(db_), tmlUnmanaged, temNone, u""), 0)
        << rtl::toUtf8(session_->Services()->LastErrorMsg());
    session_->Catalog()->SetLocation(u16(db_));
    ASSERT_EQ(session_->OpenDb(), 0);
  }
  void TearDown() override {
    session_->CloseDb();
    SessionList().DeleteSession(handle_);
  }

  TVuvServices* services() const { return session_->Services(); }
  std::string lastError() const { return rtl::toUtf8(services()->LastErrorMsg()); }

  // The dictionary: a wide keyword column with an index on it and a record id.
  void createDictionary(const String& Name, std::int16_t Level = 6) {
    TVuvBaseTable t(services());
    t.SetFileName(Name + (Level >= 6 ? u".tdbt" : u".dat"));
    t.SetLevel(Level);
    ASSERT_EQ(t.AddColumn(u"Szo", Level >= 6 ? 18 : 1, 60, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    ASSERT_GE(t.CreateIndex(u"BySzo", u"Szo", false, 0, nullptr), 0) << lastError();
    t.Close();
  }
  // The documents: a record id, a subject (wide), a partner (8-bit) and a wide memo.
  void createDocuments(const String& Name, std::int16_t Level = 6, const String& Key = u"") {
    TVuvBaseTable t(services());
    t.SetFileName(Name + (Level >= 6 ? u".tdbt" : u".dat"));
    t.SetLevel(Level);
    if (!Key.empty()) {
      t.SetEncryptionMethod(temBlowfish);
      t.SetKey(Key);
    }
    ASSERT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Targy", Level >= 6 ? 18 : 1, 80, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Partner", 1, 40, 0, u"", u""), 0);
    ASSERT_EQ(t.AddColumn(u"Jegyzet", Level >= 6 ? 19 : 7, 0, 0, u"", u""), 0);
    ASSERT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
    t.Close();
  }
  TVuvRltnIdx open(const String& Name, const String& Key = u"") {
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Name, Key, 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }
  TVuvBaseTable* table(TVuvRltnIdx Idx) { return dynamic_cast<TVuvBaseTable*>(session_->Catalog()->GetRelation(Idx)); }
  TVuvAccessor& accessor(TVuvRltnIdx Idx) { return *session_->Catalog()->GetAccessor(Idx); }

  static std::int16_t append(TVuvAccessor& A, const String& Targy, const std::string& Partner = "",
                             const String& Jegyzet = u"") {
    std::int16_t r = A.Append();
    if (r >= 0) r = A.SetAsStringW(kTargy, Targy, false);
    if (r >= 0) r = A.SetAsStringA(kPartner, Partner, false);
    if (r >= 0 && !Jegyzet.empty()) r = A.SetWideMemo(kJegyzet, Jegyzet);
    if (r >= 0) r = A.Post();
    return r;
  }
  static std::int16_t gotoRecord(TVuvAccessor& A, std::int32_t No) {
    for (std::int16_t r = A.First(); r == 0; r = A.Next())
      if (A.RecordNo() == No) return 0;
    return -1;
  }
  std::vector<std::int32_t> search(TVuvBaseTable& T, const String& Expr, const TVuvColumnArray& Columns = {}) {
    TVuvFulltextResult R(1);
    const std::int16_t r = T.SearchFullText(Columns, Expr, &R, 0, nullptr);
    EXPECT_EQ(r, 0) << lastError();
    std::vector<std::int32_t> V;
    for (std::int32_t I = 1; I <= R.MaxRecordCount(); ++I)
      if (R.IsIncluded(I)) V.push_back(I);
    return V;
  }
  // Runs Inspect under the table's read lock. Between operations the catalog's unlock thread
  // may lower the table's write lock at any moment and flush its full-text indexes, moving
  // their page cursors: a look into an index from outside the engine's own calls takes the
  // read lock first, as those calls do.
  template <typename F>
  static auto underRead(TVuvBaseTable& T, F Inspect) {
    EXPECT_EQ(T.WaitRead(), 0);
    TVuvHeldRead read(T);
    return Inspect();
  }
  // The items of index No of T as (word, record, count, mask), with the words from its
  // dictionary.
  static std::set<std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>> items(TVuvBaseTable& T,
                                                                                       std::int16_t No = 1) {
    return underRead(T, [&] { return itemsOf(*T.GetFullTextIndex(No)); });
  }
  static std::set<std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>> itemsOf(TVuvFulltextIndex& I) {
    std::map<std::int32_t, String> Names;
    String W, Found;
    std::int32_t Pos = 0, At = 0;
    for (std::int32_t Id = I.Dictionary()->NextWithPrefix(u"", W, Pos, Found, At); Id != 0;
         Id = I.Dictionary()->NextWithPrefix(u"", W, Pos, Found, At)) {
      Names[Id] = Found;
      W = Found;
      Pos = At;
    }
    std::set<std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>> S;
    for (const auto& It : I.Items()) S.emplace(Names.count(It.WordId) ? Names[It.WordId] : u"?", It.RecordNo, It.Count, It.Mask);
    return S;
  }

  fs::path db_;
  std::int16_t handle_ = 0;
  TVuvLocalSession* session_ = nullptr;
};

TEST_F(FulltextTableTest, CreatedIndexFileDictionaryAndNames) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(append(accessor(idx), u"első levél", rtl::stringToAnsi(u"Kovács")), 0);
  ASSERT_EQ(t.CreateFullTextIndex(u"Szoveg", u"Targy, Partner,Jegyzet", u"Szotar", u"", nullptr), 0) << lastError();
  EXPECT_TRUE(fs::exists(db_ / "Irat!Szoveg.tdbf"));
  EXPECT_EQ(t.FullTextIndexCount(), 1);
  EXPECT_EQ(t.GetFullTextIndexNo(u"SZOVEG"), 1);
  EXPECT_EQ(t.GetFullTextIndexNo(u"masik"), 0);
  TVuvFulltextIndex* ft = t.GetFullTextIndex(1);
  EXPECT_EQ(ft->Columns(), (TVuvColumnNoList{kTargy, kPartner, kJegyzet}));
  EXPECT_EQ(ft->Layout().ItemSize(), 10);
  // The dictionary was opened through the catalog; its words carry the records' ids.
  const TVuvRltnIdx dict = session_->Catalog()->FindRltnIdx(u"Szotar");
  ASSERT_GT(dict, 0);
  EXPECT_EQ(session_->Catalog()->GetRelation(dict)->RecordCount(), 3);
  EXPECT_EQ(search(t, u"kovács"), std::vector<std::int32_t>{1});
  // The data file lists the index with its extension, and the file is enciphered from level 6
  // with the table's cryptor (plain here: the database has no key).
  EXPECT_EQ(t.DataFile()->IndexNames().IndexOf(u"Szoveg.tdbf"), 0);
  // Errors: a name in use (-23), an existing file (-22), a missing dictionary (-88), an
  // unknown column (-14).
  EXPECT_EQ(t.NewFullTextIndex(u"szoveg", u"Targy", u"Szotar", u"", nullptr), -22);
  std::ofstream(db_ / "Irat!Foglalt.tdbf") << "x";
  EXPECT_EQ(t.NewFullTextIndex(u"Foglalt", u"Targy", u"Szotar", u"", nullptr), -22);
  EXPECT_EQ(t.NewFullTextIndex(u"Masik", u"Targy", u"NincsIlyen", u"", nullptr), -88);
  EXPECT_EQ(lastError(), "Table \"NincsIlyen\" not found");
  // A dictionary file that is there but cannot be opened: still -88, with the reason the
  // opening gave after the name.
  std::ofstream(db_ / "Serult.tdbt", std::ios::binary) << std::string(100, '\x5a');
  EXPECT_EQ(t.NewFullTextIndex(u"Masik", u"Targy", u"Serult", u"", nullptr), -88);
  EXPECT_EQ(lastError().rfind("Table \"Serult: ", 0), 0u) << lastError();
  EXPECT_GT(lastError().size(), std::string("Table \"Serult: \" not found").size()) << lastError();
  EXPECT_EQ(t.NewFullTextIndex(u"Masik", u"Targy,Nincs", u"Szotar", u"", nullptr), -14);
  EXPECT_FALSE(fs::exists(db_ / "Irat!Masik.tdbf"));
  EXPECT_EQ(t.FullTextIndexCount(), 1);
  // A level-6 column restriction uses the index holding the columns; none holds column 1.
  EXPECT_EQ(search(t, u"levél", {kTargy}), std::vector<std::int32_t>{1});
  TVuvFulltextResult none(1);
  EXPECT_EQ(t.SearchFullText({1}, u"levél", &none, 0, nullptr), -6);

  // Reopened, the table registers the index from its list and the search opens it.
  session_->Catalog()->CloseRelation(idx, true, true);
  const TVuvRltnIdx again = open(u"Irat");
  EXPECT_EQ(table(again)->FullTextIndexCount(), 1);
  EXPECT_EQ(search(*table(again), u"els*"), std::vector<std::int32_t>{1});
  // Opening named the columns from the file's column numbers.
  EXPECT_EQ(table(again)->GetFullTextIndex(1)->FieldNames(), u"Targy,Partner,Jegyzet");
  TStringList files;
  table(again)->GetFileNames(files);
  std::vector<String> names;
  for (int i = 0; i < files.Count(); ++i) names.push_back(ExtractFileName(files[i]));
  EXPECT_EQ(names, (std::vector<String>{u"Irat.tdbt", u"Irat!sys_Inr.tdbi", u"Irat!Szoveg.tdbf", u"Irat.tdbb"}));
  // Deleting removes the file and the name.
  EXPECT_EQ(table(again)->DeleteFulltextIndex(1), 0);
  EXPECT_FALSE(fs::exists(db_ / "Irat!Szoveg.tdbf"));
  EXPECT_EQ(table(again)->DataFile()->IndexNames().IndexOf(u"Szoveg.tdbf"), -1);
  EXPECT_EQ(table(again)->SearchFullText({}, u"levél", &none, 0, nullptr), -6);
}

TEST_F(FulltextTableTest, EveryOperatorThroughTheTableMatchesBruteForce) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  const auto& corpus = fttest::corpus();
  // Upkeep on append: the texts go in after the index exists.
  for (const String& text : corpus) ASSERT_EQ(append(accessor(idx), text), 0) << lastError();
  const auto n = static_cast<std::int32_t>(corpus.size());
  for (const fttest::SearchCase& c : fttest::searchCases()) {
    std::vector<std::int32_t> expected;
    for (std::int32_t r = 1; r <= n; ++r)
      if (fttest::bruteForce(corpus[r - 1], c.Cnf)) expected.push_back(r);
    EXPECT_EQ(search(t, c.Expr), expected) << rtl::toUtf8(c.Expr);
  }
}

TEST_F(FulltextTableTest, ReplacingAndDeletingChangeExactlyTheirItems) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy,Jegyzet", u"Szotar", u"", nullptr), 0) << lastError();
  TVuvAccessor& a = accessor(idx);
  ASSERT_EQ(append(a, u"a b"), 0);
  ASSERT_EQ(append(a, u"b", "", u"d"), 0);
  ASSERT_EQ(append(a, u"e"), 0);
  TVuvFulltextIndex& ft = *t.GetFullTextIndex(1);
  const std::int32_t idB = ft.Dictionary()->Lookup(u"b");
  const auto bBefore = underRead(t, [&] { return ft.PackedItem(1, idB); });
  ASSERT_FALSE(bBefore.empty());
  // "a b" becomes "b c": b's item stays as it was, a's item goes, c's item comes.
  ASSERT_EQ(gotoRecord(a, 1), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetAsStringW(kTargy, u"b c", false), 0);
  ASSERT_EQ(a.Post(), 0) << lastError();
  EXPECT_EQ(underRead(t, [&] { return ft.PackedItem(1, idB); }), bBefore);
  const std::int32_t idA = ft.Dictionary()->Lookup(u"a");
  EXPECT_TRUE(underRead(t, [&] { return ft.PackedItem(1, idA); }).empty());
  using Item = std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>;
  EXPECT_EQ(items(t), (std::set<Item>{{u"b", 1, 1, 1}, {u"c", 1, 1, 1}, {u"b", 2, 1, 1}, {u"d", 2, 1, 2}, {u"e", 3, 1, 1}}));
  // A memo value replaced: only its column's bit changes.
  ASSERT_EQ(gotoRecord(a, 2), 0);
  ASSERT_EQ(a.Edit(), 0);
  ASSERT_EQ(a.SetWideMemo(kJegyzet, u"b"), 0);
  ASSERT_EQ(a.Post(), 0) << lastError();
  EXPECT_EQ(items(t), (std::set<Item>{{u"b", 1, 1, 1}, {u"c", 1, 1, 1}, {u"b", 2, 2, 3}, {u"e", 3, 1, 1}}));
  // Deleting record 1 of the heap moves record 3 into its place: its words move with it.
  ASSERT_EQ(gotoRecord(a, 1), 0);
  ASSERT_GE(a.DeleteRecord(), 0) << lastError();
  EXPECT_EQ(items(t), (std::set<Item>{{u"b", 2, 2, 3}, {u"e", 1, 1, 1}}));
  EXPECT_EQ(search(t, u"e"), std::vector<std::int32_t>{1});
  EXPECT_TRUE(search(t, u"c").empty());
  // A refill gives the same items as the upkeep did.
  const auto kept = items(t);
  ASSERT_EQ(t.RefreshFullTextIndex(1, nullptr), 0) << lastError();
  EXPECT_EQ(items(t), kept);
}

TEST_F(FulltextTableTest, WordsCutToOneKeywordShareOneItem) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Jegyzet", u"Szotar", u"", nullptr), 0) << lastError();
  // The keyword column holds 60 characters: two 70-character words alike in their first 60 are
  // one keyword, counted twice in the record, by upkeep and by a refill alike.
  const String stem(60, u'x');
  ASSERT_EQ(append(accessor(idx), u"", "", stem + u"aaaaaaaaaa " + stem + u"bbbbbbbbbb rövid"), 0) << lastError();
  using Item = std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>;
  const std::set<Item> expected{{stem, 1, 2, 1}, {u"rövid", 1, 1, 1}};
  EXPECT_EQ(items(t), expected);
  ASSERT_EQ(t.RefreshFullTextIndex(1, nullptr), 0) << lastError();
  EXPECT_EQ(items(t), expected);
}

TEST_F(FulltextTableTest, RefillOverThirtyThousandRecordsEqualsUpkeep) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  TVuvAccessor& a = accessor(idx);
  // 30,000 subjects with about 20,000 distinct file numbers among them: more than 10,000
  // words are pending more than once while refilling.
  auto subject = [](int I, int Version) {
    static const char16_t* kCommon[] = {u"irat", u"ügy", u"levél", u"határidő", u"osztály"};
    return String(kCommon[(I + Version) % 5]) + u" szám" + rtl::fromUtf8(std::to_string((I * 7919 + Version) % 20000)) +
           u" " + kCommon[(I * 3) % 5];
  };
  ASSERT_EQ(t.BeginWrite(true), 0);
  for (int i = 1; i <= 30000; ++i) ASSERT_EQ(append(a, subject(i, 0)), 0) << i << lastError();
  // Some replaced, some deleted (a deleted heap record takes the last one's place).
  for (int no = 11; no <= 30000; no += 997) {
    ASSERT_EQ(gotoRecord(a, no), 0);
    ASSERT_EQ(a.Edit(), 0);
    ASSERT_EQ(a.SetAsStringW(kTargy, subject(no, 1), false), 0);
    ASSERT_EQ(a.Post(), 0) << lastError();
  }
  for (int no = 5; no <= 29000; no += 1499) {
    ASSERT_EQ(gotoRecord(a, no), 0);
    ASSERT_GE(a.DeleteRecord(), 0) << lastError();
  }
  ASSERT_EQ(t.EndWrite(), 0);
  TVuvFulltextIndex& ft = *t.GetFullTextIndex(1);
  const auto upkeep = items(t);
  EXPECT_GT(upkeep.size(), 80000u);
  std::vector<std::int32_t> progress;
  ASSERT_EQ(t.RefreshFullTextIndex(1, [&](std::int32_t Done, std::int32_t) {
    progress.push_back(Done);
    return std::int16_t{0};
  }),
            0)
      << lastError();
  // 0, at least two batches on the way, and the end.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), t.RecordCount());
  EXPECT_EQ(items(t), upkeep);
  std::int32_t count = 0, wrong = -1;
  underRead(t, [&] { ft.CheckTree(count, wrong); });
  EXPECT_EQ(wrong, 0);
}

TEST_F(FulltextTableTest, RefreshKeepsADictionaryThatAnotherIndexUses) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  createDocuments(u"Level");
  const TVuvRltnIdx irat = open(u"Irat"), level = open(u"Level");
  ASSERT_EQ(append(accessor(irat), u"alma körte"), 0);
  ASSERT_EQ(append(accessor(level), u"szilva körte"), 0);
  ASSERT_EQ(table(irat)->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(table(level)->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  const auto otherItems = items(*table(level));
  ASSERT_EQ(otherItems.size(), 2u);
  // Refilling one index leaves the shared dictionary as it is: the other's word ids stay valid.
  ASSERT_EQ(table(irat)->RefreshFullTextIndex(1, nullptr), 0) << lastError();
  EXPECT_EQ(items(*table(level)), otherItems);
  EXPECT_EQ(search(*table(level), u"szilva"), std::vector<std::int32_t>{1});
  EXPECT_EQ(search(*table(irat), u"alma"), std::vector<std::int32_t>{1});
  // Alone with its dictionary, a refill empties it first.
  createDictionary(u"Sajat");
  ASSERT_EQ(table(irat)->CreateFullTextIndex(u"ft2", u"Partner", u"Sajat", u"", nullptr), 0) << lastError();
  TVuvRelation* own = session_->Catalog()->FindRelation(u"Sajat");
  ASSERT_NE(own, nullptr);
  TVuvAccessor extra(own, u"x");
  ASSERT_EQ(extra.Append(), 0);
  ASSERT_EQ(extra.SetAsStringW(1, u"maradvány", false), 0);
  ASSERT_EQ(extra.Post(), 0);
  EXPECT_EQ(own->RecordCount(), 1);
  ASSERT_EQ(table(irat)->RefreshFullTextIndex(2, nullptr), 0) << lastError();
  EXPECT_EQ(own->RecordCount(), 0);  // the partner column is empty: no words at all
}

TEST_F(FulltextTableTest, FailedDictionaryAppendDropsThatWordAndRecordsTheError) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(append(accessor(idx), u"alma"), 0);
  // The dictionary becomes read-only for this session: appending a new word fails.
  TVuvRelation* dict = session_->Catalog()->FindRelation(u"Szotar");
  dict->SetRights(0);
  EXPECT_LT(append(accessor(idx), u"alma bor"), 0);
  EXPECT_NE(services()->LastErrorCode(), 0);
  // Nothing of the failed change is left; no item carries an id that is not its word's.
  using Item = std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>;
  EXPECT_EQ(items(t), (std::set<Item>{{u"alma", 1, 1, 1}}));
  EXPECT_EQ(t.RecordCount(), 1);
  dict->SetRights(15);
  ASSERT_EQ(append(accessor(idx), u"alma bor"), 0) << lastError();
  EXPECT_EQ(search(t, u"bor"), std::vector<std::int32_t>{2});
}

// The dictionary table walked once for a prefix gives exactly the words, ids and order that
// its word-by-word search gives, and a pattern matches the words FindWord finds one by one.
TEST_F(FulltextTableTest, OneWalkOfTheDictionaryEqualsItsWordByWordSearch) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(t.BeginWrite(true), 0);
  for (int i = 0; i < 400; ++i) {
    const String n = rtl::fromUtf8(std::to_string(i * 37 % 1000));
    ASSERT_EQ(append(accessor(idx), u"alma almafa Almás alom ügy" + n + u" Ügyirat ügyfél ügy" + n + u"x zab z" + n), 0)
        << lastError();
  }
  ASSERT_EQ(t.EndWrite(), 0);
  TVuvFulltextIndex& ft = *t.GetFullTextIndex(1);
  IVuvFulltextDictionary& dict = *ft.Dictionary();
  for (const String prefix : {u"", u"alm", u"ALM", u"ügy", u"Ügy1", u"ügy99", u"z", u"zab", u"zz", u"a"}) {
    SCOPED_TRACE(rtl::toUtf8(prefix));
    std::vector<std::pair<std::int32_t, String>> stepped, walked;
    String after, found;
    std::int32_t afterPos = 0, pos = 0;
    for (std::int32_t id = dict.NextWithPrefix(prefix, after, afterPos, found, pos); id != 0;
         id = dict.NextWithPrefix(prefix, after, afterPos, found, pos)) {
      stepped.emplace_back(id, found);
      after = found;
      afterPos = pos;
    }
    dict.ForEachWithPrefix(prefix, [&](std::int32_t Id, const String& Word) {
      walked.emplace_back(Id, Word);
      return true;
    });
    EXPECT_EQ(walked, stepped);
    if (prefix != u"zz") {
      EXPECT_FALSE(stepped.empty());
    }
    // A walk stops where its visitor says so.
    std::size_t visits = 0;
    dict.ForEachWithPrefix(prefix, [&](std::int32_t, const String&) { return ++visits < 3; });
    EXPECT_EQ(visits, std::min<std::size_t>(3, stepped.size()));
  }
  for (const String pattern : {u"alm*", u"ügy1?", u"*", u"?lma", u"ügy*x", u"alma", u"Ügyirat", u"zzz*"}) {
    SCOPED_TRACE(rtl::toUtf8(pattern));
    std::vector<std::int32_t> stepped, walked;
    String word;
    std::int32_t pos = 0;
    for (std::int32_t id = ft.FindWord(pattern, word, pos); id != 0; id = ft.FindWord(pattern, word, pos))
      stepped.push_back(id);
    ft.ForEachWordMatching(pattern, [&](std::int32_t Id) { walked.push_back(Id); });
    EXPECT_EQ(walked, stepped);
  }
  // Through the table: the records whose number has three digits beginning with 3.
  std::vector<std::int32_t> expected;
  for (int i = 0; i < 400; ++i)
    if (i * 37 % 1000 >= 300 && i * 37 % 1000 <= 399) expected.push_back(i + 1);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(search(t, u"ügy3??x"), expected);
}

// A dictionary record whose word is not the one its index item holds (the record damaged,
// "szilva" cut to "szil"): the search for the word stops with the index-corrupt error instead
// of starting again after "szil" and finding the same item for ever.
TEST_F(FulltextTableTest, ADictionaryRecordThatDiffersFromItsIndexItemIsError95) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  {
    const TVuvRltnIdx idx = open(u"Irat");
    ASSERT_EQ(table(idx)->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
    ASSERT_EQ(append(accessor(idx), u"szilva"), 0);
    ASSERT_EQ(search(*table(idx), u"szilva"), std::vector<std::int32_t>{1});
  }
  session_->CloseDb();
  const fs::path dict = db_ / "Szotar.tdbt";
  std::string bytes;
  {
    std::ifstream in(dict, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string word("s\0z\0i\0l\0v\0a\0", 12);
  const std::size_t at = bytes.find(word);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(word, at + 1), std::string::npos);
  ASSERT_EQ(bytes[at - 2], 6);  // the length in front of the characters
  bytes[at - 2] = 4;
  std::ofstream(dict, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(session_->OpenDb(), 0);
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvFulltextResult none(1);
  services()->ClearLastError();
  EXPECT_LT(table(idx)->SearchFullText({}, u"szilva", &none, 0, nullptr), 0);
  EXPECT_EQ(services()->LastErrorCode(), 95) << lastError();
}

TEST_F(FulltextTableTest, RefreshingAllWaitsForTheWriteLockOfAnotherProcess) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  ASSERT_EQ(append(accessor(idx), u"alma"), 0);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  t.CheckUnlock(TickCount() + TVuvBaseTable::kUnlockDelay + 1);
  HelperProcess p;
  ASSERT_EQ(p.call("open " + (db_ / "Irat.tdbt").string() + " 77 0"), "ok 0");
  ASSERT_EQ(p.call("beginread 1"), "ok 0");
  // Another session reads: the refill cannot have the write lock and changes nothing. (The
  // wait for the lock runs on an injected clock.)
  const auto before = items(t);
  {
    rtl::ManualClock clock;
    rtl::ClockOverride guard(clock);
    EXPECT_LT(t.RefreshAllFulltextIndexes(), 0);
  }
  EXPECT_EQ(t.CountWriteLocks(), 0);
  ASSERT_EQ(p.call("endread"), "ok 0");
  ASSERT_EQ(p.call("unlock"), "ok 0");
  EXPECT_EQ(t.RefreshAllFulltextIndexes(), 0) << lastError();
  EXPECT_EQ(t.CountWriteLocks(), 0);
  EXPECT_EQ(items(t), before);
}

TEST_F(FulltextTableTest, TwoProcessesKeepOneIndexAndDictionaryUpToDate) {
  createDictionary(u"Szotar");
  createDocuments(u"Irat");
  const TVuvRltnIdx idx = open(u"Irat");
  TVuvBaseTable& t = *table(idx);
  TVuvAccessor& a = accessor(idx);
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(append(a, u"alma"), 0);
  // The other process works on the same table, index file and dictionary table; the catalogs'
  // unlock threads lower idle locks in both.
  HelperProcess p;
  ASSERT_EQ(p.call("dbopen " + db_.string()), "ok 0");
  EXPECT_EQ(p.call("dbsearch Irat alma"), "ok 1");
  ASSERT_EQ(p.call("dbappend Irat 2 körte"), "ok 0");
  EXPECT_EQ(p.call("dbsearch Irat körte"), "ok 2");
  EXPECT_EQ(search(t, u"körte"), std::vector<std::int32_t>{2});
  // The word "körte" is the other's dictionary record now: the same id serves both.
  ASSERT_EQ(append(a, u"szilva körte"), 0);
  EXPECT_EQ(p.call("dbsearch Irat körte"), "ok 2 3");
  EXPECT_EQ(p.call("dbsearch Irat szilva"), "ok 3");
  // Turns of appends, edits and deletes on both sides leave both with the same answers as a
  // search of the texts.
  std::map<std::int32_t, std::string> texts{{1, "alma"}, {2, "körte"}, {3, "szilva körte"}};
  for (int round = 0; round < 15; ++round) {
    const std::string mine = "sajat" + std::to_string(round), theirs = "masik" + std::to_string(round);
    ASSERT_EQ(append(a, rtl::fromUtf8(mine + " közös")), 0) << lastError();
    texts[t.RecordCount()] = mine + " közös";
    ASSERT_EQ(p.call("dbappend Irat 2 " + theirs), "ok 0");
    texts[static_cast<std::int32_t>(texts.size()) + 1] = theirs;
  }
  ASSERT_EQ(p.call("dbedit Irat 2 masik3 2 átírva"), "ok 0");
  for (auto& [no, text] : texts)
    if (text == "masik3") text = "átírva";
  ASSERT_EQ(p.call("dbdelete Irat 2 alma"), "ok 0");  // record 33 moves to number 1
  texts[1] = texts[static_cast<std::int32_t>(texts.size())];
  texts.erase(static_cast<std::int32_t>(texts.size()));
  for (const char* word : {"közös", "masik*", "sajat1*", "átírva", "alma", "körte"}) {
    std::string expected = "ok";
    std::vector<std::int32_t> mine;
    for (const auto& [no, text] : texts)
      if (fttest::bruteForce(rtl::fromUtf8(text), {{{false, rtl::fromUtf8(word)}}})) {
        expected += " " + std::to_string(no);
        mine.push_back(no);
      }
    EXPECT_EQ(p.call(std::string("dbsearch Irat ") + word), expected) << word;
    EXPECT_EQ(search(t, rtl::fromUtf8(word)), mine) << word;
  }
  EXPECT_EQ(p.call("dbclose"), "ok");
}

TEST_F(FulltextTableTest, EncipheredWithTheTableAndRenamedWithIt) {
  createDictionary(u"Szotar");
  createDocuments(u"Titkos", 6, u"jelszó");
  TVuvRltnIdx idx = open(u"Titkos", u"jelszó");
  ASSERT_EQ(append(accessor(idx), u"titkos szerződés"), 0);
  ASSERT_EQ(table(idx)->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(table(idx)->Flush(1), 0);
  auto page0 = [](const fs::path& P) {
    std::ifstream in(P, std::ios::binary);
    std::string bytes(6, '\0');
    in.read(bytes.data(), 6);
    return bytes;
  };
  // The plain header would begin with the magic 0x00E537AF and the level 6.
  const std::string plain("\xAF\x37\xE5\x00\x06\x00", 6);
  EXPECT_NE(page0(db_ / "Titkos!ft.tdbf"), plain);
  // Renamed, the table takes its full-text file along and still finds its words.
  ASSERT_EQ(table(idx)->Rename(u"Titok"), 0) << lastError();
  EXPECT_FALSE(fs::exists(db_ / "Titkos!ft.tdbf"));
  EXPECT_TRUE(fs::exists(db_ / "Titok!ft.tdbf"));
  EXPECT_EQ(search(*table(idx), u"szerz*"), std::vector<std::int32_t>{1});
  session_->Catalog()->CloseRelation(idx, true, true);
  idx = open(u"Titok", u"jelszó");
  EXPECT_EQ(search(*table(idx), u"titkos"), std::vector<std::int32_t>{1});
  // The index of a plain table is written as it is.
  createDocuments(u"Nyilt");
  const TVuvRltnIdx plainIdx = open(u"Nyilt");
  ASSERT_EQ(table(plainIdx)->CreateFullTextIndex(u"ft", u"Targy", u"Szotar", u"", nullptr), 0) << lastError();
  ASSERT_EQ(table(plainIdx)->Flush(1), 0);
  EXPECT_EQ(page0(db_ / "Nyilt!ft.tdbf"), plain);
}

TEST_F(FulltextTableTest, OlderLevels) {
  // Below level 6 the index file is ".ift", not enciphered; column restrictions are refused.
  createDictionary(u"Szotar5", 5);
  createDocuments(u"Regi", 5);
  const TVuvRltnIdx idx = open(u"Regi");
  TVuvBaseTable& t = *table(idx);
  TVuvAccessor& a = accessor(idx);
  ASSERT_EQ(a.Append(), 0);
  ASSERT_EQ(a.SetAsStringA(kTargy, "régi irat", false), 0);
  ASSERT_EQ(a.Post(), 0);
  EXPECT_EQ(t.NewFullTextIndex(u"x", u"Targy", u"Szotar5", u";", nullptr), -117);
  EXPECT_FALSE(fs::exists(db_ / "Regi!x.ift"));
  ASSERT_EQ(t.CreateFullTextIndex(u"ft", u"Targy", u"Szotar5", u"", nullptr), 0) << lastError();
  EXPECT_TRUE(fs::exists(db_ / "Regi!ft.ift"));
  EXPECT_EQ(search(t, u"irat"), std::vector<std::int32_t>{1});
  TVuvFulltextResult r(1);
  EXPECT_EQ(t.SearchFullText({kTargy}, u"irat", &r, 0, nullptr), -117);
}

}  // namespace
