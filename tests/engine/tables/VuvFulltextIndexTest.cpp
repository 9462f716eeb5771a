#include "engine/tables/VuvFulltextIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvFullTextSearch.h"
#include "platform/rtl/RtlString.h"
#include "tests/engine/tables/FulltextCases.h"
#include "tests/support/TestWorkDir.h"

namespace {

// The page cache's share for the index files of these tests, held while a file is in use.
struct CacheShare {
  CacheShare() { GetPageManager()->RegisterClient(1, 4096); }
  ~CacheShare() { GetPageManager()->UnregisterClient(1, 4096); }
};

ZazFileSystem& osFiles() {
  static ZazOSFileSystem Files;
  return Files;
}

// A full-text index with a fresh file of its own in the test's folder.
std::unique_ptr<TVuvFulltextIndex> newIndex(const std::string& Name, std::int16_t Level,
                                            const TVuvColumnNoList& Columns, IVuvFulltextDictionary* Dictionary) {
  static int Serial = 0;
  const auto Dir = testsupport::testDir("ft_");
  auto Index = std::make_unique<TVuvFulltextIndex>(
      u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), Level);
  Index->SetFileName(rtl::fromUtf8((Dir / (Name + std::to_string(++Serial) + ".tdbf")).string()));
  Index->SetColumns(Columns);
  if (Dictionary) Index->SetDictionary(Dictionary);
  Index->NewFile();
  return Index;
}

TVuvBlobDataList texts(std::initializer_list<std::pair<std::int32_t, String>> Columns) {
  TVuvBlobDataList L;
  for (const auto& [Field, Text] : Columns) {
    TVuvBlobData D;
    D.FieldNo = Field;
    D.WideData = Text;
    L.push_back(D);
  }
  return L;
}

struct Fixture {
  explicit Fixture(std::int16_t Level = 6, TVuvColumnNoList Columns = {1})
      : Owned(newIndex("fix", Level, Columns, &Dict)), Index(*Owned) {}
  void insert(std::int32_t Rec, const TVuvBlobDataList& T) {
    Index.InsertStrings(T, Rec);
    ASSERT_EQ(Index.ApplyScan(), 0);
  }
  TVuvFulltextItem item(const String& Word, std::int32_t Rec) {
    const std::int32_t Id = Dict.Lookup(Word);
    for (const auto& I : Index.ItemsOfWord(Id))
      if (I.RecordNo == Rec) return I;
    return {};
  }
  std::vector<std::int32_t> search(const String& Expr, std::int64_t Mask = -1, std::int32_t Max = 20) {
    TVuvFulltextResult R(Max);
    Index.Search(Expr, Mask, R);
    std::vector<std::int32_t> V;
    for (std::int32_t I = 1; I <= Max; ++I)
      if (R.IsIncluded(I)) V.push_back(I);
    return V;
  }
  CacheShare Share;
  TVuvMemoryDictionary Dict;
  std::unique_ptr<TVuvFulltextIndex> Owned;
  TVuvFulltextIndex& Index;
};

TEST(VuvFulltextIndex, ItemSizeFollowsLevelAndColumnCount) {
  struct Case {
    std::int16_t Level;
    int Columns;
    int Count, Mask, Size;
  } Cases[] = {{6, 1, 1, 1, 10},  {6, 8, 1, 1, 10},  {6, 9, 2, 2, 12},  {6, 16, 2, 2, 12}, {6, 17, 2, 4, 14},
               {6, 32, 2, 4, 14}, {6, 33, 2, 8, 18}, {6, 64, 2, 8, 18}, {5, 1, 2, 0, 10},  {3, 40, 2, 0, 10}};
  for (const Case& C : Cases) {
    TVuvFulltextIndex Index(u"ft", C.Level);
    TVuvColumnNoList Cols;
    for (int I = 1; I <= C.Columns; ++I) Cols.push_back(static_cast<std::int16_t>(I));
    Index.SetColumns(Cols);
    EXPECT_EQ(Index.Layout().CountSize, C.Count) << C.Level << "/" << C.Columns;
    EXPECT_EQ(Index.Layout().MaskSize, C.Mask) << C.Level << "/" << C.Columns;
    EXPECT_EQ(Index.Layout().ItemSize(), C.Size) << C.Level << "/" << C.Columns;
  }
  TVuvFulltextIndex Index(u"szoveg", 6);
  TVuvColumnNoList Cols(65, 1);
  try {
    Index.SetColumns(Cols);
    FAIL() << "65 columns accepted";
  } catch (const EVuvEngine& E) {
    EXPECT_EQ(E.Code(), 117);
    EXPECT_NE(E.Message().find(u"Full-text > 64 columns"), String::npos);
    EXPECT_NE(E.Message().find(u"szoveg"), String::npos);
  }
}

