/*
 * Builds full-text indexes over small databases in a scratch folder and checks what searches
 * return. The fixture creates a main, a keyword and a pair table, opens the main one through a
 * catalog, appends records and runs builds. It also keeps each appended record in memory, so that
 * a brute-force reference can compute the expected hits from the same texts. Random expression
 * trees are rendered as search text for the engine and evaluated against that reference, and the
 * two sets of record numbers must agree. Other tests use fixed records to cover kept keywords,
 * markup, the search grammar, a second process and failed builds. The order is the same
 * throughout: create tables, open, append, build, search.
 */
#include "engine/tables/FullTextScanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazOSFileSystem.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvFulltextResult.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/engine/tables/HelperProcess.h"
#include "tests/engine/tables/TableTestServices.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestWorkDir.h"

namespace fs = std::filesystem;
using testsupport::FaultOp;

namespace {

// Handed to the builds and to the direct relation searches alike. The corpus words "a2b" and "x_1"
// contain characters from it, so they test that such words stay whole.
const String kDigits = u"_0123456789";

// One record of the main table: its title, its memo and its mask.
struct Doc {
  String Title;
  String Text;
  // Compared bit by bit with a search mask; makeCorpus() gives values from 1 to 7.
  std::int16_t Mask = 0;
};

// Call createTables(), then open(), then append() and build(); the table accessors, search() and
// expectNoLocks() all go through the open catalog. A build is needed before a search can see
// appended records.
class FullTextScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::testDir("fts_");
    // The returned fault file system is kept so that a test can make writes to a chosen file fail.
    data_ = testsupport::useFolderDatabase<testsupport::FaultFileSystem>(services_, dir_, &files_);
  }
  void TearDown() override {
    // A test that never reached open() has no catalog, hence the check.
    if (catalog_) catalog_->Close();
    catalog_.reset();
  }

  using Column = testsupport::TableColumn;
  void create(const std::string& FileName, const std::vector<Column>& Columns) {
    testsupport::createTable(services_, &files_, dir_ / FileName, level_, Columns);
  }
  // The main table "Irat" with its relation column "Szavak", the keyword table "Szotar" (with a
  // word index of word and number, or an index of the word alone; with or without the count
  // column) and the pair table "Szavak.rel".
  void createTables(bool WordIndex, bool WithCount, std::int16_t Level = 3) {
    // Must be set before the first create(), which passes it on; pairTable() also reads it later
    // to choose the table's name.
    level_ = Level;
    const bool old = Level < 6;
    // Column order matters, because the tests address columns by position from 1: append() writes
    // the title to 2, the memo to 3 and the mask to 4.
    create(old ? "Irat.dat" : "Irat.tdbt", {{u"Nr", 9, 1, u""},
                        {u"Cim", 1, 60, u""},
                        {u"Szoveg", 7, 0, u""},
                        {u"Maszk", 2, 0, u""},
                        {u"Szavak", 12, 4, u"Szotar"}});
    std::vector<Column> keywords{{u"Szo", 1, 30, u""}};
    // When present, the count takes position 2, between word and number, and that is where the
    // tests read it.
    if (WithCount) keywords.push_back({u"Db", 2, 0, u""});
    keywords.push_back({u"Nr", 9, 1, WordIndex ? u"Szo,Nr" : u"Szo"});
    create(old ? "Szotar.dat" : "Szotar.tdbt", keywords);
    create(old ? "Szavak.rel" : "Irat!rel_Szavak.tdbt", {{u"O-Irat", 10, 4, u"Irat"}, {u"R-Szotar", 10, 4, u"Szotar"}});
  }
  TVuvCatalog& open() {
    catalog_ = std::make_unique<TVuvCatalog>(&services_);
    catalog_->Open();
    // Only the main table is opened here; the keyword and pair tables are looked up by name
    // afterwards. The check below is non-fatal, so a failed open shows up again in the calls that
    // follow.
    main_ = catalog_->TryOpenTable(u"Irat", u"", 15, true, false);
    EXPECT_GT(main_, 0) << rtl::toUtf8(services_.LastErrorMsg());
    return *catalog_;
  }
  TVuvBaseTable* table(const char16_t* Name) {
    return dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(catalog_->FindRltnIdx(Name)));
  }
  TVuvBaseTable* mainTable() { return dynamic_cast<TVuvBaseTable*>(catalog_->GetRelation(main_)); }
  TVuvBaseTable* keywordTable() { return table(u"Szotar"); }
  TVuvBaseTable* pairTable() { return table(level_ < 6 ? u"Szavak.rel" : u"Irat!rel_Szavak"); }

  // Fills a zeroed record buffer, numbers it, and writes it under the table's write lock. An
  // ASSERT here leaves only this helper, not the calling test.
  void append(const Doc& D) {
    TVuvBaseTable* t = mainTable();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t->RecordSize()), 0);
    ASSERT_EQ(t->InitRecord(record.data(), false), 0);
    ASSERT_EQ(t->SetAutoNum(record.data()), 0);
    t->SetAsStringW(record.data(), 2, D.Title, false);
    t->SetInt16(record.data(), 4, D.Mask, false);
    // The memo does not go into the record buffer: it travels beside it as a blob for column 3,
    // converted to ANSI bytes.
    TVuvBlobDataList blobs{TVuvBlobData{3, rtl::stringToAnsi(D.Text), String()}};
    ASSERT_EQ(t->WaitWrite(), 0);
    // EXPECT rather than ASSERT, so that EndWrite() still runs and the write lock is returned when
    // the append fails.
    EXPECT_GT(t->AppendRecord(record.data(), blobs), 0) << rtl::toUtf8(services_.LastErrorMsg());
    t->EndWrite();
    // Keeps docs_ in step with the table: the entry at index i describes record i + 1, which is
    // how Reference numbers its hits.
    docs_.push_back(D);
  }

  // The build's return code, 0 on success, with the three totals it reports through output
  // parameters.
  struct Built {
    std::int16_t Code = 0;
    std::int32_t Links = 0, Keywords = 0, Read = 0;
  };
  Built build(std::uint16_t Mode, std::int32_t Cut = 0, const String& StopFile = String(), std::int16_t Mask = 0,
              std::int32_t Step = 0) {
    Built b;
    // Cleared so that the collected progress belongs to the latest build alone.
    progress_.clear();
    // The column list names the memo twice, in different case and with a stray blank. The expected
    // link totals still count a word once per record, so a column scanned twice must not add
    // links.
    b.Code = catalog_->CreateFullTextIndex(
        main_, u"Szavak", u"Szoveg, Cim,szoveg", kDigits, Mask, Cut, StopFile, Mode, Step,
        [this](std::int32_t Done, std::int32_t Total) {
          progress_.emplace_back(Done, Total);
          return std::int16_t{0};
        },
        b.Links, b.Keywords, b.Read);
    return b;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> progress_;
  // Record numbers (from 1) that a search through the base table marks.
  std::set<std::int32_t> search(const String& Expression, std::int16_t* Code = nullptr) {
    TVuvBaseTable* t = mainTable();
    // Under a read lock the table takes in what other processes wrote.
    EXPECT_EQ(t->WaitRead(), 0);
    t->EndRead();
    // The result is sized by the record count read after the lock round trip, so it has room for
    // records another process appended.
    TVuvFulltextResult result(t->RecordCount());
    const std::int16_t r = t->SearchFullText3(u"Szavak", Expression, &result, 1);
    // The marked records are returned even when the search fails, so a caller that cares must
    // check the code before trusting the set.
    if (Code) *Code = r;
    std::set<std::int32_t> hits;
    for (std::int32_t n = 1; n <= t->RecordCount(); ++n)
      if (result.IsIncluded(n)) hits.insert(n);
    return hits;
  }
  // Covers all three tables, since a build or search may lock any of them; a count left above zero
  // would mean a lock was not given back.
  void expectNoLocks() {
    for (TVuvBaseTable* t : {mainTable(), keywordTable(), pairTable()}) {
      EXPECT_EQ(t->CountReadLocks(), 0) << rtl::toUtf8(t->Name());
      EXPECT_EQ(t->CountWriteLocks(), 0) << rtl::toUtf8(t->Name());
    }
  }
  // The keyword table's words with their numbers, read from its records.
  std::map<String, std::int32_t> keywordNumbers() {
    std::map<String, std::int32_t> words;
    TVuvBaseTable* k = keywordTable();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(k->RecordSize()), 0);
    // Walks the records themselves, without taking a lock; the loop ends at the first record
    // number that is not positive.
    for (std::int32_t n = k->GetFirstRecordNo(); n > 0; n = k->GetNextRecordNo(n)) {
      EXPECT_EQ(k->ReadRecord(n, record.data()), 0);
      String w;
      std::int32_t id = 0;
      k->GetAsStringW(record.data(), 1, w);
      k->GetRecordId(record.data(), id);
      // Keys are upper-cased, so lookups must be written like "EPER", whatever case the stored
      // word has.
      words[AnsiUpperCase(w)] = id;
    }
    return words;
  }

  fs::path dir_;
  ZazOSFileSystem files_;
  testsupport::FaultFileSystem* data_ = nullptr;
  TVuvServices services_{1};
  // Built with the address of services_ and declared after it, so it is also destroyed first
  // should TearDown() not have released it.
  std::unique_ptr<TVuvCatalog> catalog_;
  TVuvRltnIdx main_ = 0;
  std::int16_t level_ = 3;
  std::vector<Doc> docs_;
};

