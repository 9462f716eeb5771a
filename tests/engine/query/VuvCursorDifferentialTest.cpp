// Random SQL filter texts against a plain three-valued evaluation: static and incremental
// filters, on a cursor in record order and on one ordered by an index, and Locate, give
// exactly the records the plain evaluation accepts. The table has two number and two text
// columns, one of each indexed, all with nulls.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/query/AllocationCount.h"
#include "tests/engine/query/CursorFixture.h"

using namespace cursortest;

namespace {

enum class Tv { False, True, Unknown };

Tv tvNot(Tv A) { return A == Tv::True ? Tv::False : A == Tv::False ? Tv::True : Tv::Unknown; }
Tv tvAnd(Tv A, Tv B) {
  if (A == Tv::False || B == Tv::False) return Tv::False;
  return A == Tv::Unknown || B == Tv::Unknown ? Tv::Unknown : Tv::True;
}
Tv tvOr(Tv A, Tv B) {
  if (A == Tv::True || B == Tv::True) return Tv::True;
  return A == Tv::Unknown || B == Tv::Unknown ? Tv::Unknown : Tv::False;
}
Tv tv(bool B) { return B ? Tv::True : Tv::False; }

// A value of a column: a number or a text of lower-case letters whose order is the same under
// every collation; none for null.
struct Value {
  bool null = true;
  int number = 0;
  std::string text;
  bool isText = false;
};

bool lessThan(const Value& A, const Value& B) { return A.isText ? A.text < B.text : A.number < B.number; }
bool equalTo(const Value& A, const Value& B) { return A.isText ? A.text == B.text : A.number == B.number; }

struct Row {
  Value num1, num2, txt1, txt2;  // Num1 and Txt1 are indexed
};

enum Op { kEq, kNe, kLt, kLe, kGt, kGe };
const char* const kOpText[] = {"=", "<>", "<", "<=", ">", ">="};

Tv compare(const Value& A, Op O, const Value& B) {
  if (A.null || B.null) return Tv::Unknown;
  switch (O) {
    case kEq: return tv(equalTo(A, B));
    case kNe: return tv(!equalTo(A, B));
    case kLt: return tv(lessThan(A, B));
    case kLe: return tv(!lessThan(B, A));
    case kGt: return tv(lessThan(B, A));
    case kGe: return tv(!lessThan(A, B));
  }
  return Tv::Unknown;
}

// "%" any run, "_" one character.
bool likeMatches(const std::string& V, std::size_t I, const std::string& P, std::size_t J) {
  if (J == P.size()) return I == V.size();
  if (P[J] == '%') {
    for (std::size_t k = I; k <= V.size(); ++k)
      if (likeMatches(V, k, P, J + 1)) return true;
    return false;
  }
  if (I == V.size()) return false;
  return (P[J] == '_' || P[J] == V[I]) && likeMatches(V, I + 1, P, J + 1);
}

struct Cond {
  std::string text;
  std::function<Tv(const Row&)> eval;
  bool compound = false;
};

using Column = Value Row::*;
struct ColumnInfo {
  const char* name;
  Column member;
  bool isText;
};
const ColumnInfo kColumns[] = {
    {"Num1", &Row::num1, false}, {"Num2", &Row::num2, false}, {"Txt1", &Row::txt1, true}, {"Txt2", &Row::txt2, true}};

class Generator {
 public:
  explicit Generator(std::uint32_t Seed) : gen_(Seed) {}

  int pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(gen_); }
  bool chance(int Percent) { return pick(100) < Percent; }

