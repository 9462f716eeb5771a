// INSERT, UPDATE and DELETE run through statements on real tables: what each answers, which
// records they change, and what stays after a refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "engine/query/VuvResultSet.h"
#include "engine/tables/VuvIndexItemOrder.h"
#include "tests/engine/query/ExpressionFixture.h"
#include "tests/engine/query/PlanFixture.h"
#include "tests/engine/query/WriteCommandFixture.h"

using namespace writetest;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class WriteCommandTest : public WriteCommandFixture {
 protected:
  void SetUp() override {
    WriteCommandFixture::SetUp();
    tetel_ = makeTetel();
  }
  // Rows of Tetel without the record id.
  Rows tetel() { return rows(tetel_, kKod); }
  void addTetel(const std::string& Kod, int A, const std::string& Nev = "x") {
    add(tetel_, {{u"Kod", rtl::fromUtf8(Kod)}, {u"A", rtl::fromUtf8(std::to_string(A))}, {u"NEV", rtl::fromUtf8(Nev)}});
  }
  // Kod, A and B of every record of Idx, in record order.
  std::vector<std::vector<std::string>> kab(TVuvRltnIdx Idx) {
    std::vector<std::vector<std::string>> out;
    for (auto row : rows(Idx, kKod)) out.push_back({row[0], row[1], row[2]});
    return out;
  }
  // Runs UPDATE and then DELETE with Where over Tetel and, with Where ORed with a false
  // comparison (no range serves it: the WHERE is asked of every record), over Other, a table
  // holding the same records: both change as many records and leave both tables alike.
  // Answers how many records the two changed in Tetel.
  std::int32_t updateAndDeleteAlike(const char16_t* Where, TVuvRltnIdx Other) {
    const String asked = String(u"(") + Where + u") OR 1 = 0";
    const std::int32_t updated = run(String(u"UPDATE Tetel SET B = 100 + A WHERE ") + Where);
    EXPECT_EQ(updated, run(u"UPDATE Masik SET B = 100 + A WHERE " + asked));
    EXPECT_EQ(kab(tetel_), kab(Other));
    const std::int32_t deleted = run(String(u"DELETE FROM Tetel WHERE ") + Where);
    EXPECT_EQ(deleted, run(u"DELETE FROM Masik WHERE " + asked));
    EXPECT_EQ(kab(tetel_), kab(Other));
    return std::max(updated, 0) + std::max(deleted, 0);
  }
  TVuvRltnIdx tetel_ = 0;
};

// The codes ("k" and the number) of the records a DELETE leaves, in record order, when it
// removes those of Records records that Match from the highest number down, each gap filled
// with the record that is last at that moment.
std::vector<std::string> keptByHighestFirstRemoval(int Records, const std::function<bool(int)>& Match) {
  std::vector<std::string> model;
  for (int i = 0; i < Records; ++i) model.push_back("k" + std::to_string(i));
  for (int i = Records - 1; i >= 0; --i) {
    if (!Match(i)) continue;
    model[static_cast<std::size_t>(i)] = model.back();
    model.pop_back();
  }
  return model;
}

}  // namespace

// ---- INSERT --------------------------------------------------------------------------------

TEST_F(WriteCommandTest, InsertWithoutColumnListFillsTheFirstColumnsAndAnswersOne) {
  const TVuvRltnIdx ot = makeOt();
  EXPECT_EQ(run(u"INSERT INTO Ot VALUES (7, 'hét')"), 1) << lastError();
  // The other columns keep what a new record holds.
  {
    TVuvAccessor a(relation(ot), u"test");
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(a.Post(), 0) << lastError();
  }
  const Rows r = rows(ot);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][0], "7");
  EXPECT_EQ(r[0][1], "hét");
  EXPECT_EQ(std::vector<std::string>(r[0].begin() + 2, r[0].end()), std::vector<std::string>(r[1].begin() + 2, r[1].end()));
  EXPECT_EQ(r[1][2], "NULL");
}

TEST_F(WriteCommandTest, InsertAssignsByTheListedNamesWithTheirTypes) {
  EXPECT_EQ(run(u"INSERT INTO Tetel (B, A, Kod) VALUES (1, 2, 'k')"), 1) << lastError();
  // A number given for a text column is converted by the column's type.
  EXPECT_EQ(run(u"INSERT INTO Tetel (NEV, Kod) VALUES (12, 'm')"), 1) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"k", "2", "1", "NULL"}, {"m", "NULL", "NULL", "12"}}));
}

TEST_F(WriteCommandTest, ValuesThatDoNotFitTheColumnsAreRefusedBeforeAnyRowIsWritten) {
  const TVuvRltnIdx ot = makeOt();
  // Built trees reach the command as they are; texts pass the parser first.
  auto tree = [this](const String& Table, std::vector<String> Columns, int Values) {
    auto c = std::make_unique<TVuvSqlInsertCommand>(catalog());
    c->SetTableName(Table);
    for (const String& name : Columns) c->AddColumn(exprtest::col(name));
    for (int i = 0; i < Values; ++i) c->AddValue(exprtest::num(rtl::fromUtf8(std::to_string(i + 1))));
    return c;
  };
  struct Case {
    const char* what;
    std::unique_ptr<TVuvSqlInsertCommand> command;
  };
  Case cases[] = {
      {"three columns, two values", tree(u"Tetel", {u"A", u"B", u"NEV"}, 2)},
      {"three columns, four values", tree(u"Tetel", {u"A", u"B", u"NEV"}, 4)},
      {"no columns, six values for five columns", tree(u"Ot", {}, 6)},
      {"no values at all", tree(u"Tetel", {}, 0)},
  };
  for (Case& c : cases) {
    TVuvStatement s(catalog());
    ASSERT_EQ(s.SetSqlCommand(std::move(c.command)), 0);
    services()->ClearLastError();
    EXPECT_EQ(s.Prepare(), flat::errCannotPrepareSql) << c.what;
    EXPECT_EQ(services()->LastErrorCode(), engine::errColumnCountMismatch) << c.what;
    EXPECT_FALSE(s.IsPrepared()) << c.what;
  }
  // The same through texts: the shorter value list reaches the command, the longer one is
  // refused by the parser already.
  TVuvStatement s(catalog());
  EXPECT_EQ(run(s, u"INSERT INTO Tetel (A, B, NEV) VALUES (1, 2)"), flat::errCannotPrepareSql);
  EXPECT_EQ(services()->LastErrorCode(), engine::errColumnCountMismatch);
  EXPECT_EQ(run(s, u"INSERT INTO Tetel (A, B, NEV) VALUES (1, 2, 'a', 4)"), flat::errSqlSyntaxAt);
  EXPECT_EQ(services()->LastErrorCode(), engine::errTooManyValues);
  EXPECT_EQ(rows(tetel_).size(), 0u);
  EXPECT_EQ(rows(ot).size(), 0u);
}