// ---- The brute-force reference ------------------------------------------------------------------

// The words of a plain text: runs between blanks and the punctuation the corpus uses.
std::vector<String> plainWords(const String& Text) {
  std::vector<String> words;
  String w;
  // The added blank flushes the last word. For "Alma, dió" the comma stores "Alma", the blank
  // after it finds nothing to store, and the added blank stores "dió".
  for (const char16_t c : Text + u" ") {
    if (c == u' ' || c == u',' || c == u'.' || c == u';' || c == u'!') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

// A corpus word with its first letter (the only one the corpus capitalises) in lower case.
String folded(const String& Word) {
  String w = Word;
  // Folding A to Z is enough because every corpus word starts with a plain letter: "Körte" becomes
  // "körte". A word written wholly in capitals would keep the rest of them.
  if (!w.empty() && w[0] >= u'A' && w[0] <= u'Z') w[0] = static_cast<char16_t>(w[0] + 32);
  return w;
}

// The indexed words of every record, after the stop words and the cut.
struct Reference {
  std::vector<std::set<String>> Words;  // by record number - 1
  std::vector<std::int16_t> Masks;

  Reference(const std::vector<Doc>& Docs, std::int32_t Cut, const std::set<String>& Stop) {
    std::map<String, int> counts;
    for (const Doc& d : Docs) {
      // A set, so a word repeated within a record counts once; counts therefore holds numbers of
      // records, not of occurrences.
      std::set<String> w;
      // The blank between title and memo keeps the title's last word from merging with the memo's
      // first.
      for (const String& s : plainWords(d.Title + u" " + d.Text))
        if (!Stop.count(folded(s))) w.insert(folded(s));
      for (const String& s : w) ++counts[s];
      Words.push_back(w);
      Masks.push_back(d.Mask);
    }
    // A word found in Cut or more records is dropped everywhere. With a cut of 5, a word in five
    // records goes and one in four stays.
    if (Cut > 0)
      for (auto& w : Words)
        for (auto it = w.begin(); it != w.end();) it = counts[*it] >= Cut ? w.erase(it) : std::next(it);
  }
  // The pattern is passed on as it is, although leaf() can capitalise it and the stored words are
  // lower case, so case is left to MatchSimpleWildcard.
  std::set<std::int32_t> match(const String& Pattern, std::uint16_t Mask = 0) const {
    std::set<std::int32_t> hits;
    for (std::size_t i = 0; i < Words.size(); ++i) {
      // A zero mask filters nothing; otherwise one shared bit is enough. With mask 6, a record
      // with mask 3 stays (3 & 6 = 2) and one with mask 1 is skipped.
      if (Mask != 0 && (static_cast<std::uint16_t>(Masks[i]) & Mask) == 0) continue;
      for (const String& w : Words[i])
        if (MatchSimpleWildcard(w, Pattern)) {
          hits.insert(static_cast<std::int32_t>(i + 1));
          break;
        }
    }
    return hits;
  }
};

// A search expression as a tree, rendered as text and evaluated against the reference.
struct Expr {
  // Leaf uses only Pattern, Group only A, and the others both A and B. AndNot and Not mean the
  // same difference but are written differently, so both spellings get tested.
  enum Kind { Leaf, And, AndNot, Not, Or, Group } K = Leaf;
  String Pattern;
  std::unique_ptr<Expr> A, B;

  // Only Group writes parentheses. A tree shaped against the grammar's precedence would thus be
  // read back as another expression, which is why ExprMaker builds trees by the grammar's levels.
  String text() const {
    switch (K) {
      case Leaf: return Pattern;
      case And: return A->text() + u"," + B->text();
      case AndNot: return A->text() + u",-" + B->text();
      case Not: return A->text() + u" - " + B->text();
      case Or: return A->text() + u" + " + B->text();
      case Group: return u"(" + A->text() + u")";
    }
    return String();
  }
  std::set<std::int32_t> eval(const Reference& R, std::uint16_t Mask = 0) const {
    std::set<std::int32_t> out;
    if (K == Leaf) return R.match(Pattern, Mask);
    if (K == Group) return A->eval(R, Mask);
    const auto a = A->eval(R, Mask), b = B->eval(R, Mask);
    // For And the comparison keeps numbers found in b, for AndNot and Not those missing from it,
    // and Or keeps all of a. With a = {1,2} and b = {2,3}, And gives {2}, AndNot gives {1}, and Or
    // gives {1,2} before b is added below.
    for (std::int32_t n : a)
      if ((K == And) == (b.count(n) != 0) || K == Or) out.insert(n);
    if (K == Or) out.insert(b.begin(), b.end());
    return out;
  }
};

// Several words share the start "alm", so a shortened wildcard pattern can match more than one of
// them.
const std::vector<String> kWords = {u"alma",   u"körte",  u"szilva", u"barack",  u"almafa", u"almás",  u"dió",
                                    u"mogyoró", u"szőlő", u"eper",   u"málna",  u"meggy",  u"ribizli", u"narancs",
                                    u"a2b",    u"x_1"};

// Random expressions from a seeded generator, so the same seed gives the same sequence of
// expressions and a failure can be repeated.
class ExprMaker {
 public:
  explicit ExprMaker(unsigned Seed) : rng_(Seed) {}
  std::unique_ptr<Expr> leaf() {
    auto e = std::make_unique<Expr>();
    // Two leaves in ten use a word outside the corpus, so that empty operands occur on either side
    // of an operator.
    String w = pick() < 2 ? String(u"nincs") : kWords[rng_() % kWords.size()];
    // One leaf in five becomes a prefix ("szilva" gives "szi*"), one gets a wildcard as its second
    // letter ("s?ilva"), one a capital ("Szilva"), and the remaining two stay as they are.
    switch (rng_() % 5) {
      case 0: w = w.substr(0, std::min<std::size_t>(3, w.size())) + u"*"; break;
      case 1:
        if (w.size() > 2) w[1] = u'?';
        break;
      case 2: w[0] = static_cast<char16_t>(w[0] >= u'a' && w[0] <= u'z' ? w[0] - 32 : w[0]); break;
      default: break;
    }
    e->Pattern = w;
    return e;
  }
  // factor: a leaf or a parenthesised expression; term: factors joined by And / Not;
  // expression: terms joined by Or (so the tree follows the grammar's precedence).
  std::unique_ptr<Expr> factor(int Depth) {
    // At depth 0 only leaves are made, and a group passes on one less, so the recursion ends.
    // Above that, three factors in ten are groups.
    if (Depth > 0 && pick() < 3) {
      auto g = std::make_unique<Expr>();
      g->K = Expr::Group;
      g->A = expression(Depth - 1);
      return g;
    }
    return leaf();
  }
  std::unique_ptr<Expr> term(int Depth) {
    auto t = factor(Depth);
    for (int n = static_cast<int>(rng_() % 3); n > 0; --n) {
      auto j = std::make_unique<Expr>();
      const unsigned k = rng_() % 3;
      j->K = k == 0 ? Expr::And : k == 1 ? Expr::AndNot : Expr::Not;
      // The term so far becomes the left operand, which makes the chain left-associative: "a,b -
      // c" is built as (a And b) Not c. The right side is a single factor, so the text needs no
      // extra parentheses.
      j->A = std::move(t);
      j->B = factor(Depth);
      t = std::move(j);
    }
    return t;
  }
  std::unique_ptr<Expr> expression(int Depth) {
    auto e = term(Depth);
    for (int n = static_cast<int>(rng_() % 3); n > 0; --n) {
      auto j = std::make_unique<Expr>();
      j->K = Expr::Or;
      // Joined to the left as in term(), but with whole terms on the right, so And and Not bind
      // more tightly than Or.
      j->A = std::move(e);
      j->B = term(Depth);
      e = std::move(j);
    }
    return e;
  }

 private:
  unsigned pick() { return rng_() % 10; }
  std::mt19937 rng_;
};

std::vector<Doc> makeCorpus(unsigned Seed, int Count) {
  std::mt19937 rng(Seed);
  std::vector<Doc> docs;
  auto word = [&]() {
    String w = kWords[rng() % kWords.size()];
    // About one word in four is capitalised, so the same word reaches the index in both spellings.
    if (rng() % 4 == 0) w = AnsiUpperCase(w.substr(0, 1)) + w.substr(1);
    return w;
  };
  for (int i = 0; i < Count; ++i) {
    Doc d;
    // A title has one or two words and the memo from none to five, so there are records with an
    // empty memo but none without a word.
    for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) d.Title += (d.Title.empty() ? u"" : u" ") + word();
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) d.Text += word() + (rng() % 2 ? u", " : u". ");
    // The range is 1 to 7, so each record has at least one of the three lowest bits set and can be
    // reached by some mask.
    d.Mask = static_cast<std::int16_t>(1 + rng() % 7);
    docs.push_back(d);
  }
  return docs;
}