  std::string word() {
    static const char letters[] = "abek";
    std::string s;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) s += letters[pick(4)];
    return s;
  }
  std::string pattern() {
    static const char chars[] = "abek%_";
    std::string p;
    const int n = 1 + pick(4);
    while (static_cast<int>(p.size()) < n) {
      const char c = chars[pick(6)];
      if (c == '%' && !p.empty() && p.back() == '%') continue;
      p += c;
    }
    return p;
  }
  Value constant(bool IsText) {
    Value v;
    v.null = false;
    v.isText = IsText;
    if (IsText) v.text = word();
    else v.number = pick(18) - 1;
    return v;
  }
  static std::string literal(const Value& V) {
    return V.isText ? "'" + V.text + "'" : std::to_string(V.number);
  }
  Value randomValue(bool IsText) {
    if (chance(15)) {
      Value v;
      v.isText = IsText;
      return v;
    }
    return constant(IsText);
  }
  Row row() { return Row{randomValue(false), randomValue(false), randomValue(true), randomValue(true)}; }

  Cond atom() {
    const ColumnInfo& c = kColumns[pick(4)];
    const Column m = c.member;
    const std::string name = c.name;
    const std::string notText = chance(30) ? " NOT" : "";
    const bool negated = !notText.empty();
    switch (pick(7)) {
      case 0:
      case 1: {  // a comparison with a constant, on either side
        const Op op = static_cast<Op>(pick(6));
        const Value k = constant(c.isText);
        if (chance(25)) {
          return {literal(k) + " " + kOpText[op] + " " + name,
                  [m, op, k](const Row& R) { return compare(k, op, R.*m); }};
        }
        return {name + " " + kOpText[op] + " " + literal(k), [m, op, k](const Row& R) { return compare(R.*m, op, k); }};
      }
      case 2: {
        const Value lo = constant(c.isText), hi = constant(c.isText);
        return {name + notText + " BETWEEN " + literal(lo) + " AND " + literal(hi), [m, lo, hi, negated](const Row& R) {
                  const Tv t = tvAnd(compare(R.*m, kLe, hi), compare(R.*m, kGe, lo));
                  return negated ? tvNot(t) : t;
                }};
      }
      case 3: {  // LIKE is two-valued: a null text matches no pattern
        const Column t = pick(2) ? &Row::txt1 : &Row::txt2;
        const std::string tname = t == &Row::txt1 ? "Txt1" : "Txt2";
        const std::string p = pattern();
        return {tname + notText + " LIKE '" + p + "'", [t, p, negated](const Row& R) {
                  const bool match = !(R.*t).null && likeMatches((R.*t).text, 0, p, 0);
                  return tv(match != negated);
                }};
      }
      case 4: {
        std::vector<Value> set;
        std::string text = name + notText + " IN (";
        const int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) {
          set.push_back(constant(c.isText));
          text += (i ? ", " : "") + literal(set.back());
        }
        return {text + ")", [m, set, negated](const Row& R) {
                  Tv t = Tv::False;
                  for (const Value& v : set) {
                    t = compare(R.*m, kEq, v);
                    if (t == Tv::True) break;
                  }
                  return negated ? tvNot(t) : t;
                }};
      }
      case 5: {
        const bool notNull = chance(50);
        return {name + (notNull ? " IS NOT NULL" : " IS NULL"),
                [m, notNull](const Row& R) { return tv((R.*m).null != notNull); }};
      }
      default: {  // two columns of a kind (no "=" or "<>" between columns)
        const Op op = static_cast<Op>(2 + pick(4));
        const Column a = c.isText ? &Row::txt1 : &Row::num1;
        const Column b = c.isText ? &Row::txt2 : &Row::num2;
        const std::string an = c.isText ? "Txt1" : "Num1", bn = c.isText ? "Txt2" : "Num2";
        if (chance(50))
          return {an + " " + kOpText[op] + " " + bn, [a, b, op](const Row& R) { return compare(R.*a, op, R.*b); }};
        return {bn + " " + kOpText[op] + " " + an, [a, b, op](const Row& R) { return compare(R.*b, op, R.*a); }};
      }
    }
  }

  Cond condition(int Depth) {
    if (Depth == 0 || chance(35)) return atom();
    const int kind = pick(10);
    if (kind < 8) {
      Cond l = condition(Depth - 1), r = condition(Depth - 1);
      const bool isAnd = kind < 4;
      auto side = [](const Cond& C) { return C.compound ? "(" + C.text + ")" : C.text; };
      Cond out;
      out.text = side(l) + (isAnd ? " AND " : " OR ") + side(r);
      out.compound = true;
      if (isAnd)
        out.eval = [l, r](const Row& R) { return tvAnd(l.eval(R), r.eval(R)); };
      else
        out.eval = [l, r](const Row& R) { return tvOr(l.eval(R), r.eval(R)); };
      return out;
    }
    Cond inner = condition(Depth - 1);
    if (kind == 8) return {"NOT (" + inner.text + ")", [inner](const Row& R) { return tvNot(inner.eval(R)); }};
    return {"(" + inner.text + ")", inner.eval};
  }

 private:
  std::mt19937 gen_;
};

constexpr int kRows = 2000;
constexpr std::int16_t kSeq = 2, kNum1 = 3, kNum2 = 4, kTxt1 = 5, kTxt2 = 6;
constexpr int kConditions = 300;