TEST_F(WriteCommandTest, UniqueKeyRefusalCancelsTheRecordAndTheNextExecutionWorks) {
  TVuvStatement s(catalog());
  ASSERT_EQ(s.AddParameter(u"k", ctString, 10), 0);
  ASSERT_EQ(s.SetText(u"INSERT INTO Tetel (Kod, A) VALUES (:k, 1)"), 0);
  ASSERT_EQ(s.Prepare(), 0) << lastError();
  ASSERT_EQ(s.SetParamValue(u"k", u"a", 0), 0);
  EXPECT_EQ(s.Execute(), 1) << lastError();
  EXPECT_EQ(s.Execute(), flat::errCannotExecuteSql);
  const std::int16_t refusal = services()->LastErrorCode();
  EXPECT_NE(refusal, 0);
  EXPECT_EQ(rows(tetel_).size(), 1u);
  // Nothing of the refused record is left pending: another statement appends next and takes
  // the record id the refused record had reserved.
  EXPECT_EQ(s.Commands()->GetCommand(0)->GetAccessorSet()->PrimaryAccessor()->EditState(), esBrowse);
  EXPECT_EQ(run(u"INSERT INTO Tetel (Kod, A) VALUES ('b', 2)"), 1) << lastError();
  ASSERT_EQ(s.SetParamValue(u"k", u"c", 0), 0);
  EXPECT_EQ(s.Execute(), 1) << lastError();
  EXPECT_EQ(rows(tetel_), (Rows{{"1", "a", "1", "NULL", "NULL"}, {"2", "b", "2", "NULL", "NULL"},
                                {"3", "c", "1", "NULL", "NULL"}}));

  // UPDATE meets the same key: the record keeps its values and the next one works.
  EXPECT_EQ(run(u"UPDATE Tetel SET Kod = 'a' WHERE Kod = 'b'"), flat::errCannotExecuteSql);
  EXPECT_EQ(services()->LastErrorCode(), refusal);
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "NULL", "NULL"}, {"b", "2", "NULL", "NULL"}, {"c", "1", "NULL", "NULL"}}));
  EXPECT_EQ(run(u"UPDATE Tetel SET Kod = 'd' WHERE Kod = 'b'"), 1) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "NULL", "NULL"}, {"d", "2", "NULL", "NULL"}, {"c", "1", "NULL", "NULL"}}));
}

TEST_F(WriteCommandTest, InsertSelectCopiesTheRowsButNeverTheRecordIds) {
  for (int i = 1; i <= 6; ++i) addTetel("k" + std::to_string(i), i);
  // The source's ids get gaps.
  ASSERT_EQ(run(u"DELETE FROM Tetel WHERE A = 2 OR A = 5"), 2) << lastError();
  const TVuvRltnIdx copy = makeTetel(u"Masolat");
  EXPECT_EQ(run(u"INSERT INTO Masolat SELECT * FROM Tetel WHERE A >= 3"), 3) << lastError();
  Rows copied = rows(copy);
  std::sort(copied.begin(), copied.end());
  // The copies take ids of their own table; every other column arrives.
  ASSERT_EQ(copied.size(), 3u);
  std::vector<std::string> ids, rest;
  for (const auto& row : copied) {
    ids.push_back(row[0]);
    rest.push_back(row[1] + "/" + row[2] + "/" + row[4]);
  }
  std::sort(ids.begin(), ids.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rest, (std::vector<std::string>{"k3/3/x", "k4/4/x", "k6/6/x"}));
  // A column list takes the query's columns in its order.
  EXPECT_EQ(run(u"INSERT INTO Masolat (A, Kod) SELECT A, NEV FROM Tetel WHERE A = 1"), 1) << lastError();
  EXPECT_EQ(rows(copy, kKod).back(), (std::vector<std::string>{"x", "1", "NULL", "NULL"}));
  // Columns and query columns that do not pair up, and a column the target lacks.
  EXPECT_EQ(run(u"INSERT INTO Masolat (Kod) SELECT Kod, A FROM Tetel"), flat::errCannotPrepareSql);
  EXPECT_EQ(services()->LastErrorCode(), engine::errColumnCountMismatch);
  EXPECT_EQ(run(u"INSERT INTO Masolat (Kod, Nope) SELECT Kod, A FROM Tetel"), flat::errCannotExecuteSql);
  EXPECT_EQ(services()->LastErrorCode(), engine::errUnknownIdentifier);
  EXPECT_EQ(rows(copy).size(), 4u);
}

// A copy that meets a value its target column cannot take (a text that is no number) fails,
// and lets go of both tables: the source's read lock and the target's write lock end with it,
// so the session writes both tables again afterwards. Read straight from the table and
// through the query's result.
TEST_F(WriteCommandTest, AnInsertSelectStoppedByAValueItCannotConvertLetsGoOfBothTables) {
  addTetel("k1", 1);
  addTetel("k2", 2);
  const TVuvRltnIdx copy = makeTetel(u"Masolat");
  for (const char16_t* insert : {u"INSERT INTO Masolat (A) SELECT Kod FROM Tetel",
                                 u"INSERT INTO Masolat (A) SELECT Kod FROM Tetel WHERE A > 0"}) {
    SCOPED_TRACE(u8(insert));
    EXPECT_EQ(run(insert), flat::errCannotExecuteSql);
    EXPECT_EQ(services()->LastErrorCode(), engine::errTypeMismatch);
    EXPECT_EQ(rows(copy).size(), 0u);
    for (TVuvRltnIdx idx : {tetel_, copy}) {
      EXPECT_EQ(relation(idx)->CountReadLocks(), 0);
      EXPECT_EQ(relation(idx)->CountWriteLocks(), 0);
    }
    EXPECT_EQ(run(u"UPDATE Tetel SET B = A"), 2) << lastError();
    EXPECT_EQ(run(u"INSERT INTO Masolat (Kod, A) SELECT Kod, A FROM Tetel"), 2) << lastError();
    EXPECT_EQ(run(u"DELETE FROM Masolat"), 2) << lastError();
  }
}