// ---- Every build mode, searched against the reference ---------------------------------------------

struct BuildCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the list and made of
  // characters allowed in a test name.
  const char* Name;
  bool WordIndex;
  bool WithCount;
  std::uint16_t Mode;
  // 0 means no cut; otherwise words found in this many records or more are left out.
  std::int32_t Cut;
  std::int32_t Step;  // a small limit writes the links in several rounds
  // Last and with a default, so a case for the older tables can leave it out.
  std::int16_t Level = 3;
};

class BuildModes : public FullTextScannerTest, public ::testing::WithParamInterface<BuildCase> {};

// Builds one index per case over 40 random records, then checks the reported totals, the stored
// rows and 150 random searches against the reference.
TEST_P(BuildModes, SearchesMatchTheBruteForceReference) {
  const BuildCase& c = GetParam();
  createTables(c.WordIndex, c.WithCount, c.Level);
  open();
  for (const Doc& d : makeCorpus(7, 40)) append(d);
  const Built b = build(c.Mode, c.Cut, String(), 0, c.Step);
  ASSERT_EQ(b.Code, 0) << rtl::toUtf8(services_.LastErrorMsg());
  expectNoLocks();
  EXPECT_EQ(b.Read, 40);
  // Progress runs from 0 to the total, never backwards.
  ASSERT_GE(progress_.size(), 2u);
  EXPECT_EQ(progress_.front().first, 0);
  EXPECT_EQ(progress_.back().first, progress_.back().second);
  for (std::size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_GE(progress_[i].first, progress_[i - 1].first);
    // The total must already be right in the first report and stay fixed, or a display of the
    // share done would jump.
    EXPECT_EQ(progress_[i].second, progress_.front().second);
  }
  // Built from docs_, which append() filled in record order, and with the same cut as the build,
  // so record numbers and dropped words correspond.
  const Reference ref(docs_, c.Cut, {});

  // Links: one per record and indexed word.
  std::int32_t links = 0;
  for (const auto& w : ref.Words) links += static_cast<std::int32_t>(w.size());
  EXPECT_EQ(b.Links, links);
  std::set<String> distinct;
  for (const auto& w : ref.Words) distinct.insert(w.begin(), w.end());
  EXPECT_EQ(b.Keywords, static_cast<std::int32_t>(distinct.size()));
  // The fast mode leaves the pair table without rows. If the word index also carries the number,
  // the keyword table has none either; with an index of the word alone, keyword records are still
  // expected.
  const bool wordsInIndexOnly = (c.Mode & ftmFastRelIndex) && c.WordIndex;
  EXPECT_EQ(keywordTable()->RecordCount(), wordsInIndexOnly ? 0 : b.Keywords);
  EXPECT_EQ(pairTable()->RecordCount(), (c.Mode & ftmFastRelIndex) ? 0 : links);
  // Skipped when the words live in the index alone, since there are then no keyword records to
  // read a count from.
  if (c.WithCount && !wordsInIndexOnly) {
    // The count column holds the number of records with the word.
    TVuvBaseTable* k = keywordTable();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(k->RecordSize()), 0);
    for (std::int32_t n = k->GetFirstRecordNo(); n > 0; n = k->GetNextRecordNo(n)) {
      ASSERT_EQ(k->ReadRecord(n, record.data()), 0);
      String w;
      std::int16_t count = 0;
      k->GetAsStringW(record.data(), 1, w);
      k->GetInt16(record.data(), 2, count);
      std::int16_t expected = 0;
      // Folded first, because the stored keyword may have kept the capital of one of its
      // occurrences while the reference holds lower case.
      for (const auto& words : ref.Words) expected += words.count(folded(w)) ? 1 : 0;
      EXPECT_EQ(count, expected) << rtl::toUtf8(w);
    }
  }

  ExprMaker maker(11);
  for (int i = 0; i < 150; ++i) {
    const auto e = maker.expression(2);
    std::int16_t code = 0;
    const auto hits = search(e->text(), &code);
    // Fatal, because the hits of a failed search mean nothing to compare; the message prints the
    // expression text, which is enough to repeat the case.
    ASSERT_EQ(code, 0) << rtl::toUtf8(e->text());
    EXPECT_EQ(hits, e->eval(ref)) << rtl::toUtf8(e->text());
  }
  expectNoLocks();
}