class CursorDifferential : public CursorFixture {
 protected:
  TVuvRltnIdx makeRandomTable(const std::vector<Row>& Rows) {
    {
      TVuvBaseTable t(services());
      t.SetFileName(u"Vegyes.tdbt");
      t.SetLevel(6);
      t.SetCollationName(u"Hungarian");
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", ctRecordId, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Seq", ctInteger, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Num1", ctInteger, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Num2", ctInteger, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Txt1", ctString, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Txt2", ctString, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByNum1", u"Num1", false, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByTxt1", u"Txt1", false, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByNum1Seq", u"Num1, Seq", true, 0, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(u"Vegyes", u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    TVuvRelation* r = session_->Catalog()->GetRelation(idx);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    // A column not given a value is null.
    auto set = [&](std::int16_t Column, const Value& V) {
      if (!V.null) {
        if (V.isText) r->SetAnsiString(rec.data(), Column, V.text, false);
        else r->SetInt32(rec.data(), Column, V.number, false);
        return;
      }
      const TVuvDataType* t = TVuvDataType::GetVariableType(r->GetColumnDef(Column)->DataType);
      TVuvDataValue v;
      TVuvDataType::InitValue(v);
      t->SetNull(v);
      EXPECT_GE(r->SetValue(rec.data(), Column, v, t), 0);
      t->DoneValue(v);
    };
    EXPECT_EQ(r->BeginWrite(true), 0);
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      EXPECT_EQ(r->InitRecord(rec.data(), true), 0);
      r->SetInt32(rec.data(), kSeq, static_cast<std::int32_t>(i + 1), false);
      set(kNum1, Rows[i].num1);
      set(kNum2, Rows[i].num2);
      set(kTxt1, Rows[i].txt1);
      set(kTxt2, Rows[i].txt2);
      TVuvBlobDataList blobs;
      EXPECT_GT(r->AppendRecord(rec.data(), blobs), 0) << lastError();
    }
    r->EndWrite();
    return idx;
  }

  static std::vector<std::int32_t> walkRecords(TVuvCursor& C) {
    std::vector<std::int32_t> out;
    for (std::int16_t r = C.First(); r == 1 || r == 0; r = C.Next()) out.push_back(C.GetRecordNo());
    return out;
  }
};

}  // namespace

TEST_F(CursorDifferential, RandomFilterTextsSelectExactlyTheRowsOfAThreeValuedEvaluation) {
  Generator g(46046);
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(g.row());
  const TVuvRltnIdx idx = makeRandomTable(rows);

  // Record numbers are the rows' places; the ordered cursor's full order is read once.
  TVuvCursor& plain = open(idx);
  std::vector<std::int32_t> recordOrder = walkRecords(plain);
  ASSERT_EQ(recordOrder.size(), rows.size());
  for (std::size_t i = 0; i < recordOrder.size(); ++i) {
    ASSERT_EQ(recordOrder[i], static_cast<std::int32_t>(i + 1));
  }
  TVuvCursor& ordered = open(idx);
  ASSERT_EQ(ordered.SetIndex(u"ByNum1Seq", false), 0);
  const std::vector<std::int32_t> indexOrder = walkRecords(ordered);
  ASSERT_EQ(indexOrder.size(), rows.size());
  TVuvCursor& searching = open(idx);
  TVuvCursor& unfiltered = open(idx);

  int nonEmpty = 0, found = 0;
  for (int round = 0; round < kConditions; ++round) {
    const Cond cond = g.condition(3);
    const String text = rtl::fromUtf8(cond.text);
    std::vector<char> meets(rows.size() + 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) meets[i + 1] = cond.eval(rows[i]) == Tv::True;

    // With and without an order (ascending or descending), alternately.
    const bool sorted = round % 2 == 1;
    const bool reverse = round % 4 == 3;
    TVuvCursor& c = sorted ? ordered : plain;
    if (sorted) {
      ASSERT_EQ(c.SetIndex(u"ByNum1Seq", reverse), 0);
    }
    std::vector<std::int32_t> expected;
    for (std::int32_t rec : sorted ? indexOrder : recordOrder)
      if (meets[static_cast<std::size_t>(rec)]) expected.push_back(rec);
    if (reverse) std::reverse(expected.begin(), expected.end());
    if (!expected.empty()) ++nonEmpty;

    // Static: in force at once, or prepared in the background and then activated.
    if (round % 3 == 0) {
      c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpReplace, true);
      ASSERT_EQ(c.ActivateFilter(), 0);
    } else {
      c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpReplace, false);
    }
    ASSERT_EQ(c.ActiveFilterKind(), tfkStatic);
    EXPECT_EQ(walkRecords(c), expected) << "static, round " << round << ": " << cond.text;
    c.SetUserSqlFilter(text, tesVudavIRA, TVuvCursor::kOpIncremental, false);
    ASSERT_EQ(c.ActiveFilterKind(), tfkIncremental);
    EXPECT_EQ(walkRecords(c), expected) << "incremental, round " << round << ": " << cond.text;

    // Locate among a few records the searching cursor shows (a list of marks in force).
    std::vector<std::int32_t> shown;
    const int count = 1 + g.pick(40);
    for (int i = 0; i < count; ++i) {
      const std::int32_t rec = 1 + g.pick(kRows);
      if (std::find(shown.begin(), shown.end(), rec) == shown.end()) shown.push_back(rec);
    }
    searching.ClearMarks();
    for (std::int32_t rec : shown) searching.AddMark(rec);
    ASSERT_EQ(searching.ActivateFilter(), 0);
    ASSERT_EQ(searching.ActiveFilterKind(), tfkBookmarks);
    const bool anyShown =
        std::any_of(shown.begin(), shown.end(), [&](std::int32_t Rec) { return meets[static_cast<std::size_t>(Rec)]; });
    ASSERT_EQ(searching.SetRecordNo(-1), 0);
    const std::int16_t answer = searching.Locate(text, tesVudavIRA, 5);
    EXPECT_EQ(answer, anyShown ? 1 : 0) << "Locate, round " << round << ": " << cond.text << " " << lastError();
    if (answer == 1) {
      ++found;
      const std::int32_t at = searching.GetRecordNo();
      EXPECT_TRUE(meets[static_cast<std::size_t>(at)] &&
                  std::find(shown.begin(), shown.end(), at) != shown.end())
          << "Locate stood on " << at << ", round " << round << ": " << cond.text;
    }
    // Without a list in force: whether any record meets it; the cursor stays.
    ASSERT_EQ(unfiltered.SetRecordNo(7), 7);
    const bool any = std::any_of(meets.begin(), meets.end(), [](char M) { return M != 0; });
    EXPECT_EQ(unfiltered.Locate(text, tesVudavIRA, 1), any ? 1 : 0) << cond.text;
    EXPECT_EQ(unfiltered.GetRecordNo(), 7);
  }
  // The conditions are not all empty or all found: both answers were met many times.
  EXPECT_GT(nonEmpty, kConditions / 4);
  EXPECT_GT(found, kConditions / 10);
  EXPECT_LT(found, kConditions);
}