// A copy from a plain table (one table, its columns as they are, no WHERE, ORDER BY or TOP,
// another table than the target) reads the table's records straight; everything else goes
// through the query's result set. The oracle of each plain copy is the same copy with a WHERE
// that holds for every record, which takes the result set: both targets must end up equal,
// record for record, with nulls, every column type, column lists in another order, texts cut
// or converted between 8-bit and wide, a calculated target column and Hungarian texts. The
// other forms are checked against the rows the plain copy gave.
TEST_F(WriteCommandTest, InsertSelectFromAPlainTableCopiesAsThroughItsResultSet) {
  const TVuvRltnIdx irat = makeTable();
  add(irat, {{u"A", u"1"}, {u"B", u"10"}, {u"CTIP", u"1"}, {u"F", u"2.5"}, {u"NEV", u"Árvíztűrő tükörfúrógép"},
             {u"W", u"Őrült ű"}, {u"DAT", u"15.03.2024"}, {u"OK", u"true"}, {u"ISZ", u"IK/1"}, {u"TIP", u"a"}});
  add(irat, {{u"A", u"2"}, {u"CTIP", u"2"}, {u"NEV", u"őz"}, {u"W", u"Жук"}, {u"OK", u"false"}});
  add(irat, {{u"CTIP", u"3"}});
  add(irat, {{u"A", u"4"}, {u"B", u"-7"}, {u"CTIP", u"4"}, {u"F", u"-0.125"}, {u"NEV", u"harminc betű hosszú szöveg itt"},
             {u"W", u"ÁÉÍÓÖŐÚÜŰ áéíóöőúüű"}, {u"DAT", u"29.02.2024"}, {u"ISZ", u"IK/2/ÁÉ"}, {u"TIP", u"bé"}});
  add(irat, {{u"A", u"5"}, {u"CTIP", u"5"}, {u"NEV", u"törölt"}});
  add(irat, {{u"A", u"6"}, {u"CTIP", u"6"}, {u"NEV", u"hat"}, {u"W", u"hat"}, {u"DAT", u"01.01.1900"}});
  add(irat, {{u"A", u"7"}, {u"CTIP", u"7"}, {u"NEV", u"hét"}});
  // Gaps among the records and at their end, then a record after them.
  ASSERT_EQ(run(u"DELETE FROM Irat WHERE A = 5 OR A = 7"), 2) << lastError();
  add(irat, {{u"A", u"8"}, {u"CTIP", u"8"}, {u"NEV", u"nyolc"}, {u"F", u"8.75"}});
  const std::size_t live = rows(irat).size();
  ASSERT_EQ(live, 6u);
  constexpr std::int16_t kIratA = sqlcondtest::kA, kIratNev = sqlcondtest::kNev;

  // A target of other types: a short text, a float, an integer that may not be null, a wide
  // text, a calculated column and a Boolean.
  auto makeOther = [this](const String& Name) {
    {
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      t.SetCollationName(u"Hungarian");
      constexpr std::uint16_t kNullable = 0x20;
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Rovid", 1, 5, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szam", 3, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Egesz", 16, 0, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Datum", 6, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Szeles", 18, 8, kNullable, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Dupla", 20, 0, coCalculated | kNullable, u"", u"Egesz * 2"), 0) << lastError();
      EXPECT_EQ(t.AddColumn(u"Jelzo", 5, 0, kNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = catalog()->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  };
  // Whether the statement's source query filled its result set.
  auto filledItsResult = [](TVuvStatement& S) {
    TVuvCommandList* subs = S.Commands()->CommandCount() == 1 ? S.Commands()->GetCommand(0)->SubCommands() : nullptr;
    auto* q = subs != nullptr && subs->CommandCount() == 1 ? dynamic_cast<VuvStatement::TVuvQuery*>(subs->GetCommand(0))
                                                            : nullptr;
    return q != nullptr && q->ResultSet() != nullptr && q->ResultSet()->RecordCount() > 0;
  };
  struct Case {
    const char* what;
    bool other;               // the target of other types, else one like Irat
    const char16_t* columns;  // the INSERT's column list
    const char16_t* select;   // the query up to FROM
  };
  const Case cases[] = {
      {"every column", false, u"", u"SELECT *"},
      {"columns in another order, 8-bit and wide texts swapped, a text cut", false,
       u"(NEV, W, A, B, [DAT], OK, TIP, ISZ)", u"SELECT W, NEV, CTIP, A, [DAT], OK, ISZ, TIP"},
      {"other types and a calculated column", true, u"(Rovid, Szam, Egesz, Datum, Szeles, Jelzo)",
       u"SELECT NEV, A, CTIP, [DAT], W, OK"},
      {"floats into integers, a text into a short one", false, u"(B, A, TIP)", u"SELECT F, CTIP, ISZ"},
      {"through a table alias", false, u"(A, NEV)", u"SELECT I.A, I.NEV"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const String fastName = u"Gyors" + IntToStr(n), slowName = u"Lassu" + IntToStr(n);
    const TVuvRltnIdx fast = c.other ? makeOther(fastName) : makeTable({}, fastName);
    const TVuvRltnIdx slow = c.other ? makeOther(slowName) : makeTable({}, slowName);
    const String from = String(c.select) + (String(c.select).find(u"I.") != String::npos ? u" FROM Irat I" : u" FROM Irat");
    TVuvStatement plain(catalog()), oracle(catalog());
    const std::int32_t copied = run(plain, u"INSERT INTO " + fastName + u" " + c.columns + u" " + from);
    const std::int32_t expected = run(oracle, u"INSERT INTO " + slowName + u" " + c.columns + u" " + from +
                                                  (String(c.select).find(u"I.") != String::npos ? u" WHERE I.Azon > 0"
                                                                                                : u" WHERE Azon > 0"));
    EXPECT_EQ(expected, static_cast<std::int32_t>(live)) << c.what << " " << lastError();
    EXPECT_EQ(copied, expected) << c.what << " " << lastError();
    EXPECT_FALSE(filledItsResult(plain)) << c.what;
    EXPECT_TRUE(filledItsResult(oracle)) << c.what;
    EXPECT_EQ(rows(fast), rows(slow)) << c.what;
    // The calculated column is computed for every copied record.
    if (c.other) {
      for (const auto& row : rows(fast)) EXPECT_EQ(row[6], std::to_string(2 * std::stoi(row[3]))) << c.what;
    }
  }

  // The rows of a plain copy of A and NEV, in the order of the records; the other forms follow
  // from them.
  const TVuvRltnIdx base = makeTable({}, u"Alap");
  ASSERT_EQ(run(u"INSERT INTO Alap (A, NEV) SELECT A, NEV FROM Irat"), static_cast<std::int32_t>(live)) << lastError();
  Rows plainRows;
  for (const auto& row : rows(base, kIratA)) plainRows.push_back({row[0], row[kIratNev - kIratA]});
  ASSERT_EQ(plainRows.size(), live);
  EXPECT_EQ(plainRows[0], (std::vector<std::string>{"1", "Árvíztűrő tükörfúrógép"}));
  EXPECT_EQ(plainRows[2], (std::vector<std::string>{"NULL", "NULL"}));
  struct Other {
    const char16_t* select;
    Rows expected;
  };
  Rows atLeastFour, firstTwo(plainRows.begin(), plainRows.begin() + 2), plusOne;
  // CTIP and NEV by CTIP (never null), the highest first.
  std::vector<std::pair<int, std::vector<std::string>>> byCtip;
  for (const auto& row : rows(irat))
    byCtip.push_back({std::stoi(row[sqlcondtest::kCtip - 1]), {row[sqlcondtest::kCtip - 1], row[kIratNev - 1]}});
  std::sort(byCtip.begin(), byCtip.end(), [](const auto& X, const auto& Y) { return X.first > Y.first; });
  Rows descending;
  for (const auto& [key, row] : byCtip) descending.push_back(row);
  for (const auto& row : plainRows) {
    if (row[0] != "NULL" && std::stoi(row[0]) >= 4) atLeastFour.push_back(row);
    plusOne.push_back({row[0] == "NULL" ? "NULL" : std::to_string(std::stoi(row[0]) + 1), row[1]});
  }
  const Other others[] = {
      {u"SELECT A, NEV FROM Irat WHERE A + 0 >= 4", atLeastFour},
      {u"SELECT CTIP, NEV FROM Irat ORDER BY CTIP DESC", descending},
      {u"SELECT TOP 2 A, NEV FROM Irat", firstTwo},
      {u"SELECT A + 1, NEV FROM Irat", plusOne},
  };
  for (const Other& o : others) {
    ++n;
    const String name = u"Masik" + IntToStr(n);
    const TVuvRltnIdx target = makeTable({}, name);
    TVuvStatement s(catalog());
    EXPECT_EQ(run(s, u"INSERT INTO " + name + u" (A, NEV) " + o.select), static_cast<std::int32_t>(o.expected.size()))
        << u8(o.select) << " " << lastError();
    EXPECT_TRUE(filledItsResult(s)) << u8(o.select);
    Rows got;
    for (const auto& row : rows(target, kIratA)) got.push_back({row[0], row[kIratNev - kIratA]});
    EXPECT_EQ(got, o.expected) << u8(o.select);
  }
  // A table copied into itself: the records it held, once each, and a copy of each.
  const Rows once = rows(irat, kIratA);
  Rows twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  TVuvStatement self(catalog());
  EXPECT_EQ(run(self, u"INSERT INTO Irat SELECT * FROM Irat"), static_cast<std::int32_t>(live)) << lastError();
  EXPECT_TRUE(filledItsResult(self));
  Rows after = rows(irat, kIratA);
  std::sort(after.begin(), after.end());
  std::sort(twice.begin(), twice.end());
  EXPECT_EQ(after, twice);
}

// ---- UPDATE --------------------------------------------------------------------------------

TEST_F(WriteCommandTest, UpdateOnAnEmptyTableAnswersZeroWithoutEvaluatingTheCondition) {
  // The condition cannot be evaluated on any record: it divides by zero.
  const String text = u"UPDATE Tetel SET A = 1 WHERE A / 0 = 1";
  EXPECT_EQ(run(text), 0) << lastError();
  addTetel("a", 1);
  EXPECT_EQ(run(text), flat::errCannotExecuteSql);
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "NULL", "x"}}));
}