// The cases cross record and fast storage with both index shapes, then add markup, a cut, writing
// in rounds and level 6 tables. The lambda turns Name into the readable test name.
INSTANTIATE_TEST_SUITE_P(
    FullTextScanner, BuildModes,
    ::testing::Values(BuildCase{"Records", true, true, 0, 0, 0}, BuildCase{"RecordsWithoutCount", true, false, 0, 0, 0},
                      BuildCase{"WordIndexOfWordOnly", false, true, 0, 0, 0},
                      BuildCase{"FastWordsInIndexOnly", true, true, ftmFastRelIndex, 0, 0},
                      BuildCase{"FastWithKeywordRecords", false, false, ftmFastRelIndex, 0, 0},
                      BuildCase{"Markup", true, true, ftmMarkup, 0, 0},
                      BuildCase{"CutOfFive", true, true, 0, 5, 0},
                      BuildCase{"FastCutOfFive", true, false, ftmFastRelIndex, 5, 0},
                      BuildCase{"LinksWrittenInRounds", true, true, 0, 0, 200},
                      BuildCase{"FastLinksWrittenInRounds", true, true, ftmFastRelIndex, 0, 200},
                      BuildCase{"LevelSix", true, true, 0, 0, 0, 6},
                      BuildCase{"LevelSixFast", true, true, ftmFastRelIndex, 0, 0, 6},
                      BuildCase{"LevelSixFastWithKeywordRecords", false, false, ftmFastRelIndex, 0, 0, 6}),
    [](const ::testing::TestParamInfo<BuildCase>& I) { return std::string(I.param.Name); });