TEST(VuvFulltextIndex, PackedItemBytesAndLimits) {
  struct Case {
    std::int16_t Level;
    int Columns;
    std::int32_t Count;
    std::uint64_t Mask;
    std::vector<std::uint8_t> Bytes;
    std::int32_t ReadCount;
    std::uint64_t ReadMask;
  } Cases[] = {
      {6, 8, 300, 0x81, {7, 0, 0, 0, 3, 1, 0, 0, 255, 0x81}, 255, 0x81},
      {6, 12, 40000, 0x0801, {7, 0, 0, 0, 3, 1, 0, 0, 0xFF, 0x7F, 0x01, 0x08}, 32767, 0x0801},
      {6, 20, 2, 0x80001, {7, 0, 0, 0, 3, 1, 0, 0, 2, 0, 1, 0, 8, 0}, 2, 0x80001},
      {6, 40, 1, std::uint64_t{1} << 39, {7, 0, 0, 0, 3, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, 1,
       std::uint64_t{1} << 39},
      // Below level 6 the count is written as it is and read back limited to 255; every
      // column counts as containing the word.
      {5, 3, 300, 0x1, {7, 0, 0, 0, 3, 1, 0, 0, 0x2C, 0x01}, 255, ~std::uint64_t{0}},
  };
  for (const Case& C : Cases) {
    const auto Layout = FulltextItemLayout(C.Level, C.Columns);
    std::vector<std::uint8_t> Buf(static_cast<std::size_t>(Layout.ItemSize()));
    PackFulltextItem(Layout, C.Level, {7, 259, C.Count, C.Mask}, Buf.data());
    EXPECT_EQ(Buf, C.Bytes) << C.Columns;
    const auto Back = UnpackFulltextItem(Layout, C.Level, Buf.data());
    EXPECT_EQ(Back, (TVuvFulltextItem{7, 259, C.ReadCount, C.ReadMask})) << C.Columns;
  }
}

TEST(VuvFulltextIndex, ThreeHundredOccurrencesAreStoredAs255) {
  Fixture F(6, {1, 2, 3, 4, 5, 6, 7, 8});
  String Text;
  for (int I = 0; I < 300; ++I) Text += u"alma ";
  F.insert(1, texts({{3, Text}}));
  const auto Packed = F.Index.PackedItem(1, F.Dict.Lookup(u"alma"));
  ASSERT_EQ(Packed.size(), 10u);
  EXPECT_EQ(Packed[8], 255);
  EXPECT_EQ(Packed[9], 0x04);
}

TEST(VuvFulltextIndex, Separators) {
  TVuvFulltextIndex L6(u"ft", 6), L5(u"ft", 5);
  EXPECT_EQ(DefaultFulltextSeparators(6).size(), 73u);
  EXPECT_EQ(DefaultFulltextSeparators(5).size(), 34u);
  EXPECT_EQ(L6.Separators().size(), 41u);
  EXPECT_EQ(L6.Separators().substr(0, 5), u" \u00B0^!?");
  L6.SetSeparators(u";\u0009_");
  String Expected;
  for (char16_t C = 1; C <= 0x1F; ++C) Expected.push_back(C);
  Expected += u"\u00A0;_";
  EXPECT_EQ(L6.SeparatorSet(), Expected);
  EXPECT_EQ(L6.Separators(), u";_");
  EXPECT_THROW(
      {
        try {
          L5.SetSeparators(u";");
        } catch (const EVuvEngine& E) {
          EXPECT_EQ(E.Code(), 117);
          EXPECT_NE(E.Message().find(u"Configurable separators"), String::npos);
          throw;
        }
      },
      EVuvEngine);
  // Below level 6 the control characters of the set are left out when it is read.
  EXPECT_EQ(L5.Separators().find(u'\t'), String::npos);

  struct Case {
    String Text;
    std::vector<String> Words;
  } Cases[] = {
      {u"alma, körte", {u"alma", u"körte"}},
      {u"alma!körte", {u"alma", u"körte"}},
      {u"jó-reggelt kívánok", {u"jó", u"reggelt", u"kívánok"}},
      {u"  \t(iktatás)\r\n", {u"iktatás"}},
      {u"", {}},
  };
  for (std::int16_t Level : {5, 6})
    for (const Case& C : Cases) EXPECT_EQ(SplitFulltextWords(C.Text, DefaultFulltextSeparators(Level)), C.Words);
  // Level-6 extras: question mark, guillemets, low quotation marks, asterisk.
  EXPECT_EQ(SplitFulltextWords(u"\u201Eszó\u201C?«más»*x", DefaultFulltextSeparators(6)),
            (std::vector<String>{u"szó", u"más", u"x"}));
}

TEST(VuvFulltextIndex, KeywordBufferGroupsSpellingsAsTheCollationDoes) {
  // Pairs of spellings, each pair met in turn over several records: the buffer keeps one
  // entry for a pair the collation counts as one word, two otherwise, however often a
  // spelling comes back, and every record's occurrences end up in the entry's chain.
  const struct {
    const char16_t* first;
    const char16_t* second;
  } cases[] = {{u"alma", u"ALMA"}, {u"Körte", u"körte"}, {u"szilva", u"szilvák"}, {u"a", u"b"}, {u"ős", u"os"}};
  int merged = 0;
  for (const auto& c : cases) {
    const String a = c.first, b = c.second;
    SCOPED_TRACE(rtl::toUtf8(a + u"/" + b));
    TKeywordBuffer buffer(BuiltInLocaleId, 0);
    for (std::int32_t record = 1; record <= 4; ++record) {
      buffer.ChangeWordFrequencyW(a, record, 1, 1, +1);
      buffer.ChangeWordFrequencyW(b, record, 1, 1, +1);
      buffer.ChangeWordFrequencyW(a, record, 1, 1, +1);
    }
    const bool same =
        CompareLocaleStrW(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), 0, BuiltInLocaleId) == 0;
    EXPECT_EQ(buffer.NodeCount(), same ? 1 : 2);
    merged += same;
    std::int32_t occurrences = 0, entries = 0;
    buffer.ForEachWord([&](const String&, std::int32_t Last) {
      for (std::int32_t r = Last; r >= 0; r = buffer.References()[r].PrevIndex) {
        occurrences += buffer.References()[r].Count;
        ++entries;
      }
    });
    EXPECT_EQ(occurrences, 12);
    EXPECT_EQ(entries, same ? 4 : 8);  // one reference per record and entry
    buffer.Clear();
    EXPECT_EQ(buffer.NodeCount(), 0);
    buffer.ChangeWordFrequencyW(b, 9, 1, 1, +1);
    EXPECT_EQ(buffer.NodeCount(), 1);
    EXPECT_EQ(buffer.References().size(), 1u);
  }
  EXPECT_GT(merged, 0);  // the built-in collation ignores case: some pair is one word
}

TEST(VuvFulltextIndex, KeywordBufferOrdersWordsAsTheCollationOverTheCommonLengthThenTheLength) {
  // Words of plain letters and digits, case pairs, accented letters, a sharp s, letters above
  // 255, the highest plain character and a zero character, many sharing their starts: the
  // buffer visits them in the order of the collation over their common length (the shorter
  // word first when that part is equal), and keeps one entry for two words it counts as one.
  const char16_t alphabet[] = {u'a', u'A', u'b', u'B', u'0', u'9', u'^', u' ', 127, 0xE1, 0xC1, 0xFC,
                               0xDF, 0x151, 0x150, 0x2013, 0};
  const TStrCmpOptions optionSets[] = {0, scoCaseSensitive, scoAccentSensitive, scoCaseSensitive | scoLigatureSensitive};
  std::uint32_t x = 2024;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 8); };
  for (const TStrCmpOptions options : optionSets) {
    SCOPED_TRACE(options);
    const auto referenceLess = [options](const String& a, const String& b) {
      const int common = static_cast<int>(std::min(a.size(), b.size()));
      const int c = CompareLocaleStrW(a.data(), common, b.data(), common, options, BuiltInLocaleId);
      return c != 0 ? c < 0 : a.size() < b.size();
    };
    std::vector<String> words;
    for (int i = 0; i < 400; ++i) {
      // Half of the words continue an earlier one: long common starts.
      String w = !words.empty() && next() % 2 ? words[next() % words.size()] : String();
      const int extra = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < extra; ++k) w.push_back(alphabet[next() % (sizeof(alphabet) / sizeof(alphabet[0]))]);
      words.push_back(w);
    }
    TKeywordBuffer buffer(BuiltInLocaleId, options);
    for (std::size_t i = 0; i < words.size(); ++i)
      buffer.ChangeWordFrequencyW(words[i], static_cast<std::int32_t>(i + 1), 1, 1, +1);
    std::vector<String> visited;
    buffer.ForEachWord([&](const String& Word, std::int32_t) { visited.push_back(Word); });
    for (std::size_t i = 1; i < visited.size(); ++i)
      ASSERT_TRUE(referenceLess(visited[i - 1], visited[i])) << "after word " << i - 1;
    // Every pair of words on its own: one entry exactly when neither word comes first, else
    // the one that comes first visited first.
    for (std::size_t i = 0; i < 150; ++i)
      for (std::size_t j = 0; j < 150; ++j) {
        const String& a = words[i];
        const String& b = words[j];
        TKeywordBuffer pair(BuiltInLocaleId, options);
        pair.ChangeWordFrequencyW(a, 1, 1, 1, +1);
        pair.ChangeWordFrequencyW(b, 2, 1, 1, +1);
        std::vector<String> order;
        pair.ForEachWord([&](const String& Word, std::int32_t) { order.push_back(Word); });
        const bool aFirst = referenceLess(a, b), bFirst = referenceLess(b, a);
        ASSERT_EQ(order.size(), aFirst || bFirst ? 2u : 1u) << i << " " << j;
        if (order.size() == 2) {
          ASSERT_EQ(order[0], aFirst ? a : b) << i << " " << j;
        }
      }
  }
}