TEST_F(WriteCommandTest, UpdateChangingTheColumnOfItsOwnConditionChangesEachRecordOnce) {
  for (int i = 1; i <= 10; ++i) addTetel("k" + std::to_string(i), i);
  // The condition is read along ByA, the index of the column the update raises.
  EXPECT_EQ(run(u"UPDATE Tetel SET A = A + 1 WHERE A > 5"), 5) << lastError();
  EXPECT_EQ(run(u"UPDATE Tetel SET A = A + 100 WHERE A >= 1"), 10) << lastError();
  std::vector<std::string> a;
  for (const auto& row : tetel()) a.push_back(row[1]);
  EXPECT_EQ(a, (std::vector<std::string>{"101", "102", "103", "104", "105", "107", "108", "109", "110", "111"}));
}

TEST_F(WriteCommandTest, UpdateAssignsEveryColumnFromTheOldValues) {
  addTetel("a", 1, "egy");
  addTetel("b", 2, "kettő");
  addTetel("c", 3, "három");
  EXPECT_EQ(run(u"UPDATE Tetel SET B = A * 10, NEV = NULL, A = NULL WHERE A <> 2"), 2) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"a", "NULL", "10", "NULL"}, {"b", "2", "NULL", "kettő"}, {"c", "NULL", "30", "NULL"}}));
  // Without WHERE every record changes.
  EXPECT_EQ(run(u"UPDATE Tetel SET B = 0"), 3) << lastError();
  EXPECT_EQ(tetel()[1], (std::vector<std::string>{"b", "2", "0", "kettő"}));
  // Every item reads the record as it was: two columns swap.
  EXPECT_EQ(run(u"UPDATE Tetel SET A = B, B = A, NEV = Kod WHERE Kod = 'b'"), 1) << lastError();
  EXPECT_EQ(tetel()[1], (std::vector<std::string>{"b", "0", "2", "b"}));
}

TEST_F(WriteCommandTest, UpdateTakesValuesAndRecordsFromSubQueries) {
  addTetel("a", 1);
  addTetel("b", 2);
  addTetel("c", 3);
  const TVuvRltnIdx other = makeTetel(u"Masolat");
  add(other, {{u"Kod", u"a"}, {u"A", u"10"}});
  add(other, {{u"Kod", u"c"}, {u"A", u"30"}});
  // One value for every record.
  EXPECT_EQ(run(u"UPDATE Tetel SET B = (SELECT MAX(A) FROM Masolat)"), 3) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "30", "x"}, {"b", "2", "30", "x"}, {"c", "3", "30", "x"}}));
  // A value per record, read through the record being changed; none found is null.
  EXPECT_EQ(run(u"UPDATE Tetel SET B = (SELECT M.A FROM Masolat M WHERE M.Kod = Tetel.Kod)"), 3) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "10", "x"}, {"b", "2", "NULL", "x"}, {"c", "3", "30", "x"}}));
  // The records to change chosen by a sub-query.
  EXPECT_EQ(run(u"UPDATE Tetel SET NEV = 'y' WHERE Kod IN (SELECT Kod FROM Masolat)"), 2) << lastError();
  EXPECT_EQ(tetel(), (Rows{{"a", "1", "10", "y"}, {"b", "2", "NULL", "x"}, {"c", "3", "30", "y"}}));
}