// ---- Modes that build on the keywords of an earlier build -------------------------------------------

TEST_F(FullTextScannerTest, KeepingKeywordsKeepsTheirNumbersAndNumbersNewWordsAfterThem) {
  createTables(true, true);
  open();
  append({u"alma körte", u"szilva", 1});
  append({u"barack", u"alma", 1});
  ASSERT_EQ(build(0).Code, 0);
  const auto before = keywordNumbers();
  // The two records hold alma, körte, szilva and barack; the second "alma" adds no keyword.
  ASSERT_EQ(before.size(), 4u);
  append({u"eper", u"alma", 1});
  const Built b = build(ftmKeepKeywords);
  ASSERT_EQ(b.Code, 0);
  const auto after = keywordNumbers();
  for (const auto& [w, id] : before) EXPECT_EQ(after.at(w), id) << rtl::toUtf8(w);
  std::int32_t highest = 0;
  for (const auto& [w, id] : before) highest = std::max(highest, id);
  // Compared with the highest earlier number, not with an exact value: a new word must not take a
  // number that is already in use.
  EXPECT_GT(after.at(u"EPER"), highest);
  EXPECT_EQ(search(u"eper"), (std::set<std::int32_t>{3}));
  EXPECT_EQ(search(u"alma"), (std::set<std::int32_t>{1, 2, 3}));
  // Without keeping them, the numbering starts again at 1 in word order.
  ASSERT_EQ(build(0).Code, 0);
  EXPECT_EQ(keywordNumbers().at(u"ALMA"), 1);
  expectNoLocks();
}

TEST_F(FullTextScannerTest, NoNewWordsIndexesOnlyKnownWordsAndABuildWithNothingToRewriteSucceeds) {
  createTables(true, false);
  open();
  append({u"alma körte", u"", 1});
  append({u"barack", u"", 1});
  ASSERT_EQ(build(0).Code, 0);
  const auto before = keywordNumbers();
  append({u"alma eper", u"", 1});
  // No new word and no count column: the keyword table has nothing to rewrite, which is a
  // success, not a lock error; the pair table holds the new record's known words.
  const Built b = build(ftmKeepKeywords | ftmNoNewWords);
  EXPECT_EQ(b.Code, 0) << rtl::toUtf8(services_.LastErrorMsg());
  // Records 1 and 2 give two links and one; record 3 adds one for "alma", while "eper" is unknown
  // and gives none: 2 + 1 + 1 = 4.
  EXPECT_EQ(b.Links, 4);
  expectNoLocks();
  EXPECT_EQ(keywordNumbers(), before);
  EXPECT_EQ(search(u"alma"), (std::set<std::int32_t>{1, 3}));
  EXPECT_TRUE(search(u"eper").empty());
}

