// Random INSERT, UPDATE and DELETE statements run on our table and on the same table in
// SQLite, which serves as the reference: after every statement both answer the same number of
// records changed and hold the same records. The table has two integer and two text columns
// with nulls, one of each indexed; conditions use comparisons, BETWEEN, IN, IS NULL and AND,
// OR and NOT. A second table of cases runs UPDATE and DELETE whose WHERE (or SET) holds a
// sub-query, correlated with the record being changed or not, on two tables and on the same
// tables in SQLite.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/query/SqliteOracle.h"
#include "tests/engine/query/WriteCommandFixture.h"

using namespace writetest;

namespace {

// The columns, in the order both tables hold them (ours after its record id).
struct ColumnInfo {
  const char* name;
  bool isText;
};
const ColumnInfo kColumns[] = {{"I1", false}, {"I2", false}, {"S1", true}, {"S2", true}};

class Generator {
 public:
  explicit Generator(std::uint32_t Seed) : gen_(Seed) {}
  int pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(gen_); }
  bool chance(int Percent) { return pick(100) < Percent; }

  // Lower-case letters, whose order is the same under every collation.
  std::string word() {
    static const char letters[] = "abek";
    std::string s;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) s += letters[pick(4)];
    return s;
  }
  std::string constant(bool IsText) { return IsText ? "'" + word() + "'" : std::to_string(pick(18) - 1); }
  std::string value(bool IsText) { return chance(15) ? "NULL" : constant(IsText); }

  std::string atom() {
    const ColumnInfo& c = kColumns[pick(4)];
    const std::string name = c.name;
    const std::string notText = chance(30) ? " NOT" : "";
    switch (pick(6)) {
      case 0:
      case 1: {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const std::string op = ops[pick(6)];
        if (chance(25)) return constant(c.isText) + " " + op + " " + name;
        return name + " " + op + " " + constant(c.isText);
      }
      case 2: return name + notText + " BETWEEN " + constant(c.isText) + " AND " + constant(c.isText);
      case 3: {
        std::string text = name + notText + " IN (";
        const int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) text += (i ? ", " : "") + constant(c.isText);
        return text + ")";
      }
      case 4: return name + (chance(50) ? " IS NOT NULL" : " IS NULL");
      default: {  // two columns of a kind
        static const char* const ops[] = {"<", "<=", ">", ">="};
        const std::string op = ops[pick(4)];
        return c.isText ? "S1 " + op + " S2" : "I1 " + op + " I2";
      }
    }
  }
  std::string condition(int Depth) {
    if (Depth == 0 || chance(35)) return atom();
    const int kind = pick(10);
    if (kind < 8) return "(" + condition(Depth - 1) + (kind < 4 ? " AND " : " OR ") + condition(Depth - 1) + ")";
    return "NOT (" + condition(Depth - 1) + ")";
  }

  std::string insert() {
    std::vector<int> cols;
    for (int c = 0; c < 4; ++c)
      if (chance(70)) cols.push_back(c);
    if (cols.empty()) cols.push_back(pick(4));
    std::shuffle(cols.begin(), cols.end(), gen_);
    std::string names, values;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      names += (i ? ", " : "") + std::string(kColumns[cols[i]].name);
      values += (i ? ", " : "") + value(kColumns[cols[i]].isText);
    }
    return "INSERT INTO Diff (" + names + ") VALUES (" + values + ")";
  }
  std::string assignment(int Column) {
    const ColumnInfo& c = kColumns[Column];
    const std::string name = c.name;
    switch (pick(4)) {
      case 0: return name + " = " + value(c.isText);
      case 1: return name + " = " + (c.isText ? (Column == 2 ? "S2" : "S1") : (Column == 0 ? "I2" : "I1"));
      case 2:
        if (!c.isText) return name + " = " + name + (chance(50) ? " + " : " - ") + std::to_string(1 + pick(5));
        return name + " = " + constant(true);
      default: return name + " = NULL";
    }
  }
  std::string update() {
    std::string text = "UPDATE Diff SET ";
    const int first = pick(4);
    text += assignment(first);
    if (chance(40)) text += ", " + assignment((first + 1 + pick(3)) % 4);
    if (chance(90)) text += " WHERE " + condition(3);
    return text;
  }
  std::string remove() { return chance(2) ? "DELETE FROM Diff" : "DELETE FROM Diff WHERE " + condition(3); }

  std::string statement() {
    const int k = pick(10);
    if (k < 4) return insert();
    if (k < 7) return update();
    return remove();
  }

 private:
  std::mt19937 gen_;
};