TEST_F(WriteCommandTest, WriteCommandsWithSubQueriesChangeTheSameRecordsWhenPreparedAgain) {
  // A preparation moves each sub-query of WHERE and SET into a command of its own, which goes
  // at Unprepare, and rewrites a quantified comparison in place: prepared again (after
  // Unprepare, and over its own preparation) the command changes what it changed first, over
  // the same records.
  const TVuvRltnIdx other = makeTetel(u"Masolat");
  add(other, {{u"Kod", u"a"}, {u"A", u"10"}});
  add(other, {{u"Kod", u"c"}, {u"A", u"30"}});
  struct Case {
    const char16_t* text;
    std::int32_t changed;
    Rows rows;  // Tetel after the command
  };
  const Case cases[] = {
      {u"UPDATE Tetel SET B = A + 1 WHERE Kod IN (SELECT Kod FROM Masolat)", 2,
       {{"a", "1", "2", "x"}, {"b", "2", "NULL", "x"}, {"c", "3", "4", "x"}, {"d", "4", "NULL", "x"}}},
      {u"UPDATE Tetel SET NEV = 'y' WHERE Kod NOT IN (SELECT Kod FROM Masolat WHERE A > 20)", 3,
       {{"a", "1", "NULL", "y"}, {"b", "2", "NULL", "y"}, {"c", "3", "NULL", "x"}, {"d", "4", "NULL", "y"}}},
      {u"UPDATE Tetel SET B = (SELECT M.A FROM Masolat M WHERE M.Kod = Tetel.Kod), NEV = 'z' WHERE A <= 3", 3,
       {{"a", "1", "10", "z"}, {"b", "2", "NULL", "z"}, {"c", "3", "30", "z"}, {"d", "4", "NULL", "x"}}},
      {u"DELETE FROM Tetel WHERE Kod NOT IN (SELECT Kod FROM Masolat)", 2, {{"a", "1", "NULL", "x"}, {"c", "3", "NULL", "x"}}},
      {u"DELETE FROM Tetel WHERE EXISTS (SELECT * FROM Masolat WHERE A > 20) AND Kod IN (SELECT Kod FROM Masolat)", 2,
       {{"d", "4", "NULL", "x"}, {"b", "2", "NULL", "x"}}},
  };
  const std::int32_t relations = catalog()->RelationCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    TVuvStatement s(catalog());
    ASSERT_EQ(s.SetText(c.text), 0) << lastError();
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      // Every round starts from the same four records.
      ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
      for (const char* kod : {"a", "b", "c", "d"}) addTetel(kod, kod[0] - 'a' + 1);
      ASSERT_EQ(s.Prepare(), 0) << lastError();
      EXPECT_EQ(s.Execute(), c.changed) << lastError();
      EXPECT_EQ(tetel(), c.rows);
      // Rounds 0 and 1 are unprepared before the next Prepare; round 2 is prepared over.
      if (round != 2) s.Unprepare();
    }
    s.Unprepare();
    EXPECT_EQ(catalog()->RelationCount(), relations);
  }
}

TEST_F(WriteCommandTest, AComparisonWithASubQueryOfMoreThanOneRowFailsAndChangesNothing) {
  // x op (SELECT ...) compares with the sub-query's one value: several rows are no value, and
  // the command fails with the comparison named before it changes a record; no row is null.
  addTetel("a", 1);
  addTetel("b", 2);
  const TVuvRltnIdx other = makeTetel(u"Masolat");
  add(other, {{u"Kod", u"a"}, {u"A", u"10"}});
  add(other, {{u"Kod", u"b"}, {u"A", u"20"}});
  const Rows before = tetel();
  const char16_t* failing[] = {
      u"UPDATE Tetel SET NEV = 'y' WHERE A < (SELECT A FROM Masolat)",
      u"DELETE FROM Tetel WHERE A < (SELECT M.A FROM Masolat M WHERE M.A > Tetel.A)",
  };
  for (const char16_t* text : failing) {
    SCOPED_TRACE(u8(text));
    EXPECT_EQ(run(text), flat::errCannotExecuteSql);
    EXPECT_EQ(services()->LastErrorCode(), engine::errInvalidSearchCondition);
    EXPECT_NE(lastError().find("(SELECT"), std::string::npos) << lastError();
    EXPECT_EQ(tetel(), before);
  }
  EXPECT_EQ(run(u"DELETE FROM Tetel WHERE A < (SELECT M.A FROM Masolat M WHERE M.A > 100)"), 0) << lastError();
  EXPECT_EQ(run(u"DELETE FROM Tetel WHERE NOT (A < (SELECT M.A FROM Masolat M WHERE M.A > 100))"), 0) << lastError();
  EXPECT_EQ(run(u"DELETE FROM Tetel WHERE A + 9 >= (SELECT M.A FROM Masolat M WHERE M.Kod = Tetel.Kod)"), 1)
      << lastError();
  EXPECT_EQ(tetel(), (Rows{{"b", "2", "NULL", "x"}}));
}

TEST_F(WriteCommandTest, RecordsChangedBeforeAFailureStayChanged) {
  // The third record's new code is the first record's new code.
  add(tetel_, {{u"Kod", u"k1"}, {u"NEV", u"n1"}});
  add(tetel_, {{u"Kod", u"k2"}, {u"NEV", u"n2"}});
  add(tetel_, {{u"Kod", u"k3"}, {u"NEV", u"n1"}});
  EXPECT_EQ(run(u"UPDATE Tetel SET Kod = NEV"), flat::errCannotExecuteSql);
  EXPECT_EQ(tetel(), (Rows{{"n1", "NULL", "NULL", "n1"}, {"n2", "NULL", "NULL", "n2"}, {"k3", "NULL", "NULL", "n1"}}));
  // Commands of one text run in order; the one before the failing one stays done.
  EXPECT_EQ(run(u"INSERT INTO Tetel (Kod) VALUES ('k4'); INSERT INTO Tetel (Kod) VALUES ('k4')"),
            flat::errCannotExecuteSql);
  EXPECT_EQ(rows(tetel_).size(), 4u);
}

// ---- DELETE --------------------------------------------------------------------------------

TEST_F(WriteCommandTest, DeleteAnswersTheMatchesOrWithoutWhereTheFormerCount) {
  for (int i = 1; i <= 8; ++i) addTetel("k" + std::to_string(i), i % 3);
  struct Case {
    const char16_t* text;
    std::int32_t result;
    std::size_t left;
  };
  const Case cases[] = {
      {u"DELETE FROM Tetel WHERE A = 7", 0, 8},
      {u"DELETE FROM Tetel WHERE A = 1", 3, 5},
      {u"DELETE FROM Tetel WHERE Kod IN ('k3', 'k6', 'k8')", 3, 2},
      {u"DELETE FROM Tetel", 2, 0},
      {u"DELETE FROM Tetel", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.text), c.result) << u8(c.text) << " " << lastError();
    EXPECT_EQ(rows(tetel_).size(), c.left) << u8(c.text);
  }
}

TEST_F(WriteCommandTest, DeleteKeepsTheRecordsThatDoNotMatch) {
  for (int i = 1; i <= 6; ++i) addTetel("k" + std::to_string(i), i);
  // The deleted records lie among the kept ones, the last record among them.
  EXPECT_EQ(run(u"DELETE FROM Tetel WHERE A = 2 OR A >= 5"), 3) << lastError();
  std::vector<std::string> kept;
  for (const auto& row : tetel()) kept.push_back(row[0]);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"k1", "k3", "k4"}));
}