TEST_F(FullTextScannerTest, KeywordsOnlyRewritesTheKeywordTableWithoutScanning) {
  createTables(true, true);
  open();
  // "alma" stands in both title and memo but counts once for the record, so its count over records
  // 1 and 2 is 2.
  append({u"alma körte", u"alma", 1});
  append({u"alma", u"", 1});
  ASSERT_EQ(build(0).Code, 0);
  const auto before = keywordNumbers();
  const std::int32_t links = pairTable()->RecordCount();
  // A record added afterwards is not scanned: the pair table stays, counts are kept.
  append({u"eper", u"", 1});
  const Built b = build(ftmKeepKeywords | ftmKeywordsOnly);
  ASSERT_EQ(b.Code, 0);
  EXPECT_EQ(b.Read, 0);
  EXPECT_EQ(keywordNumbers(), before);
  EXPECT_EQ(pairTable()->RecordCount(), links);
  EXPECT_EQ(search(u"alma"), (std::set<std::int32_t>{1, 2}));
  EXPECT_TRUE(search(u"eper").empty());
  TVuvBaseTable* k = keywordTable();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(k->RecordSize()), 0);
  std::map<String, std::int16_t> counts;
  for (std::int32_t n = k->GetFirstRecordNo(); n > 0; n = k->GetNextRecordNo(n)) {
    ASSERT_EQ(k->ReadRecord(n, record.data()), 0);
    String w;
    std::int16_t count = 0;
    k->GetAsStringW(record.data(), 1, w);
    k->GetInt16(record.data(), 2, count);
    counts[w] = count;
  }
  // The record added later must not show in the counts, and the keys here are the stored spelling,
  // not upper-cased as in keywordNumbers().
  EXPECT_EQ(counts, (std::map<String, std::int16_t>{{u"alma", 2}, {u"körte", 1}}));
  expectNoLocks();
}

// ---- Words: markup, stop words, the cut ------------------------------------------------------------

TEST_F(FullTextScannerTest, MarkupStopWordsCutAndRepeatedWords) {
  createTables(true, true);
  open();
  append({u"<b>alma</b> k&ouml;rte", u"m&aacute;lna gy&xyz;mant &amp; <i class=x>eper</i>", 1});
  append({u"Szilva szilva SZILVA", u"a", 2});
  append({u"szilva", u"dió", 4});
  {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the build reads it. It holds one ANSI word per line, in mixed case on
    // purpose.
    std::ofstream(dir_ / "stop.txt", std::ios::binary) << rtl::stringToAnsi(u"A\r\naz\nDIó\r\n");
  }
  const String stop = rtl::fromUtf8((dir_ / "stop.txt").string());
  Built b = build(ftmMarkup, 0, stop);
  ASSERT_EQ(b.Code, 0);
  const auto words = keywordNumbers();
  std::set<String> indexed;
  for (const auto& [w, id] : words) indexed.insert(w);
  // The tag pair leaves the word alone; an entity in a word's middle is its letter; an
  // unknown entity ends the word; the stop words are never indexed, whatever their case.
  EXPECT_EQ(indexed, (std::set<String>{u"ALMA", u"KÖRTE", u"MÁLNA", u"GY", u"MANT", u"EPER", u"SZILVA"}));
  EXPECT_EQ(search(u"körte"), (std::set<std::int32_t>{1}));
  // A repeated word gives one link for its record.
  EXPECT_EQ(search(u"szilva"), (std::set<std::int32_t>{2, 3}));
  // Record 1 gives alma, körte, málna, gy, mant and eper; records 2 and 3 give one link each for
  // szilva, as "a" and "dió" are stop words.
  EXPECT_EQ(b.Links, 6 + 2);

  // With a cut of 2 a word found in two records is not indexed at all.
  b = build(ftmMarkup, 2, stop);
  ASSERT_EQ(b.Code, 0);
  EXPECT_EQ(keywordNumbers().count(u"SZILVA"), 0u);
  EXPECT_TRUE(search(u"szilva").empty());
  EXPECT_EQ(search(u"alma"), (std::set<std::int32_t>{1}));
  // Without markup mode the tags are text.
  b = build(0, 0, stop);
  ASSERT_EQ(b.Code, 0);
  // The letter inside the bold tags now counts as a word of its own; the 1 is the map's answer
  // that the key exists, not a number of occurrences.
  EXPECT_EQ(keywordNumbers().count(u"B"), 1u);
  expectNoLocks();
}

// Besides ordinary names this fixes the edge results: an unknown name gives a question mark (63),
// "Alig" gives 0, "xuml" falls back to its base letter, and "nbsp" is a plain blank (32), not 160.
TEST(FullTextScannerWords, DecodesEntities) {
  struct Case {
    const char16_t* Name;
    char16_t Code;
  } cases[] = {{u"Auml", 196},  {u"ouml", 246},  {u"uuml", 252},  {u"Aring", 197}, {u"Oslash", 216},
               {u"cslash", 162}, {u"ntilde", 241}, {u"AElig", 198}, {u"aelig", 230}, {u"szlig", 223},
               {u"Alig", 0},     {u"Eacute", 201}, {u"ograve", 242}, {u"ucirc", 251}, {u"xuml", u'x'},
               {u"copy", 169},  {u"amp", 38},     {u"quot", 34},    {u"lt", 60},     {u"gt", 62},
               {u"reg", 174},   {u"trade", 8482}, {u"nbsp", 32},    {u"xyz", 63}};
  for (const Case& c : cases) EXPECT_EQ(TFullTextScanner::DecodeHtmlEntity(c.Name), c.Code) << rtl::toUtf8(c.Name);
}