class WriteDifferential : public WriteCommandFixture {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    {
      TVuvBaseTable t(services());
      t.SetFileName(u"Diff.tdbt");
      t.SetLevel(6);
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"I1", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"I2", 16, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"S1", 1, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"S2", 1, 10, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByI1", u"I1", false, 0, nullptr), 0) << lastError();
      EXPECT_GE(t.CreateIndex(u"ByS1", u"S1", false, 0, nullptr), 0) << lastError();
      t.Close();
    }
    diff_ = catalog()->OpenTable(u"Diff", u"", 15, true, false, false);
    ASSERT_GT(diff_, 0) << lastError();
    sqlite("CREATE TABLE Diff (I1 INTEGER, I2 INTEGER, S1 TEXT, S2 TEXT)");
    sqlite("CREATE INDEX ByI1 ON Diff (I1)");
    sqlite("CREATE INDEX ByS1 ON Diff (S1)");
  }

  // The statement run in SQLite: the number of records it changed.
  int sqlite(const std::string& Text) { return oracle_.lite(Text); }
  // SQLite's records, each as the texts our rows give, sorted.
  std::vector<std::vector<std::string>> sqliteRows() {
    auto out = oracle_.liteRows("SELECT I1, I2, S1, S2 FROM Diff");
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::vector<std::string>> ourRows() {
    auto out = rows(diff_, 2);
    std::sort(out.begin(), out.end());
    return out;
  }

  selecttest::SqliteOracle oracle_;
  TVuvRltnIdx diff_ = 0;
};

}  // namespace

TEST_F(WriteDifferential, RandomStatementsChangeTheSameRecordsAsTheReference) {
  const char* env = std::getenv("VELORIN_WRITE_DIFF_STATEMENTS");
  const int statements = env != nullptr ? std::atoi(env) : 500;
  Generator g(20261213);
  for (int i = 0; i < 30; ++i) {
    const std::string text = g.insert();
    ASSERT_EQ(run(rtl::fromUtf8(text)), 1) << text << ": " << lastError();
    sqlite(text);
  }
  for (int i = 0; i < statements; ++i) {
    const std::string text = g.statement();
    const std::int32_t ours = run(rtl::fromUtf8(text));
    const int theirs = sqlite(text);
    ASSERT_EQ(ours, theirs) << "statement " << i << ": " << text << ": " << lastError();
    ASSERT_EQ(ourRows(), sqliteRows()) << "statement " << i << ": " << text;
    // An emptied table is filled again, so that the conditions keep meeting records.
    if (theirs > 0 && ourRows().empty())
      for (int k = 0; k < 20; ++k) {
        const std::string fill = g.insert();
        ASSERT_EQ(run(rtl::fromUtf8(fill)), 1) << fill << ": " << lastError();
        sqlite(fill);
      }
  }
}

// ---- Sub-queries in UPDATE and DELETE --------------------------------------------------------

namespace {

// Tetel (Kod, A, B, NEV) and Masolat of the same layout, in both engines. Masolat's B groups
// its rows (two rows of B 1 and of B 2, one of B 3), one of its A values is null.
class SubQueryWriteDifferential : public WriteCommandFixture {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    tetel_ = makeTetel();
    masolat_ = makeTetel(u"Masolat");
    for (const char* table : {"Tetel", "Masolat"})
      sqlite(std::string("CREATE TABLE ") + table + " (Kod TEXT, A INTEGER, B INTEGER, NEV TEXT)");
    const char* masolat[] = {"('a', 10, 1, 'm')", "('c', 30, 1, 'm')", "('e', NULL, 2, 'm')", "('g', 2, 2, 'm')",
                             "('h', 40, 3, 'm')"};
    for (const char* values : masolat) both(std::string("INSERT INTO Masolat (Kod, A, B, NEV) VALUES ") + values);
  }