// A DELETE removes its records from the highest number down, each gap filled with the record
// that is last at that moment. The records left, in record order, are those of a model that
// does the same, whether the matches lie densely among the records (most of them, a run, every
// other one) or sparsely (a few far apart).
TEST_F(WriteCommandTest, DeleteLeavesTheRecordsInTheOrderOfHighestFirstRemoval) {
  struct Case {
    const char* name;
    int records;
    std::function<bool(int)> match;
  };
  const Case cases[] = {
      {"most", 150, [](int I) { return I % 5 != 2; }},
      {"a run in the middle", 150, [](int I) { return I >= 40 && I < 110; }},
      {"every other one", 131, [](int I) { return I % 2 == 1; }},
      {"a few far apart", 300, [](int I) { return I % 97 == 3; }},
      {"the last ones", 90, [](int I) { return I >= 70; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
    for (int i = 0; i < c.records; ++i) addTetel("k" + std::to_string(i), c.match(i) ? 1 : 0);
    const std::vector<std::string> model = keptByHighestFirstRemoval(c.records, c.match);
    const int matches = c.records - static_cast<int>(model.size());
    ASSERT_EQ(run(u"DELETE FROM Tetel WHERE A = 1"), matches) << lastError();
    std::vector<std::string> kept;
    for (const auto& row : tetel()) kept.push_back(row[0]);
    EXPECT_EQ(kept, model);
  }
}

namespace {

// Every open index of Table holds one item per record and nothing else, in the index's order,
// each item the one its record's columns and number make. Answers how many indexes it walked.
int expectIndexesHoldTheRecords(TVuvRelation& Table) {
  EXPECT_EQ(Table.BeginRead(true), 0);
  int walked = 0;
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(Table.RecordSize()));
  for (TVuvIndexNo i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
    TVuvIndexFile* f = Table.GetIndexFile(i);
    if (!f || !Table.CheckIndexOpen(i, true)) continue;
    ++walked;
    SCOPED_TRACE(u8(f->Name()));
    const auto size = static_cast<std::size_t>(f->IndSize());
    storage::IndexInfoPtr item = f->CreateLongIndexInfo(), made = f->CreateLongIndexInfo(),
                          previous = f->CreateLongIndexInfo();
    std::set<std::int32_t> seen;
    for (std::int16_t r = f->Erster_Index(item.get()); r == 0; r = f->Naechster_Index(item.get())) {
      const std::int32_t no = item->DateiVerweis;
      EXPECT_TRUE(seen.insert(no).second) << "record " << no << " twice";
      if (Table.ReadRecord(no, rec.data()) != 0) {
        ADD_FAILURE() << "item of record " << no << ", which is not there";
        continue;
      }
      std::memset(made.get(), 0, std::max<std::size_t>(size, 4));
      const std::int32_t n = Table.CalcIndexInfo(rec.data(), f->IndexDef(), no, made.get());
      if (n < 0) {
        ADD_FAILURE() << "no item for record " << no;
        continue;
      }
      const auto itemSize = static_cast<std::size_t>(f->IndexDef()->IsVarSize ? n + 4 : f->IndexDef()->Size());
      EXPECT_EQ(std::memcmp(item.get(), made.get(), itemSize), 0) << "item of record " << no;
      if (seen.size() > 1) {
        EXPECT_TRUE(indexItemLess(previous.get(), item.get(), size, f->KeyOrder(), Table, f->IndexDef()))
            << "record " << no << " out of order";
      }
      std::memcpy(previous.get(), item.get(), std::max<std::size_t>(size, 4));
    }
    EXPECT_EQ(static_cast<std::int32_t>(seen.size()), Table.RecordCount());
    EXPECT_EQ(f->ItemCount(), Table.RecordCount());
  }
  Table.EndRead();
  return walked;
}

}  // namespace

// A DELETE over many records, run alone or under a write lock its session holds around it
// (where the index items of all its records go at its end): the records left are those of the
// highest-first model, and both indexes hold exactly their items, also where the moved
// records share their keys with many others (A takes seven values) and where a record moved
// into a gap is moved again or deleted later in the same statement.
TEST_F(WriteCommandTest, DeleteLeavesEveryIndexHoldingExactlyTheRecordsLeft) {
  struct Case {
    const char* name;
    int records;
    std::function<bool(int)> match;
  };
  const Case cases[] = {
      {"most", 400, [](int I) { return I % 5 != 2; }},
      {"every other one", 301, [](int I) { return I % 2 == 1; }},
      {"a run in the middle", 350, [](int I) { return I >= 60 && I < 250; }},
      {"scattered", 500, [](int I) { return (I * 7919) % 13 < 4; }},
      {"the last ones", 200, [](int I) { return I >= 150; }},
      // Whole pages of both indexes emptied, in ByA among twins of every key.
      {"a long run over many pages", 2400, [](int I) { return I >= 200 && I < 2200; }},
  };
  for (const bool locked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (locked ? ", under the write lock" : ""));
      ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
      for (int i = 0; i < c.records; ++i)
        add(tetel_, {{u"Kod", u"k" + IntToStr(i)}, {u"A", IntToStr(i % 7)}, {u"B", c.match(i) ? u"1" : u"0"}});
      const std::vector<std::string> model = keptByHighestFirstRemoval(c.records, c.match);
      const int matches = c.records - static_cast<int>(model.size());
      TVuvRelation* r = relation(tetel_);
      if (locked) {
        ASSERT_GE(r->BeginWrite(true), 0);
      }
      const std::int32_t deleted = run(u"DELETE FROM Tetel WHERE B = 1");
      if (locked) r->EndWrite();
      ASSERT_EQ(deleted, matches) << lastError();
      std::vector<std::string> kept;
      for (const auto& row : tetel()) kept.push_back(row[0]);
      EXPECT_EQ(kept, model);
      // Every index of the table: ByKod, ByA and those it keeps of its own.
      EXPECT_EQ(expectIndexesHoldTheRecords(*r), 4);
      // The indexes serve the next statements: a range over A and a key of Kod.
      EXPECT_EQ(run(u"UPDATE Tetel SET B = 2 WHERE A >= 2 AND A < 4"),
                static_cast<std::int32_t>(std::count_if(kept.begin(), kept.end(), [](const std::string& K) {
                  const int i = std::stoi(K.substr(1));
                  return i % 7 >= 2 && i % 7 < 4;
                })));
      EXPECT_EQ(run(u"DELETE FROM Tetel WHERE Kod = '" + rtl::fromUtf8(model.front()) + u"'"), 1);
    }
  }
}