// ---- The search grammar ------------------------------------------------------------------------------

TEST_F(FullTextScannerTest, SearchGrammarEdgesAndOperators) {
  createTables(true, true);
  open();
  append({u"alma körte", u"", 1});
  append({u"alma szilva", u"", 1});
  append({u"körte barack", u"", 1});
  append({u"almafa", u"", 1});
  ASSERT_EQ(build(0).Code, 0);
  struct Case {
    const char16_t* Text;
    std::int16_t Code;
    std::set<std::int32_t> Hits;
  } cases[] = {
      {u"alma,körte", 0, {1}},
      {u"alma+barack", 0, {1, 2, 3}},
      {u"alma-körte", 0, {2}},
      {u"alma,-körte", 0, {2}},
      {u"(körte+szilva),alma", 0, {1, 2}},
      {u"ALMA", 0, {1, 2}},
      {u"alma*", 0, {1, 2, 4}},
      {u"alm", 0, {}},
      {u"(alma", kFtMissingParenthesis, {}},
      {u"alma))", kFtTextAfterExpression, {}},
      {u"alma)", 0, {1, 2}},
      {u"alma,", 0, {1, 2}},
  };
  for (const Case& c : cases) {
    std::int16_t code = 99;
    const auto hits = search(c.Text, &code);
    EXPECT_EQ(code, c.Code) << rtl::toUtf8(c.Text);
    // The empty sets of the failing cases are mere fillers and are not compared.
    if (c.Code == 0) {
      EXPECT_EQ(hits, c.Hits) << rtl::toUtf8(c.Text);
    }
  }
  // The relation's search of a table below level 4 goes through its relation column.
  TVuvBaseTable* t = mainTable();
  TVuvFulltextResult all(t->RecordCount());
  // Starts with every record marked, so the missing records 2 and 4 show that the search takes
  // marks away and does not merely add them.
  all.Fill();
  EXPECT_EQ(t->SearchFullText({}, u"körte", &all, 6, nullptr), 0);
  EXPECT_TRUE(all.IsIncluded(1) && !all.IsIncluded(2) && all.IsIncluded(3) && !all.IsIncluded(4));
  // Three operator characters replace And, Or and Not: the first then joins as And.
  TVuvBitArray marks(t->RecordCount() + 1);
  // Value-initialised, so the unused slots hold 0; slot 0 takes the pair table.
  TRelFiles rels{};
  rels[0] = pairTable()->GetRltnHdl();
  EXPECT_EQ(SearchRelationFullText(t->GetRltnHdl(), keywordTable()->GetRltnHdl(), u"alma&körte", marks, 0, rels,
                                   u"&|!", kDigits),
            1);
  EXPECT_TRUE(marks.GetBit(0));
  // The difference binds before the union: "alma" without "körte" is record 2, "barack" is record
  // 3, which makes 2 hits.
  EXPECT_EQ(SearchRelationFullText(t->GetRltnHdl(), keywordTable()->GetRltnHdl(), u"alma!körte|barack", marks, 0,
                                   rels, u"&|!", kDigits),
            2);
  // A relation table that is no pair table is refused.
  rels[1] = keywordTable()->GetRltnHdl();
  EXPECT_EQ(SearchRelationFullText(t->GetRltnHdl(), keywordTable()->GetRltnHdl(), u"alma", marks, 0, rels, String(),
                                   kDigits),
            -engine::errInvalidRelationTable);
  EXPECT_EQ(services_.LastErrorMsg(), u"Ungültige Relationstabelle");
  // A keyword table without record ids, and a relation column the table does not have.
  rels[1] = 0;
  // The pair table serves as the keyword table here because its two relation columns include no
  // auto-number column.
  EXPECT_EQ(SearchRelationFullText(t->GetRltnHdl(), pairTable()->GetRltnHdl(), u"alma", marks, 0, rels, String(),
                                   kDigits),
            kFtNoAutoIncrementColumn);
  TVuvFulltextResult none(t->RecordCount());
  EXPECT_EQ(t->SearchFullText3(u"Cim", u"alma", &none, 1), -engine::errUnknownIdentifier);
  EXPECT_EQ(services_.LastErrorMsg(), u"Unknown identifier \"Cim\"");
  // Deep nesting ends without exhausting the stack.
  EXPECT_EQ(search(String(5000, u'(') + u"alma"), std::set<std::int32_t>{});
  expectNoLocks();
}