  // The same seven records in Tetel of both engines: nulls in A and in B among them.
  void fillTetel() {
    both("DELETE FROM Tetel");
    const char* tetel[] = {"('a', 1, 1, 'x')",  "('b', 2, 2, 'x')",   "('c', 3, 3, 'x')",    "('d', NULL, 1, 'x')",
                           "('e', 5, 2, 'x')",  "('f', 20, 4, 'x')",  "('k', 35, NULL, 'x')"};
    for (const char* values : tetel) both(std::string("INSERT INTO Tetel (Kod, A, B, NEV) VALUES ") + values);
  }
  void both(const std::string& Text) {
    ASSERT_GE(run(rtl::fromUtf8(Text)), 0) << Text << ": " << lastError();
    sqlite(Text);
  }
  int sqlite(const std::string& Text) { return oracle_.lite(Text); }
  std::vector<std::vector<std::string>> sqliteTetel() {
    auto out = oracle_.liteRows("SELECT Kod, A, B, NEV FROM Tetel");
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::vector<std::string>> ourTetel() {
    auto out = rows(tetel_, kKod);
    std::sort(out.begin(), out.end());
    return out;
  }

  selecttest::SqliteOracle oracle_;
  TVuvRltnIdx tetel_ = 0, masolat_ = 0;
};

// SQLite has no quantified comparison: X Op ANY / ALL (SELECT E FROM From WHERE Where) is
// written out by the SQL rules. ANY: true when a row compares true, else unknown when a row
// compares unknown, else false; ALL: false when a row compares false, else unknown when a row
// compares unknown, else true (so true over no rows). X and E name their tables.
std::string quantified(const std::string& X, const std::string& Op, bool All, const std::string& E,
                       const std::string& From, const std::string& Where = "1 = 1") {
  const std::string compared = "(" + X + " " + Op + " " + E + ")";
  const std::string rows = "SELECT 1 FROM " + From + " WHERE (" + Where + ") AND ";
  const std::string decisive = All ? "NOT " + compared : compared;
  return "(CASE WHEN EXISTS (" + rows + decisive + ") THEN " + (All ? "0" : "1") + " WHEN EXISTS (" + rows +
         compared + " IS NULL) THEN NULL ELSE " + (All ? "1" : "0") + " END)";
}

}  // namespace