TEST(VuvFulltextIndex, ReplacingChangesExactlyTheWordsThatChanged) {
  Fixture F;
  F.insert(1, texts({{1, u"a b"}}));
  F.insert(2, texts({{1, u"b"}}));
  const std::int32_t IdA = F.Dict.Lookup(u"a"), IdB = F.Dict.Lookup(u"b");
  const auto BBefore = F.Index.PackedItem(1, IdB);
  ASSERT_FALSE(BBefore.empty());
  F.Index.UpdateStrings(texts({{1, u"a b"}}), texts({{1, u"b c"}}), 1);
  EXPECT_EQ(F.Index.GetCurrentWordCount(), 3);
  ASSERT_EQ(F.Index.ApplyScan(), 0);
  const std::int32_t IdC = F.Dict.Lookup(u"c");
  EXPECT_TRUE(F.Index.PackedItem(1, IdA).empty());
  EXPECT_EQ(F.Index.PackedItem(1, IdB), BBefore);
  EXPECT_EQ(F.item(u"c", 1), (TVuvFulltextItem{1, IdC, 1, 1}));
  EXPECT_EQ(F.Index.ItemCount(), 3);  // (b,1), (b,2), (c,1)
  // Deleting record 2 removes its item only.
  F.Index.RemoveStrings(texts({{1, u"b"}}), 2);
  ASSERT_EQ(F.Index.ApplyScan(), 0);
  EXPECT_EQ(F.Index.ItemCount(), 2);
}

TEST(VuvFulltextIndex, WordInTwoColumnsKeepsTheOtherColumnsBit) {
  Fixture F(6, {4, 2});
  F.insert(5, texts({{2, u"alma körte"}, {4, u"alma"}}));
  const std::int32_t Id = F.Dict.Lookup(u"alma");
  EXPECT_EQ(F.item(u"alma", 5), (TVuvFulltextItem{5, Id, 2, 0b11}));
  F.Index.UpdateStrings(texts({{2, u"alma körte"}, {4, u"alma"}}), texts({{2, u"körte"}, {4, u"alma"}}), 5);
  ASSERT_EQ(F.Index.ApplyScan(), 0);
  // Column 4 is at position 0 of the index's columns: bit 0.
  EXPECT_EQ(F.item(u"alma", 5), (TVuvFulltextItem{5, Id, 1, 0b01}));
  EXPECT_EQ(F.Index.CalcColumnMask({2}), 0b10);
  EXPECT_EQ(F.Index.CalcColumnMask({}), -1);
  EXPECT_EQ(F.Index.CalcColumnMask({3, 99}), 0);
  EXPECT_TRUE(F.Index.IncludesColumn(4));
  EXPECT_FALSE(F.Index.IncludesColumn(3));
  EXPECT_FALSE(F.Index.IncludesColumn(5));
}

TEST(VuvFulltextIndex, AutoInsert) {
  Fixture On, Off;
  Off.Index.SetAutoInsert(false);
  Off.Dict.Append(u"ismert");
  for (Fixture* F : {&On, &Off}) F->insert(1, texts({{1, u"ismert új"}}));
  EXPECT_NE(On.Dict.Lookup(u"új"), 0);
  EXPECT_EQ(On.Index.ItemCount(), 2);
  EXPECT_EQ(Off.Dict.Lookup(u"új"), 0);
  EXPECT_EQ(Off.Dict.Count(), 1u);
  EXPECT_EQ(Off.Index.ItemCount(), 1);
  EXPECT_EQ(Off.Index.Items()[0].WordId, Off.Dict.Lookup(u"ismert"));
}

TEST(VuvFulltextIndex, WordIdIsTheDictionaryRecordsId) {
  // A dictionary whose ids do not start at 1 (records appended and emptied before).
  Fixture F;
  for (const char16_t* W : {u"x1", u"x2", u"x3", u"x4", u"x5"}) F.Dict.Append(W);
  F.Dict.Clear();
  F.insert(3, texts({{1, u"bor"}}));
  EXPECT_EQ(F.Dict.Lookup(u"bor"), 6);
  EXPECT_EQ(F.Index.Items()[0].WordId, 6);
  String W;
  std::int32_t Pos = 0;
  EXPECT_EQ(F.Index.FindWord(u"bor", W, Pos), 6);
  EXPECT_EQ(F.search(u"bor"), std::vector<std::int32_t>{3});
}

// A dictionary whose append of one word fails.
struct FailingDictionary : TVuvMemoryDictionary {
  String Refused;
  std::int32_t Append(const String& Word) override {
    if (Word == Refused) return -17;
    return TVuvMemoryDictionary::Append(Word);
  }
};

TEST(VuvFulltextIndex, FailedDictionaryAppendDropsOnlyThatWord) {
  CacheShare Share;
  FailingDictionary Dict;
  Dict.Refused = u"fa";
  auto Owned = newIndex("fail", 6, {1}, &Dict);
  TVuvFulltextIndex& Index = *Owned;
  Index.InsertStrings(texts({{1, u"alma bor fa kert"}}), 1);
  EXPECT_EQ(Index.ApplyScan(), -17);
  EXPECT_EQ(Index.GetCurrentWordCount(), 0);
  std::set<std::int32_t> Ids;
  for (const auto& I : Index.Items()) Ids.insert(I.WordId);
  EXPECT_EQ(Ids, (std::set<std::int32_t>{Dict.Lookup(u"alma"), Dict.Lookup(u"bor"), Dict.Lookup(u"kert")}));
  EXPECT_EQ(Index.ItemCount(), 3);
}

TEST(VuvFulltextIndex, FindWordWithPrefixPattern) {
  Fixture F;
  F.insert(1, texts({{1, u"alma almás almafa alom bor Alkony"}}));
  struct Case {
    String Pattern;
    std::vector<String> Words;
  } Cases[] = {{u"alma*", {u"alma", u"almafa", u"almás"}},
               {u"al?m*", {u"alom"}},
               {u"al*", {u"Alkony", u"alma", u"almafa", u"almás", u"alom"}},
               {u"a?om", {u"alom"}},
               {u"*fa", {u"almafa"}},
               {u"zab*", {}},
               {u"", {}}};
  for (const Case& C : Cases) {
    std::vector<String> Got;
    String W;
    std::int32_t Pos = 0;
    for (std::int32_t Id = F.Index.FindWord(C.Pattern, W, Pos); Id != 0; Id = F.Index.FindWord(C.Pattern, W, Pos)) {
      EXPECT_EQ(Id, F.Dict.Lookup(W));
      Got.push_back(W);
    }
    EXPECT_EQ(Got, C.Words) << std::string(C.Pattern.begin(), C.Pattern.end());
  }
}

// ---- The index file ------------------------------------------------------------------------------