// Reading the records of a filter allocates nothing per record: neither the walk of a static
// filter's list nor the evaluation of an incremental filter as the cursor reads, and collecting
// a static filter's records allocates as much when every record meets it as when none does, but
// for the one storage the list of found records takes at its first record.
TEST_F(CursorDifferential, FilterWalksAndEvaluationAllocateNothingPerRecord) {
  Generator g(4242);
  std::vector<Row> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(g.row());
  const TVuvRltnIdx idx = makeRandomTable(rows);
  TVuvCursor& c = open(idx);
  TVuvRelation* r = c.Relation();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(c.GetRecordSize()));
  const String text = u"Num2 > 3 AND Txt2 LIKE '%a%' OR Txt1 BETWEEN 'b' AND 'e'";
  for (std::int16_t mode : {TVuvCursor::kOpReplace, TVuvCursor::kOpIncremental}) {
    c.SetUserSqlFilter(text, tesVudavIRA, mode, false);
    ASSERT_EQ(r->BeginRead(true), 0);
    ASSERT_EQ(c.First(), 1);
    ASSERT_EQ(c.GetRecord(record.data()), 0);
    int records = 1;
    const std::uint64_t before = querytest::allocations.load();
    while (c.Next() == 0) {
      ASSERT_EQ(c.GetRecord(record.data()), 0);
      ++records;
    }
    const std::uint64_t during = querytest::allocations.load() - before;
    r->EndRead();
    EXPECT_GT(records, 50) << mode;
    EXPECT_EQ(during, 0u) << "mode " << mode << ", " << records << " records";
  }
  auto collecting = [&](const String& Text) {
    const std::uint64_t before = querytest::allocations.load();
    c.SetUserSqlFilter(Text, tesVudavIRA, TVuvCursor::kOpReplace, true);
    return querytest::allocations.load() - before;
  };
  // The read lock stays for the three: a lock the unlock thread lowered in between would be
  // taken again by one of them and not by the others.
  ASSERT_EQ(r->BeginRead(true), 0);
  // Warmed twice: the first condition replaces none, the second replaces the first and leaves
  // its memory to the next, as every later one does.
  collecting(u"Num2 < 99");
  collecting(u"Num2 < 99");
  const std::uint64_t all = collecting(u"Num2 < 99");
  const int matchedAll = c.GetCountMarks();
  const std::uint64_t none = collecting(u"Num2 < -9");
  r->EndRead();
  EXPECT_EQ(c.GetCountMarks(), 0);
  EXPECT_GT(matchedAll, 300);
  // Making the condition allocates (the count does count), but not per record: the list of
  // found records takes its storage once, at its first record, and an empty list takes none.
  EXPECT_GT(all, 0u);
  EXPECT_EQ(all, none + 1);
}