// A DELETE under its session's write lock over a table whose index lacks the item of a
// record it deletes (a damaged index) still deletes its records; the indexes are built again
// from the records that are left.
TEST_F(WriteCommandTest, ADeleteUnderTheWriteLockOverAnIndexLackingAnItemLeavesWholeIndexes) {
  for (int i = 0; i < 120; ++i)
    add(tetel_, {{u"Kod", u"k" + IntToStr(i)}, {u"A", IntToStr(i % 7)}, {u"B", i % 3 == 0 ? u"1" : u"0"}});
  TVuvRelation* r = relation(tetel_);
  ASSERT_GE(r->BeginWrite(true), 0);
  // The ByA item of record 31 (k30, a match) goes behind the table's back.
  TVuvIndexFile* byA = nullptr;
  for (TVuvIndexNo i = r->FirstIndexNo(); i <= r->LastIndexNo(); ++i)
    if (r->GetIndexFile(i) && r->GetIndexFile(i)->Name() == u"ByA" && r->CheckIndexOpen(i, true)) byA = r->GetIndexFile(i);
  ASSERT_NE(byA, nullptr);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()));
  ASSERT_EQ(r->ReadRecord(31, rec.data()), 0);
  storage::IndexInfoPtr item = byA->CreateLongIndexInfo();
  ASSERT_GE(r->CalcIndexInfo(rec.data(), byA->IndexDef(), 31, item.get()), 0);
  ASSERT_GE(byA->Loesche_Index(item.get()), 0);
  ASSERT_EQ(byA->ItemCount(), 119);
  const std::int32_t deleted = run(u"DELETE FROM Tetel WHERE B = 1");
  r->EndWrite();
  EXPECT_EQ(deleted, 40) << lastError();
  EXPECT_EQ(r->RecordCount(), 80);
  EXPECT_EQ(expectIndexesHoldTheRecords(*r), 4);
}

// A prepared DELETE run again deletes what its WHERE now matches, also the record that the
// last run's gap filling brought to the number of a record it deleted: whether the WHERE is
// asked of that record, or an index range holds it strictly between its bounds.
TEST_F(WriteCommandTest, DeleteRunAgainDeletesTheRecordMovedIntoTheLastRunsGap) {
  const char16_t* texts[] = {u"DELETE FROM Tetel WHERE A = :lo + 1", u"DELETE FROM Tetel WHERE A > :lo AND A < :lo + 2",
                             u"DELETE FROM Tetel WHERE A > :lo AND A < :hi"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(u8(text));
    ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
    for (int i = 1; i <= 6; ++i) addTetel("k" + std::to_string(i), i);
    TVuvStatement s(catalog());
    ASSERT_EQ(s.AddParameter(u"lo", ctInteger, 0), 0);
    ASSERT_EQ(s.AddParameter(u"hi", ctInteger, 0), 0);
    ASSERT_EQ(s.SetText(text), 0);
    ASSERT_EQ(s.Prepare(), 0) << lastError();
    // Record 3 goes; the last record (k6) takes its number.
    ASSERT_EQ(s.SetParamValue(u"lo", u"2", 0), 0);
    ASSERT_EQ(s.SetParamValue(u"hi", u"4", 0), 0);
    EXPECT_EQ(s.Execute(), 1) << lastError();
    std::vector<std::string> kept;
    for (const auto& row : tetel()) kept.push_back(row[0]);
    ASSERT_EQ(kept, (std::vector<std::string>{"k1", "k2", "k6", "k4", "k5"}));
    // Now k6, at number 3, is the match.
    ASSERT_EQ(s.SetParamValue(u"lo", u"5", 0), 0);
    ASSERT_EQ(s.SetParamValue(u"hi", u"7", 0), 0);
    EXPECT_EQ(s.Execute(), 1) << lastError();
    kept.clear();
    for (const auto& row : tetel()) kept.push_back(row[0]);
    EXPECT_EQ(kept, (std::vector<std::string>{"k1", "k2", "k5", "k4"}));
  }
}

// UPDATE and DELETE choose their records through the index range of their WHERE; where the
// range holds the WHERE between its bounds, the records strictly inside are taken without
// asking it. Both change exactly the records that the same statement changes in a copy of the
// table when its WHERE is ORed with a false comparison, which no range serves: the WHERE is
// then asked of every record. For WHEREs the range holds (exclusive bounds included) and for
// those it does not (a second bound on the same side, another column, a null, text or
// fractional value, a value beyond the column, one bound alone over nulls, OR).
TEST_F(WriteCommandTest, UpdateAndDeleteWithinAnIndexRangeChangeWhatTheWhereSaysOfEveryRecord) {
  const TVuvRltnIdx other = makeTetel(u"Masik");
  const char16_t* wheres[] = {
      u"A >= 3 AND A < 20",
      u"A > 3 AND A <= 20",
      u"A > 3 AND A < 4",
      u"A BETWEEN -2 AND 30",
      u"A = 7",
      u"(A >= 0) AND (A < 12)",
      u"A >= 3 AND A >= 10 AND A < 20",
      u"A > 3 AND A < 20 AND A < 9",
      u"A >= 3 AND A < 20 AND B > 3",
      u"A >= 3 AND A < 20 AND A <> 8",
      u"A >= NULL AND A < 20",
      u"A > -1 AND A < 20.5",
      u"A > 0.5 AND A < 20",
      u"A >= '3' AND A < 20",
      u"A > 2 AND A < 3000000000",
      u"A > 4294967290 AND A < 4294967300",
      u"A < 20",
      u"A >= 3",
      u"A >= 3 AND A < 20 OR A = 30",
  };
  std::int32_t changed = 0;
  for (const char16_t* where : wheres) {
    SCOPED_TRACE(u8(where));
    ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
    ASSERT_GE(run(u"DELETE FROM Masik"), 0) << lastError();
    for (int i = 0; i < 40; ++i) {
      // Nulls among the values, and runs of equal values at the bounds.
      const String a = i % 9 == 4 ? String() : IntToStr(i % 31 - 5);
      const sqlcondtest::Row row{{u"Kod", u"k" + IntToStr(i)}, {u"A", a}, {u"B", IntToStr(i % 7)}};
      add(tetel_, row);
      add(other, row);
    }
    ASSERT_EQ(kab(tetel_), kab(other));
    changed += updateAndDeleteAlike(where, other);
  }
  // The cases change records (they do not all answer an error).
  EXPECT_GT(changed, 100);
}