TEST_F(FullTextScannerTest, MaskedLinksOfTheFastIndex) {
  createTables(true, false);
  open();
  for (const Doc& d : makeCorpus(3, 30)) append(d);
  // The last argument is the position of the mask column, the same 4 that append() writes to.
  ASSERT_EQ(build(ftmFastRelIndex, 0, String(), 4).Code, 0);
  const Reference ref(docs_, 0, {});
  TVuvBaseTable* t = mainTable();
  TRelFiles rels{};
  rels[0] = pairTable()->GetRltnHdl();
  ExprMaker maker(5);
  // Three single bits, and 6 for two bits at once, where a record with either of them qualifies.
  for (std::uint16_t mask : {1, 2, 4, 6}) {
    for (int i = 0; i < 30; ++i) {
      const auto e = maker.expression(1);
      TVuvBitArray marks(t->RecordCount() + 1);
      const auto expected = e->eval(ref, mask);
      // Returns the number of hits. Together with the bit checks below, an equal count also rules
      // out surplus records, without testing every bit.
      ASSERT_EQ(SearchRelationFullText(t->GetRltnHdl(), keywordTable()->GetRltnHdl(), e->text(), marks, mask, rels,
                                       String(), kDigits),
                static_cast<std::int32_t>(expected.size()))
          << rtl::toUtf8(e->text());
      for (std::int32_t n : expected) EXPECT_TRUE(marks.GetBit(n - 1));
    }
  }
}

// ---- Two processes on the same tables ---------------------------------------------------------------

TEST_F(FullTextScannerTest, AnotherProcessSearchesAndRebuildsTheSameTables) {
  createTables(true, true);
  open();
  for (const Doc& d : makeCorpus(13, 20)) append(d);
  ASSERT_EQ(build(0).Code, 0);
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + dir_.string()).substr(0, 2), "ok");
  for (const char* e : {"alma,körte", "alm*+eper", "(szilva+dió),-barack", "Meggy-a?b", "x_1+nincs"}) {
    std::string expected = "ok";
    // The set iterates in ascending order, so the other process must list its record numbers in
    // ascending order too, as in "ok 1 5 7".
    for (std::int32_t n : search(rtl::fromUtf8(e))) expected += " " + std::to_string(n);
    EXPECT_EQ(other.call(std::string("dbsearch3 Irat Szavak ") + e), expected) << e;
  }
  // The other process adds a record and builds again, keeping the keywords: this process
  // finds the new record and the words keep their numbers.
  const auto numbers = keywordNumbers();
  ASSERT_EQ(other.call("dbappend Irat 2 zarzavat"), "ok 0");
  ASSERT_EQ(other.call("dbfulltext Irat Szavak Cim,Szoveg 1").substr(0, 2), "ok");
  // The corpus fills records 1 to 20, so the record added by the other process is 21. It is not in
  // docs_, which knows only what append() wrote.
  EXPECT_EQ(search(u"zarzavat"), (std::set<std::int32_t>{21}));
  // keywordNumbers() reads without a lock, so this round trip through a read lock is what makes
  // the table take in the other process's changes first.
  ASSERT_EQ(keywordTable()->WaitRead(), 0);
  keywordTable()->EndRead();
  auto after = keywordNumbers();
  EXPECT_EQ(after.size(), numbers.size() + 1);
  // With the one new word removed, the whole maps must be equal, which checks both the words and
  // their numbers.
  after.erase(u"ZARZAVAT");
  EXPECT_EQ(after, numbers);
  ASSERT_EQ(other.call("dbclose"), "ok");
  expectNoLocks();
}

// ---- Failures release every lock ---------------------------------------------------------------------

TEST_F(FullTextScannerTest, EveryFailedBuildReleasesItsLocks) {
  createTables(true, true);
  open();
  for (const Doc& d : makeCorpus(9, 10)) append(d);
  std::int32_t links = 0, keywords = 0, read = 0;
  // An unknown column.
  EXPECT_EQ(catalog_->CreateFullTextIndex(main_, u"Szavak", u"Cim,Nincs", kDigits, 0, 0, String(), 0, 0, nullptr,
                                          links, keywords, read),
            -engine::errUnknownIdentifier);
  EXPECT_EQ(services_.LastErrorMsg(), u"Unknown identifier \"Nincs\"");
  expectNoLocks();
  // Writing the pair table fails, and so does writing the keyword table.
  for (const char16_t* file : {u"Szavak.rel", u"Szotar.dat"}) {
    // Stays in force for all later writes to this file, so it must be cleared before the next file
    // is tried and before the final build, which has to succeed.
    data_->addFault(FaultOp::Write).times(testsupport::kEveryLater).onFile(file);
    EXPECT_LT(build(0).Code, 0) << rtl::toUtf8(file);
    data_->clearFaults();
    expectNoLocks();
  }
  // Another process holds the pair table's write lock: the keyword table's lock, taken
  // before, is given back.
  {
    // The block limits both the helper process and the clock override, so neither is left over for
    // the last build.
    HelperProcess other;
    ASSERT_EQ(other.call("open " + (dir_ / "Szavak.rel").string() + " 2 0").substr(0, 2), "ok");
    ASSERT_EQ(other.call("beginwrite 1"), "ok 0");
    rtl::ManualClock clock;  // the retries of the lock run on an injected clock
    rtl::ClockOverride guard(clock);
    EXPECT_EQ(build(0).Code, -engine::errTableLocked);
    expectNoLocks();
    ASSERT_EQ(other.call("endwrite"), "ok 0");
    ASSERT_EQ(other.call("close").substr(0, 2), "ok");
  }
  // After the failures a build works again.
  EXPECT_EQ(build(0).Code, 0);
  expectNoLocks();
}

}  // namespace