TEST(VuvFulltextIndexFile, ReopenedFileKeepsHeaderAndItems) {
  CacheShare Share;
  struct Case {
    std::int16_t Level;
    TVuvColumnNoList Columns;
  } Cases[] = {{6, {3, 1}}, {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {5, {2}}, {3, {1, 2}}};
  for (const Case& C : Cases) {
    TVuvMemoryDictionary Dict;
    auto Index = newIndex("hdr", C.Level, C.Columns, &Dict);
    if (C.Level == 6) Index->SetSeparators(u" ;");
    Index->SetDictionaryName(u"Szótár");
    Index->SetAutoInsert(false);
    Dict.Append(u"alma");
    Dict.Append(u"körte");
    for (std::int32_t R = 1; R <= 400; ++R)
      Index->InsertStrings(texts({{C.Columns[0], R % 3 ? u"alma;körte" : u"körte"}}), R);
    ASSERT_EQ(Index->ApplyScan(), 0);
    const auto Before = Index->Items();
    ASSERT_EQ(Before.size(), 400u + 267u);
    Index->Flush();
    const String File = Index->FileName();
    Index->Close();
    EXPECT_FALSE(Index->IsOpen());

    TVuvFulltextIndex Again(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), 6);
    Again.SetFileName(File);
    Again.SetDictionary(&Dict);
    Again.Open();
    EXPECT_TRUE(Again.IsOpen());
    EXPECT_EQ(Again.Version(), C.Level);
    EXPECT_EQ(Again.Columns(), C.Columns);
    EXPECT_EQ(Again.Layout().ItemSize(), Index->Layout().ItemSize());
    EXPECT_EQ(Again.DictionaryName(), u"Szótár");
    EXPECT_FALSE(Again.AutoInsert());
    EXPECT_EQ(Again.SeparatorSet(), C.Level == 6 ? Index->SeparatorSet() : DefaultFulltextSeparators(C.Level));
    EXPECT_EQ(Again.Items(), Before) << C.Level;
    std::int32_t Count = 0, Wrong = -1;
    Again.CheckTree(Count, Wrong);
    EXPECT_EQ(Wrong, 0);
    // Searching the reopened file: "alma" is in the records not divisible by 3.
    TVuvFulltextResult R(400);
    Again.Search(u"alma", -1, R);
    for (std::int32_t No = 1; No <= 400; ++No) ASSERT_EQ(R.IsIncluded(No), No % 3 != 0) << No;
    Again.Close();
  }
}

TEST(VuvFulltextIndexFile, ForeignOrDamagedFileIsError28WithItsName) {
  CacheShare Share;
  const auto Dir = testsupport::testDir("ft_bad_");
  TVuvMemoryDictionary Dict;
  auto Good = newIndex("good", 6, {1, 2}, &Dict);
  Good->InsertStrings(texts({{1, u"egy kettő"}}), 1);
  ASSERT_EQ(Good->ApplyScan(), 0);
  Good->Flush();
  const std::string GoodFile = rtl::toUtf8(Good->FileName());
  Good->Close();
  std::string Bytes;
  {
    std::ifstream In(GoodFile, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), {});
  }
  ASSERT_GE(Bytes.size(), 4096u);
  auto Write = [&](const std::string& Name, std::string Content) {
    const auto P = Dir / Name;
    std::ofstream(P, std::ios::binary) << Content;
    return rtl::fromUtf8(P.string());
  };
  std::string Level9 = Bytes, Columns70 = Bytes, ItemSize = Bytes, Pages = Bytes;
  Level9[4] = 9;
  Columns70[30] = 70;
  Columns70[31] = 0;
  ItemSize[30] = 12;  // 12 columns: items of 12 bytes, the tree holds 10
  ItemSize[31] = 0;
  Pages[6 + 10] = static_cast<char>(0xE8);  // 1000 node pages in a file of two
  Pages[6 + 11] = 3;
  const String Files[] = {rtl::fromUtf8((Dir / "nothere.tdbf").string()),
                          Write("text.tdbf", std::string(5000, 'x')),
                          Write("short.tdbf", "abc"),
                          Write("level9.tdbf", Level9),
                          Write("cols.tdbf", Columns70),
                          Write("size.tdbf", ItemSize),
                          Write("pages.tdbf", Pages)};
  for (const String& F : Files) {
    TVuvFulltextIndex Index(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), 6);
    Index.SetFileName(F);
    try {
      Index.Open();
      FAIL() << "opened " << rtl::toUtf8(F);
    } catch (const EVuvEngine& E) {
      EXPECT_EQ(E.Code(), 28) << rtl::toUtf8(F);
      EXPECT_NE(E.Message().find(F), String::npos) << rtl::toUtf8(E.Message());
    }
    EXPECT_FALSE(Index.IsOpen());
  }
}

// ---- Search syntax against a brute-force search of the same texts -----------------------------

TEST(VuvFullTextSearch, EveryOperatorMatchesBruteForce) {
  Fixture F;
  const auto& kCorpus = fttest::corpus();
  for (std::size_t I = 0; I < kCorpus.size(); ++I) F.insert(static_cast<std::int32_t>(I + 1), texts({{1, kCorpus[I]}}));
  const std::int32_t Max = static_cast<std::int32_t>(kCorpus.size());
  for (const fttest::SearchCase& C : fttest::searchCases()) {
    std::vector<std::int32_t> Expected;
    for (std::int32_t R = 1; R <= Max; ++R)
      if (fttest::bruteForce(kCorpus[R - 1], C.Cnf)) Expected.push_back(R);
    EXPECT_EQ(F.search(C.Expr, -1, Max), Expected) << std::string(C.Expr.begin(), C.Expr.end());
  }
  // The empty expression finds nothing.
  EXPECT_TRUE(F.search(u"", -1, Max).empty());
}

TEST(VuvFullTextSearch, ParserShapes) {
  struct Case {
    String Expr;
    std::vector<std::vector<String>> Terms;  // "-" prefix marks an excluded atom
  } Cases[] = {
      {u"a b", {{u"a"}, {u"b"}}},
      {u"a, b", {{u"a"}, {u"b"}}},
      {u"a+b/c", {{u"a", u"b", u"c"}}},
      {u"-a b", {{u"-a"}, {u"b"}}},
      {u"-,", {{u"-,"}}},
      {u"al* ?x", {{u"al*"}, {u"?x"}}},
      {u"", {{u""}}},
  };
  for (const Case& C : Cases) {
    TVuvFullTextSearchConditionParser P(6, DefaultFulltextSeparators(6));
    P.SetSearchConditionText(C.Expr);
    auto Cond = P.ParseSearchCondition();
    std::vector<std::vector<String>> Got;
    for (const auto& T : Cond->Terms()) {
      std::vector<String> Atoms;
      if (auto* A = dynamic_cast<TVuvFullTextAtom*>(T.get()))
        Atoms.push_back((A->Excluded() ? u"-" : u"") + A->Word());
      else
        for (const auto& W : static_cast<TVuvFullTextOrList*>(T.get())->Words()) Atoms.push_back(W->Word());
      Got.push_back(Atoms);
    }
    EXPECT_EQ(Got, C.Terms) << std::string(C.Expr.begin(), C.Expr.end());
  }
}