TEST_F(SubQueryWriteDifferential, UpdateAndDeleteWithSubQueriesChangeTheRecordsTheReferenceChanges) {
  struct Case {
    std::string ours;
    std::string reference;  // SQLite's text of the same condition
  };
  const std::string anyM = "Masolat M";
  const std::vector<Case> conditions = {
      // Correlated EXISTS, IN and a scalar comparison with an aggregate.
      {"EXISTS (SELECT * FROM Masolat M WHERE M.Kod = Tetel.Kod)", ""},
      {"NOT EXISTS (SELECT * FROM Masolat M WHERE M.Kod = Tetel.Kod)", ""},
      {"EXISTS (SELECT * FROM Masolat M WHERE M.B = Tetel.B AND M.A > Tetel.A)", ""},
      {"Kod IN (SELECT M.Kod FROM Masolat M WHERE M.B = Tetel.B)", ""},
      {"Kod NOT IN (SELECT M.Kod FROM Masolat M WHERE M.B = Tetel.B)", ""},
      {"A NOT IN (SELECT M.A FROM Masolat M WHERE M.B = Tetel.B)", ""},
      {"A > (SELECT AVG(M.A) FROM Masolat M WHERE M.B = Tetel.B)", ""},
      {"A * 10 <= (SELECT MAX(M.A) FROM Masolat M WHERE M.B >= Tetel.B)", ""},
      {"A < (SELECT MIN(M.A) FROM Masolat M WHERE M.Kod = Tetel.Kod)", ""},
      // Quantified comparisons without correlation: nulls in the sub-result or not, empty.
      {"A > ALL (SELECT A FROM Masolat WHERE Kod <> 'e')", quantified("Tetel.A", ">", true, "M.A", anyM, "M.Kod <> 'e'")},
      {"A > ALL (SELECT A FROM Masolat)", quantified("Tetel.A", ">", true, "M.A", anyM)},
      {"A < ANY (SELECT A FROM Masolat)", quantified("Tetel.A", "<", false, "M.A", anyM)},
      {"A < ANY (SELECT A / 10 FROM Masolat)", quantified("Tetel.A", "<", false, "M.A / 10", anyM)},
      {"A >= ANY (SELECT A FROM Masolat WHERE B = 1)", quantified("Tetel.A", ">=", false, "M.A", anyM, "M.B = 1")},
      {"A <> ALL (SELECT B FROM Masolat)", quantified("Tetel.A", "<>", true, "M.B", anyM)},
      {"A * 10 > ANY (SELECT A FROM Masolat)", quantified("Tetel.A * 10", ">", false, "M.A", anyM)},
      {"A > ALL (SELECT A FROM Masolat WHERE A > 100)", quantified("Tetel.A", ">", true, "M.A", anyM, "M.A > 100")},
      {"A < ANY (SELECT A FROM Masolat WHERE A > 100)", quantified("Tetel.A", "<", false, "M.A", anyM, "M.A > 100")},
      {"NOT (A > ALL (SELECT A FROM Masolat))", "NOT " + quantified("Tetel.A", ">", true, "M.A", anyM)},
      {"NOT (A < ANY (SELECT A FROM Masolat))", "NOT " + quantified("Tetel.A", "<", false, "M.A", anyM)},
      {"B = 2 OR A > ALL (SELECT A FROM Masolat WHERE Kod <> 'e')",
       "Tetel.B = 2 OR " + quantified("Tetel.A", ">", true, "M.A", anyM, "M.Kod <> 'e'")},
      // Quantified comparisons correlated with the record.
      {"A > ALL (SELECT M.A FROM Masolat M WHERE M.B = Tetel.B)",
       quantified("Tetel.A", ">", true, "M.A", anyM, "M.B = Tetel.B")},
      {"A * 10 > ANY (SELECT M.A FROM Masolat M WHERE M.B = Tetel.B)",
       quantified("Tetel.A * 10", ">", false, "M.A", anyM, "M.B = Tetel.B")},
      {"NOT (A <= ANY (SELECT M.A FROM Masolat M WHERE M.B = Tetel.B))",
       "NOT " + quantified("Tetel.A", "<=", false, "M.A", anyM, "M.B = Tetel.B")},
      // The target itself in the sub-query: read as it was before the statement.
      {"A < (SELECT AVG(A) FROM Tetel)", ""},
      {"A >= ALL (SELECT A FROM Tetel WHERE A < 30)",
       quantified("Tetel.A", ">=", true, "T2.A", "Tetel T2", "T2.A < 30")},
      {"EXISTS (SELECT * FROM Tetel T2 WHERE T2.A = Tetel.A + 1)", ""},
      {"A IN (SELECT T2.B FROM Tetel T2 WHERE T2.B > 1)", ""},
  };
  std::vector<Case> statements;
  for (const Case& c : conditions) {
    const std::string reference = c.reference.empty() ? c.ours : c.reference;
    statements.push_back({"UPDATE Tetel SET NEV = 'y', B = A + 1 WHERE " + c.ours,
                          "UPDATE Tetel SET NEV = 'y', B = A + 1 WHERE " + reference});
    statements.push_back({"DELETE FROM Tetel WHERE " + c.ours, "DELETE FROM Tetel WHERE " + reference});
  }
  // Values from sub-queries correlated with the record, the target's own among them.
  statements.push_back({"UPDATE Tetel SET B = (SELECT MAX(M.A) FROM Masolat M WHERE M.B = Tetel.B)", ""});
  statements.push_back({"UPDATE Tetel SET B = (SELECT COUNT(*) FROM Masolat M WHERE M.A > Tetel.A) WHERE "
                        "EXISTS (SELECT * FROM Masolat M WHERE M.B = Tetel.B)", ""});
  // The target's own: a sub-query without correlation is read once, before the first change; one
  // correlated with the record is read again for each record, after the records changed before.
  statements.push_back({"UPDATE Tetel SET A = (SELECT SUM(T2.A) FROM Tetel T2) WHERE A < 10", ""});
  statements.push_back({"UPDATE Tetel SET A = (SELECT SUM(T2.A) FROM Tetel T2 WHERE T2.Kod <= Tetel.Kod)", ""});
  for (const Case& c : statements) {
    const std::string reference = c.reference.empty() ? c.ours : c.reference;
    SCOPED_TRACE(c.ours);
    TVuvStatement s(catalog());
    const std::int16_t parsed = s.SetText(rtl::fromUtf8(c.ours));
    EXPECT_EQ(parsed, 0) << lastError();
    for (int round = 0; round < 3 && parsed == 0; ++round) {
      SCOPED_TRACE(round);
      fillTetel();
      const std::int16_t prepared = s.Prepare();
      EXPECT_EQ(prepared, 0) << lastError();
      if (prepared != 0) break;
      const std::int32_t ours = s.Execute();
      const int theirs = sqlite(reference);
      EXPECT_EQ(ours, theirs) << lastError();
      EXPECT_EQ(ourTetel(), sqliteTetel());
      // Unprepared before the second round; the third is prepared over the second.
      if (round == 0) s.Unprepare();
    }
    s.Unprepare();
  }
}