// The same over a range of hundreds of records, more than one read of the index's items
// gives: long runs of equal values lie at both bounds and across the reads, and the range
// ends inside the index, at its last item, or holds nothing. Each UPDATE and DELETE changes
// what the WHERE asked of every record changes, and a prepared DELETE run again over the
// table it left still finds exactly the records its new bounds hold.
TEST_F(WriteCommandTest, UpdateAndDeleteOverALongIndexRangeChangeWhatTheWhereSaysOfEveryRecord) {
  const TVuvRltnIdx other = makeTetel(u"Masik");
  const char16_t* wheres[] = {
      u"A >= 10 AND A <= 40",  u"A > 10 AND A < 40",    u"A BETWEEN 0 AND 59", u"A BETWEEN 55 AND 200",
      u"A > 58 AND A < 1000", u"A >= 20 AND A < 21",   u"A > 20 AND A < 21",  u"A = 33",
      u"A BETWEEN -50 AND 5",
  };
  auto fill = [&] {
    ASSERT_GE(run(u"DELETE FROM Tetel"), 0) << lastError();
    ASSERT_GE(run(u"DELETE FROM Masik"), 0) << lastError();
    for (int i = 0; i < 900; ++i) {
      // Values 0..59 in a scrambled order, each about fifteen times; some nulls.
      const String a = i % 37 == 5 ? String() : IntToStr((i * 7) % 60);
      const sqlcondtest::Row row{{u"Kod", u"k" + IntToStr(i)}, {u"A", a}, {u"B", IntToStr(i % 11)}};
      add(tetel_, row);
      add(other, row);
    }
  };
  std::int32_t changed = 0;
  for (const char16_t* where : wheres) {
    SCOPED_TRACE(u8(where));
    fill();
    ASSERT_EQ(kab(tetel_), kab(other));
    changed += updateAndDeleteAlike(where, other);
  }
  EXPECT_GT(changed, 2000);
  // One prepared DELETE run with ever new bounds over what the runs before left.
  fill();
  TVuvStatement mine(catalog()), theirs(catalog());
  for (TVuvStatement* s : {&mine, &theirs}) {
    ASSERT_EQ(s->AddParameter(u"lo", ctInteger, 0), 0);
    ASSERT_EQ(s->AddParameter(u"hi", ctInteger, 0), 0);
  }
  ASSERT_EQ(mine.SetText(u"DELETE FROM Tetel WHERE A >= :lo AND A <= :hi"), 0);
  ASSERT_EQ(theirs.SetText(u"DELETE FROM Masik WHERE (A >= :lo AND A <= :hi) OR 1 = 0"), 0);
  ASSERT_EQ(mine.Prepare(), 0) << lastError();
  ASSERT_EQ(theirs.Prepare(), 0) << lastError();
  const std::pair<int, int> bounds[] = {{5, 9}, {0, 20}, {40, 41}, {15, 45}, {-3, 70}, {0, 100}};
  for (const auto& [lo, hi] : bounds) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    for (TVuvStatement* s : {&mine, &theirs}) {
      ASSERT_EQ(s->SetParamValue(u"lo", IntToStr(lo).c_str(), 0), 0);
      ASSERT_EQ(s->SetParamValue(u"hi", IntToStr(hi).c_str(), 0), 0);
    }
    const std::int32_t deleted = mine.Execute();
    EXPECT_EQ(deleted, theirs.Execute()) << lastError();
    EXPECT_EQ(kab(tetel_), kab(other));
  }
  // Only the nulls are left.
  EXPECT_EQ(kab(tetel_).size(), 25u);
}

TEST_F(WriteCommandTest, WriteCommandsHoldTheWriteLockOnlyWhileTheyRun) {
  addTetel("a", 1);
  TVuvStatement s(catalog());
  ASSERT_EQ(s.SetText(u"UPDATE Tetel SET A = A + 1"), 0);
  ASSERT_EQ(s.Prepare(), 0) << lastError();
  TVuvTouchedList read, write, managed;
  s.Commands()->GetTouchedRelations(read, write, managed);
  EXPECT_TRUE(write.Contains(tetel_));
  EXPECT_FALSE(read.Contains(tetel_));
  EXPECT_EQ(s.Execute(), 1) << lastError();
  EXPECT_EQ(s.Execute(), 1) << lastError();
  EXPECT_EQ(relation(tetel_)->CountWriteLocks(), 0);
  EXPECT_EQ(tetel()[0][1], "3");
}

// ---- Failures while the records are chosen ----------------------------------------------------

namespace {

// Tables of the plan tests (their data files behind the fault-injecting file system), written
// through statements on the plan tests' catalog.
class WriteCommandFaultTest : public plantest::PlanFixture {
 protected:
  std::int32_t run(const String& Text) {
    TVuvStatement s(catalog_.get());
    if (s.SetText(Text) != 0 || s.Prepare() != 0) return -1;
    return s.Execute();
  }
  // Table Name (level 6, index IK on K) of Count records, K and V from 0 up, closed and
  // opened again: nothing of its files is left in the cache.
  TVuvRltnIdx makeCold(const String& Name, int Count) {
    std::vector<std::pair<plantest::Value, plantest::Value>> rows;
    for (int i = 0; i < Count; ++i) rows.push_back({i, i});
    TVuvRltnIdx idx = makeTable(Name, 6, true, rows);
    EXPECT_GT(idx, 0);
    EXPECT_EQ(catalog_->CloseRelation(idx, true, true), 0);
    idx = catalog_->OpenTable(Name, u"", 15, true, false, false);
    EXPECT_GT(idx, 0) << u8(services_.LastErrorMsg());
    return idx;
  }
};

}  // namespace

// An UPDATE or DELETE whose index range cannot be read to its end changes nothing and fails
// with the read's error: the records read before the failure are not taken as all there are.
TEST_F(WriteCommandFaultTest, AnIndexRangeThatCannotBeReadToItsEndChangesNothing) {
  // The range held by the WHERE, and one whose records are all asked the WHERE; the reads of
  // the index that fail: its second on or its third on (a walk of the range has read some of
  // its records then).
  const char16_t* statements[] = {u"DELETE FROM T WHERE K >= 10 AND K <= 19900",
                                  u"UPDATE T SET V = 0 - 1 WHERE K >= 10 AND K <= 19900",
                                  u"DELETE FROM T WHERE K >= 10 AND K <= 19900 AND V >= 0",
                                  u"UPDATE T SET V = 0 - 1 WHERE K >= 10 AND K <= 19900 AND V >= 0"};
  int n = 0;
  for (const char16_t* statement : statements)
    for (int failingRead = 2; failingRead <= 3; ++failingRead) {
    const String name = u"T" + IntToStr(++n);
    String text = statement;
    text.replace(text.find(u" T "), 3, u" " + name + u" ");
    SCOPED_TRACE(u8(text) + " from read " + std::to_string(failingRead));
    TVuvRltnIdx idx = makeCold(name, 20000);
    ASSERT_GT(idx, 0);
    data_->addFault(testsupport::FaultOp::Read, failingRead).times(testsupport::kEveryLater).onFile(name + u"!IK.tdbi");
    services_.ClearLastError();
    EXPECT_LT(run(text), 0);
    EXPECT_GT(data_->hits(testsupport::FaultOp::Read), 0);
    EXPECT_NE(services_.LastErrorCode(), 0);
    data_->clearFaults();
    const std::vector<plantest::StoredRow> stored = storedRows(idx);
    EXPECT_EQ(stored.size(), 20000u);
    int changed = 0;
    for (const plantest::StoredRow& row : stored) changed += row.V != row.K;
    EXPECT_EQ(changed, 0);
  }
}