TEST(VuvFullTextSearch, ColumnMasks) {
  Fixture L6(6, {1, 2}), L5(5, {1, 2});
  for (Fixture* F : {&L6, &L5}) {
    F->insert(1, texts({{1, u"alma"}, {2, u"körte"}}));
    F->insert(2, texts({{1, u"körte"}, {2, u"alma"}}));
  }
  EXPECT_EQ(L6.search(u"alma", L6.Index.CalcColumnMask({1}), 2), std::vector<std::int32_t>{1});
  EXPECT_EQ(L6.search(u"alma", L6.Index.CalcColumnMask({2}), 2), std::vector<std::int32_t>{2});
  EXPECT_EQ(L6.search(u"-alma", L6.Index.CalcColumnMask({1}), 2), std::vector<std::int32_t>{2});
  EXPECT_EQ(L6.search(u"alma", -1, 2), (std::vector<std::int32_t>{1, 2}));
  // Below level 6 every occurrence counts whatever the mask, unless the mask is 0.
  EXPECT_EQ(L5.search(u"alma", 0b01, 2), (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(L5.search(u"alma", 0, 2).empty());
  // The bookmark form applies the mask and the exclusions, in record order.
  std::vector<std::int32_t> Marks;
  L6.Index.Search(u"alma", L6.Index.CalcColumnMask({2}), 2, Marks);
  EXPECT_EQ(Marks, std::vector<std::int32_t>{2});
  Marks.clear();
  L6.Index.Search(u"-körte", -1, 2, Marks);
  EXPECT_TRUE(Marks.empty());
  Marks.clear();
  L6.Index.Search(u"alma+körte", -1, 2, Marks);
  EXPECT_EQ(Marks, (std::vector<std::int32_t>{1, 2}));
  // With a relevance list every bookmark gets the rank the walk gives it (an atom ranks 1, a
  // condition the mean of its terms), also a hit the walk cannot reach (an excluded first term).
  for (const char16_t* Expr : {u"alma+körte", u"alma,körte", u"-szilva+alma"}) {
    Marks.clear();
    std::vector<std::int16_t> Ranks;
    L6.Index.Search(Expr, -1, 2, Marks, &Ranks);
    EXPECT_EQ(Marks, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Ranks, (std::vector<std::int16_t>{1, 1}));
  }
}

// ---- The hit-by-hit walk against a brute-force walk of the same texts ------------------------

namespace {

std::string narrow(const String& S) { return rtl::toUtf8(S); }

// Walks Expr's condition on the index and checks the records (with the repeats an or-list
// gives), every hit's rank, a second walk after Reset, and TestRecord for records 1..N.
void checkWalk(TVuvFulltextIndex& Index, const fttest::BruteWalk& Brute, const String& Expr,
               const std::vector<fttest::Clause>& Cnf, std::int32_t TestUpTo) {
  SCOPED_TRACE(narrow(Expr));
  TVuvFullTextSearchConditionParser P(Index.Version(), Index.SeparatorSet());
  P.SetSearchConditionText(Expr);
  auto Cond = P.ParseSearchCondition();
  Cond->Prepare(&Index);
  const auto Expected = Brute.condition(Cnf);
  for (int Pass = 0; Pass < 2; ++Pass) {
    Cond->Reset();
    std::vector<std::int32_t> Got;
    while (Cond->FindNext()) {
      Got.push_back(Cond->GetRecordNo());
      EXPECT_EQ(Cond->GetRecordNo(), Cond->Terms().front()->RecordNo());
      // Every term ranks a hit 1, so their sum divided by their number is 1.
      for (const auto& T : Cond->Terms()) EXPECT_EQ(T->Rank(), 1);
      EXPECT_EQ(Cond->GetRank(), 1);
    }
    EXPECT_EQ(Got, Expected) << "pass " << Pass;
    EXPECT_FALSE(Cond->FindNext());
  }
  for (std::int32_t R = 1; R <= TestUpTo; ++R)
    EXPECT_EQ(Cond->TestRecord(R), fttest::bruteForce(Brute.Texts[static_cast<std::size_t>(R - 1)], Cnf)) << R;
  Cond->Unprepare();
}

}  // namespace

TEST(VuvFullTextSearch, WalkMatchesBruteForce) {
  Fixture F;
  const auto& kCorpus = fttest::corpus();
  for (std::size_t I = 0; I < kCorpus.size(); ++I) F.insert(static_cast<std::int32_t>(I + 1), texts({{1, kCorpus[I]}}));
  const fttest::BruteWalk Brute(kCorpus);
  std::vector<fttest::SearchCase> Cases = fttest::searchCases();
  // Cases where the walk differs from the result set: an excluded first term walks the records
  // that contain its word; alternatives report a record each of them finds once per alternative.
  Cases.push_back({u"alma+alma", {{{false, u"alma"}, {false, u"alma"}}}});
  Cases.push_back({u"-körte alma", {{{true, u"körte"}}, {{false, u"alma"}}}});
  Cases.push_back({u"szilva*+körte alma+és", {{{false, u"szilva*"}, {false, u"körte"}}, {{false, u"alma"}, {false, u"és"}}}});
  Cases.push_back({u"*a -nincsilyen", {{{false, u"*a"}}, {{true, u"nincsilyen"}}}});
  for (const fttest::SearchCase& C : Cases)
    checkWalk(F.Index, Brute, C.Expr, C.Cnf, static_cast<std::int32_t>(kCorpus.size()));

  // A record two alternatives find comes twice; an excluded atom walks its word's records and
  // answers TestRecord the other way round.
  TVuvFullTextSearchConditionParser P(6, F.Index.SeparatorSet());
  P.SetSearchConditionText(u"-alma");
  auto Cond = P.ParseSearchCondition();
  Cond->Prepare(&F.Index);
  auto& Atom = *Cond->Terms().front();
  Atom.Reset();
  std::vector<std::int32_t> Walked;
  while (Atom.FindNext()) Walked.push_back(Atom.RecordNo());
  EXPECT_EQ(Walked, Brute.atom(u"alma"));
  EXPECT_FALSE(Walked.empty());
  for (std::int32_t R = 1; R <= static_cast<std::int32_t>(kCorpus.size()); ++R)
    EXPECT_EQ(Atom.TestRecord(R), std::find(Walked.begin(), Walked.end(), R) == Walked.end()) << R;
  Cond->Unprepare();
  // Unprepared, nothing is walked.
  Cond->Reset();
  EXPECT_FALSE(Cond->FindNext());
  // A condition without terms walks nothing and ranks 0.
  TVuvFullTextSearchCondition Empty;
  Empty.Reset();
  EXPECT_FALSE(Empty.FindNext());
  EXPECT_EQ(Empty.GetRank(), 0);
}

TEST(VuvFullTextSearch, WalkOverManyTreePagesMatchesBruteForce) {
  // Enough items for a tree of several pages, and patterns matching hundreds of words.
  Fixture F;
  std::vector<String> Texts;
  auto Num = [](std::int32_t N) { return rtl::fromUtf8(std::to_string(N)); };
  for (std::int32_t R = 1; R <= 1500; ++R) {
    Texts.push_back(u"w" + Num(R % 7) + u" n" + Num(R % 11) + u" x" + Num(R));
    F.Index.InsertStrings(texts({{1, Texts.back()}}), R);
  }
  ASSERT_EQ(F.Index.ApplyScan(), 0);
  const fttest::BruteWalk Brute(Texts);
  const std::vector<fttest::SearchCase> Cases = {
      {u"w3", {{{false, u"w3"}}}},
      {u"n1* w2+w4", {{{false, u"n1*"}}, {{false, u"w2"}, {false, u"w4"}}}},
      {u"x1* -w0 n2+n3", {{{false, u"x1*"}}, {{true, u"w0"}}, {{false, u"n2"}, {false, u"n3"}}}},
      {u"w? x14?", {{{false, u"w?"}}, {{false, u"x14?"}}}},
  };
  for (std::size_t I = 0; I < Cases.size(); ++I)
    checkWalk(F.Index, Brute, Cases[I].Expr, Cases[I].Cnf, I == 1 ? 400 : 60);
}

// ---- Rebuild in batches against incremental upkeep -----------------------------------------

String recordText(std::uint32_t Seed, int Version) {
  static const char16_t* Common[] = {u"irat", u"ügy", u"levél", u"határidő", u"osztály", u"kérelem", u"válasz"};
  std::uint32_t X = Seed * 2654435761u + static_cast<std::uint32_t>(Version) * 40503u + 1;
  String T;
  for (int I = 0; I < 4; ++I) {
    X = X * 1103515245u + 12345u;
    if (I % 2 == 0) {
      T += Common[(X >> 16) % 7];
    } else {
      const std::u16string Num = [](std::uint32_t N) {
        std::u16string S;
        do S.insert(S.begin(), static_cast<char16_t>(u'0' + N % 10)); while (N /= 10);
        return S;
      }((X >> 8) % 20000);
      T += u"szám" + Num;
    }
    T += u" ";
  }
  return T;
}

TEST(VuvFulltextIndex, RebuildInBatchesEqualsIncrementalUpkeep) {
  constexpr std::int32_t N = 30000;
  std::vector<int> Version(N + 1, 0);
  std::vector<bool> Live(N + 1, true);
  CacheShare Share;
  TVuvMemoryDictionary IncDict;
  auto IncOwned = newIndex("inc", 6, {1}, &IncDict);
  TVuvFulltextIndex& Inc = *IncOwned;
  for (std::int32_t R = 1; R <= N; ++R) {
    Inc.InsertStrings(texts({{1, recordText(R, 0)}}), R);
    if (R % 500 == 0) {
      ASSERT_EQ(Inc.ApplyScan(), 0);
    }
  }
  ASSERT_EQ(Inc.ApplyScan(), 0);
  for (std::int32_t R = 7; R <= N; R += 13) {  // replaces
    Inc.UpdateStrings(texts({{1, recordText(R, 0)}}), texts({{1, recordText(R, 1)}}), R);
    Version[R] = 1;
    ASSERT_EQ(Inc.ApplyScan(), 0);
  }
  for (std::int32_t R = 5; R <= N; R += 101) {  // deletes
    Inc.RemoveStrings(texts({{1, recordText(R, Version[R])}}), R);
    Live[R] = false;
  }
  ASSERT_EQ(Inc.ApplyScan(), 0);

  TVuvMemoryDictionary RebDict;
  auto RebOwned = newIndex("reb", 6, {1}, &RebDict);
  TVuvFulltextIndex& Reb = *RebOwned;
  const std::int32_t Batches = Reb.Refresh(
      N,
      [&](std::int32_t R, TVuvBlobDataList& T) {
        if (!Live[R]) return false;
        T = texts({{1, recordText(R, Version[R])}});
        return true;
      },
      true);
  EXPECT_GE(Batches, 2);  // more than 10000 distinct words pending more than once

  // Word ids differ between the two dictionaries: compare (word, record, count, mask).
  auto Canon = [](TVuvFulltextIndex& I, TVuvMemoryDictionary& D) {
    std::map<std::int32_t, String> Names;
    String W, Found;
    std::int32_t Pos = 0, At = 0;
    for (std::int32_t Id = D.NextWithPrefix(u"", W, Pos, Found, At); Id != 0;
         Id = D.NextWithPrefix(u"", W, Pos, Found, At)) {
      Names[Id] = Found;
      W = Found;
      Pos = At;
    }
    std::set<std::tuple<String, std::int32_t, std::int32_t, std::uint64_t>> S;
    for (const auto& It : I.Items()) S.emplace(Names.at(It.WordId), It.RecordNo, It.Count, It.Mask);
    return S;
  };
  const auto A = Canon(Inc, IncDict), B = Canon(Reb, RebDict);
  EXPECT_GT(A.size(), 60000u);
  EXPECT_EQ(A, B);
}

// Texts of two columns with words the built-in collation counts as one (case), Hungarian
// letters, words repeated in a record and in both columns, and file numbers: well over 10,000
// distinct words, so that a refill applies several times.
TVuvBlobDataList refillTexts(std::int32_t R, int Version) {
  static const char16_t* Words[] = {u"iktatás", u"Iktatás", u"IKTATÁS", u"ügyirat", u"Ügyirat", u"határidő",
                                    u"kérelem", u"levél", u"LEVÉL", u"ős", u"os", u"őt", u"öt", u"szerződés",
                                    u"Szerződés", u"jegyzőkönyv", u"melléklet", u"fellebbezés"};
  constexpr std::uint32_t Count = sizeof(Words) / sizeof(Words[0]);
  std::uint32_t X = static_cast<std::uint32_t>(R) * 2654435761u + static_cast<std::uint32_t>(Version) * 97u + 7u;
  auto Next = [&X] { return X = X * 1103515245u + 12345u, X >> 8; };
  auto Number = [&] { return u"ügy" + rtl::fromUtf8(std::to_string(Next() % 40000 + 1000 * Version)); };
  String A, B;
  for (int I = 0; I < 5; ++I) A += String(Words[Next() % Count]) + (I % 2 ? u" " : u", ");
  A += Number() + u" " + Number();
  B = String(Words[Next() % Count]) + u" " + Words[Next() % Count] + u" " + Number();
  return texts({{1, A}, {2, B}});
}

// A refill applied item by item: the buffer's words looked up and their items inserted into
// the tree one by one, batch after batch.
void refillItemByItem(TVuvFulltextIndex& Index, std::int32_t RecordCount,
                      const std::function<bool(std::int32_t, TVuvBlobDataList&)>& Read, bool ClearDictionary) {
  if (ClearDictionary) {
    ASSERT_EQ(Index.ClearDictionary(), 0);
  }
  Index.Clear();
  Index.StartScan();
  TVuvBlobDataList T;
  for (std::int32_t R = 1; R <= RecordCount; ++R) {
    T.clear();
    if (!Read(R, T)) continue;
    Index.InsertStrings(T, R);
    if (Index.GetCurrentWordCount() > TVuvFulltextIndex::kBatchWords) {
      ASSERT_EQ(Index.ApplyScan(true), 0);
    }
  }
  ASSERT_EQ(Index.ApplyScan(true), 0);
}

// Every word of a dictionary with its id, in keyword order.
std::vector<std::pair<std::int32_t, String>> dictionaryWords(IVuvFulltextDictionary& D) {
  std::vector<std::pair<std::int32_t, String>> V;
  String W, Found;
  std::int32_t Pos = 0, At = 0;
  for (std::int32_t Id = D.NextWithPrefix(u"", W, Pos, Found, At); Id != 0; Id = D.NextWithPrefix(u"", W, Pos, Found, At)) {
    V.emplace_back(Id, Found);
    W = Found;
    Pos = At;
  }
  return V;
}

TEST(VuvFulltextIndex, RefillKeptAndWrittenInBulkEqualsItemByItem) {
  constexpr std::int32_t N = 9000;
  CacheShare Share;
  TVuvMemoryDictionary OneDict, BulkDict;
  auto OneOwned = newIndex("one", 6, {1, 2}, &OneDict);
  auto BulkOwned = newIndex("bulk", 6, {1, 2}, &BulkDict);
  TVuvFulltextIndex &One = *OneOwned, &Bulk = *BulkOwned;
  std::vector<int> Version(N + 1, 0);
  auto Read = [&](std::int32_t R, TVuvBlobDataList& T) {
    if (Version[R] < 0) return false;
    T = refillTexts(R, Version[R]);
    return true;
  };
  auto Same = [&](const char* Round) {
    SCOPED_TRACE(Round);
    // The same word ids, records, counts and columns, and the same dictionary.
    const auto Items = One.Items();
    EXPECT_GT(Items.size(), 40000u);
    EXPECT_EQ(Bulk.Items(), Items);
    EXPECT_EQ(dictionaryWords(BulkDict), dictionaryWords(OneDict));
    std::int32_t Count = 0, Wrong = -1;
    Bulk.CheckTree(Count, Wrong);
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(Count, static_cast<std::int32_t>(Items.size()));
    for (const String Expr : {u"iktatás", u"LEVÉL -ős", u"ügy12*", u"os+őt szerződés", u"ügyirat ügy1?5"}) {
      std::vector<std::int32_t> A, B;
      One.Search(Expr, -1, N, A);
      Bulk.Search(Expr, -1, N, B);
      EXPECT_FALSE(A.empty()) << rtl::toUtf8(Expr);
      EXPECT_EQ(B, A) << rtl::toUtf8(Expr);
    }
    std::vector<std::int32_t> A, B;
    One.Search(u"ügyirat", 2, N, A);
    Bulk.Search(u"ügyirat", 2, N, B);
    EXPECT_EQ(B, A);
  };
  // A fresh index.
  refillItemByItem(One, N, Read, true);
  EXPECT_GE(Bulk.Refresh(N, Read, true), 3);
  Same("fresh");
  // A refill of an existing one: some texts changed, some records gone, new file numbers; the
  // dictionary keeps its words.
  for (std::int32_t R = 3; R <= N; R += 7) Version[R] = 1;
  for (std::int32_t R = 5; R <= N; R += 31) Version[R] = -1;
  refillItemByItem(One, N, Read, false);
  EXPECT_GE(Bulk.Refresh(N, Read, false), 3);
  Same("again");
  // Without inserting into the dictionary: the new words of version 2 are left out.
  for (std::int32_t R = 2; R <= N; R += 3) Version[R] = 2;
  One.SetAutoInsert(false);
  Bulk.SetAutoInsert(false);
  const std::size_t Words = OneDict.Count();
  refillItemByItem(One, N, Read, false);
  EXPECT_GE(Bulk.Refresh(N, Read, false), 3);
  EXPECT_EQ(OneDict.Count(), Words);
  Same("no inserts");
}

// A refill sorts spellings into words by their collation keys until a spelling without one
// (a zero character) comes; from then on by the comparison. Either way it keeps the words,
// ids and items that item-by-item upkeep makes: case and accent variants under three option
// sets, and a text with a zero character halfway through.
TEST(VuvFulltextIndex, RefillWithAndWithoutCollationKeysEqualsItemByItem) {
  constexpr std::int32_t N = 3000;
  CacheShare Share;
  for (const TStrCmpOptions Options : {TStrCmpOptions{0}, TStrCmpOptions{scoCaseSensitive},
                                       TStrCmpOptions{scoLigatureSensitive | scoAccentSensitive}}) {
    SCOPED_TRACE(Options);
    TVuvMemoryDictionary OneDict(BuiltInLocaleId, Options), BulkDict(BuiltInLocaleId, Options);
    auto OneOwned = newIndex("keys1", 6, {1}, &OneDict);
    auto BulkOwned = newIndex("keys2", 6, {1}, &BulkDict);
    static const char16_t* Words[] = {u"irat",  u"Irat", u"IRAT",  u"\u00C1rok", u"arok",  u"\u00E1rok",
                                      u"\u0150s", u"os",   u"\u0151s", u"lev\u00E9l", u"LEV\u00C9L"};
    auto Read = [&](std::int32_t R, TVuvBlobDataList& T) {
      String A;
      for (int I = 0; I < 4; ++I) A += String(Words[(R * 3 + I * 5) % std::size(Words)]) + u" ";
      A += u"ügy" + rtl::fromUtf8(std::to_string(R % 997));
      if (R == N / 2) A += String(u" nul\0l", 6);
      T = texts({{1, A}});
      return true;
    };
    refillItemByItem(*OneOwned, N, Read, true);
    EXPECT_GE(BulkOwned->Refresh(N, Read, true), 1);
    const auto Items = OneOwned->Items();
    EXPECT_GT(Items.size(), 8000u);
    EXPECT_EQ(BulkOwned->Items(), Items);
    EXPECT_EQ(dictionaryWords(BulkDict), dictionaryWords(OneDict));
  }
}

// Kept items are put in order apply by apply and merged at the end. Records given out of
// ascending order, records given again in a later apply (their occurrences add up), and
// applies of a few words or of many keep the items that item-by-item upkeep makes.
TEST(VuvFulltextIndex, KeptItemsOfRecordsInAnyOrderEqualItemByItem) {
  constexpr std::int32_t N = 6000;
  CacheShare Share;
  TVuvMemoryDictionary OneDict, KeptDict;
  auto OneOwned = newIndex("order1", 6, {1, 2}, &OneDict);
  auto KeptOwned = newIndex("order2", 6, {1, 2}, &KeptDict);
  TVuvFulltextIndex &One = *OneOwned, &Kept = *KeptOwned;
  // Descending, then ascending from the middle, then every seventh record once more.
  std::vector<std::int32_t> Order;
  for (std::int32_t R = N; R > N / 2; --R) Order.push_back(R);
  for (std::int32_t R = 1; R <= N / 2; ++R) Order.push_back(R);
  for (std::int32_t R = 7; R <= N; R += 7) Order.push_back(R);
  auto Feed = [&](TVuvFulltextIndex& Index, bool Keep) {
    Index.Clear();
    Index.StartScan();
    if (Keep) Index.KeepRefillItems(true, N);
    std::size_t Given = 0;
    for (const std::int32_t R : Order) {
      Index.InsertStrings(refillTexts(R, 0), R);
      // Applies of a few records in the first half, of many words in the second.
      if (++Given < Order.size() / 2 ? Given % 97 == 0 : Index.GetCurrentWordCount() > TVuvFulltextIndex::kBatchWords) {
        ASSERT_EQ(Index.ApplyScan(true), 0);
      }
    }
    ASSERT_EQ(Index.ApplyScan(true), 0);
    if (Keep) {
      ASSERT_EQ(Index.ItemCount(), 0);  // nothing written before the end
      ASSERT_EQ(Index.WriteRefillItems(), 0);
    }
  };
  Feed(One, false);
  Feed(Kept, true);
  const auto Items = One.Items();
  EXPECT_GT(Items.size(), 40000u);
  EXPECT_EQ(Kept.Items(), Items);
  EXPECT_EQ(dictionaryWords(KeptDict), dictionaryWords(OneDict));
  std::int32_t Count = 0, Wrong = -1;
  Kept.CheckTree(Count, Wrong);
  EXPECT_EQ(Wrong, 0);
  EXPECT_EQ(Count, static_cast<std::int32_t>(Items.size()));
  // A record given twice counts its words twice.
  const auto Twice = std::find_if(Items.begin(), Items.end(), [](const TVuvFulltextItem& I) { return I.RecordNo == 14; });
  ASSERT_NE(Twice, Items.end());
  EXPECT_GE(Twice->Count, 2);
}

// A refill keeps its items with the number of their column mask; an index of 17 columns
// whose records use more than 65,536 different column sets goes on keeping them whole. Either
// way it keeps the items that item-by-item upkeep makes.
TEST(VuvFulltextIndex, RefillOfMoreColumnSetsThanMaskNumbersEqualsItemByItem) {
  constexpr std::int32_t N = 70000;
  constexpr int Columns = 17;
  CacheShare Share;
  TVuvColumnNoList All;
  for (int C = 1; C <= Columns; ++C) All.push_back(static_cast<std::int16_t>(C));
  TVuvMemoryDictionary OneDict, BulkDict;
  auto OneOwned = newIndex("sets1", 6, All, &OneDict);
  auto BulkOwned = newIndex("sets2", 6, All, &BulkDict);
  // Record R holds "irat" in the columns of the bits of R, and a word of its own in column 1.
  auto Read = [&](std::int32_t R, TVuvBlobDataList& T) {
    T.clear();
    for (int C = 1; C <= Columns; ++C) {
      if (((R >> (C - 1)) & 1) == 0 && C != 1) continue;
      TVuvBlobData D;
      D.FieldNo = C;
      D.WideData = ((R >> (C - 1)) & 1) ? u"irat" : u"";
      if (C == 1) D.WideData += u" ügy" + rtl::fromUtf8(std::to_string(R % 20011));
      T.push_back(D);
    }
    return true;
  };
  refillItemByItem(*OneOwned, N, Read, true);
  EXPECT_GE(BulkOwned->Refresh(N, Read, true), 1);
  const auto Items = OneOwned->Items();
  std::set<std::uint64_t> Masks;
  for (const auto& I : Items) Masks.insert(I.Mask);
  EXPECT_GT(Masks.size(), 65536u);
  EXPECT_EQ(BulkOwned->Items(), Items);
  EXPECT_EQ(dictionaryWords(BulkDict), dictionaryWords(OneDict));
}

}  // namespace

// ---- Damaged index files: the smallest damage that once escaped ------------------------------

namespace {

// A level-6 index over one column whose tree has two levels: "alma" in 400 records and
// "körte" in 267 (items of 10 bytes, 14 with their link, in pages of 4096 bytes, the root
// page 1). Answers the file's bytes; the index is closed.
std::string twoLevelFile(TVuvMemoryDictionary& Dict, String& File) {
  auto Index = newIndex("walk", 6, {1}, &Dict);
  for (std::int32_t R = 1; R <= 400; ++R) Index->InsertStrings(texts({{1, R % 3 ? u"alma körte" : u"alma"}}), R);
  EXPECT_EQ(Index->ApplyScan(), 0);
  Index->Flush();
  File = Index->FileName();
  Index->Close();
  std::ifstream In(rtl::toUtf8(File), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

void writeFile(const String& File, const std::string& Bytes) {
  std::ofstream(rtl::toUtf8(File), std::ios::binary | std::ios::trunc) << Bytes;
}

std::int32_t int32At(const std::string& Bytes, std::size_t At) {
  std::int32_t V;
  std::memcpy(&V, Bytes.data() + At, 4);
  return V;
}

void putInt32(std::string& Bytes, std::size_t At, std::int32_t V) { std::memcpy(Bytes.data() + At, &V, 4); }

// The engine error of Step, or 0 when it raised none.
template <typename Step>
int engineErrorOf(Step&& S) {
  try {
    S();
  } catch (const EVuvEngine& E) {
    return E.Code();
  }
  return 0;
}

}  // namespace

TEST(VuvFulltextIndexFile, AWalkThatStopsAscendingIsError95) {
  CacheShare Share;
  TVuvMemoryDictionary Dict;
  String File;
  std::string Bytes = twoLevelFile(Dict, File);
  ASSERT_GE(Bytes.size(), 3u * 4096);
  // The second item of the leftmost leaf gets word id 0: it sorts before the first.
  const std::int32_t Leaf = int32At(Bytes, 4096);
  ASSERT_GT(Leaf, 1);
  putInt32(Bytes, static_cast<std::size_t>(Leaf) * 4096 + 6 + 14 + 4 + 4, 0);
  writeFile(File, Bytes);
  TVuvFulltextIndex Index(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), 6);
  Index.SetFileName(File);
  Index.SetDictionary(&Dict);
  Index.Open();
  EXPECT_EQ(engineErrorOf([&] { Index.Items(); }), 95);
  EXPECT_EQ(engineErrorOf([&] { Index.ItemCount(); }), 95);
}

TEST(VuvFulltextIndexFile, ATreePageOutsideTheFileIsAnEngineError) {
  CacheShare Share;
  TVuvMemoryDictionary Dict;
  String File;
  std::string Bytes = twoLevelFile(Dict, File);
  // The root's first child link names page 1000 of a file of a few pages.
  putInt32(Bytes, 4096, 1000);
  writeFile(File, Bytes);
  TVuvFulltextIndex Index(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), 6);
  Index.SetFileName(File);
  Index.SetDictionary(&Dict);
  Index.Open();
  EXPECT_EQ(engineErrorOf([&] { Index.Items(); }), 91);
  TVuvFulltextResult Result(400);
  EXPECT_NE(engineErrorOf([&] { Index.Search(u"alma", -1, Result); }), 0);
}

TEST(VuvFulltextIndexFile, ALevel6HeaderWithoutTheControlSeparatorsIsRefused) {
  CacheShare Share;
  TVuvMemoryDictionary Dict;
  auto Index = newIndex("seps", 6, {1}, &Dict);
  Index->Flush();
  const String File = Index->FileName();
  Index->Close();
  std::string Bytes;
  {
    std::ifstream In(rtl::toUtf8(File), std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), {});
  }
  // Header at 30: column count 1, column 1, then the separator count and its characters, the
  // dictionary name's count (0) and the auto-insert flag. The list is emptied in place.
  const std::size_t CountAt = 34;
  const std::size_t K = static_cast<unsigned char>(Bytes[CountAt]) | static_cast<unsigned char>(Bytes[CountAt + 1]) << 8;
  ASSERT_EQ(K, DefaultFulltextSeparators(6).size());
  const std::string Rest = Bytes.substr(CountAt + 2 + 2 * K, 4);
  std::string Damaged = Bytes;
  std::fill(Damaged.begin() + CountAt, Damaged.begin() + static_cast<std::ptrdiff_t>(CountAt + 2 + 2 * K + 4), '\0');
  Damaged.replace(CountAt + 2, 4, Rest);
  writeFile(File, Damaged);
  TVuvFulltextIndex Again(u"ft", std::make_unique<TVuvClientStorage>(GetPageManager(), &osFiles(), 1), 6);
  Again.SetFileName(File);
  Again.SetDictionary(&Dict);
  EXPECT_EQ(engineErrorOf([&] { Again.Open(); }), 28);
  EXPECT_FALSE(Again.IsOpen());
  // An index that was never given separators of its own splits at the defaults from the start.
  TVuvFulltextIndex Fresh(u"ft", 6);
  Fresh.SetColumns({1});
  Fresh.SetDictionary(&Dict);
  Fresh.InsertStrings(texts({{1, u"egy, kettő"}}), 1);
  EXPECT_EQ(Fresh.GetCurrentWordCount(), 2);
}
