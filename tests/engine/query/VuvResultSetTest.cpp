// Result sets over real tables: rows of record numbers, sorting and top counts, columns copied
// and calculated, editing through a one-table result, read-only joins, deletion reports,
// column look-up and sort searches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/query/TplDatabase.h"
#include "engine/query/VuvResultSet.h"
#include "engine/query/VuvSqlCommand.h"
#include "tests/engine/query/CountingAllocator.h"
#include "tests/engine/query/PlanFixture.h"

using namespace plantest;

namespace {

// A column of the result: a data column (table, column name) or a calculation (SQL text).
struct Column {
  // Name under which the result offers the column; it may differ from the name the column has in
  // its table.
  String name{};
  TVuvRltnIdx table = 0;
  // Column name in the source table, looked up there by open().
  String base{};
  // A non-empty text makes this a calculated column, and then table and base are not read.
  String calculation{};
  // Read for calculated columns alone; a data column takes its type from the clone of its table's
  // column.
  std::int8_t type = ctInteger;
};

}  // namespace

// Fixture that turns a short description of a query into a calculated result set. A test fills a
// Query, open() builds and runs it, and rows() reads the outcome back as text to compare with
// literals.
class ResultSetTest : public PlanFixture {
 protected:
  // The results were built on the catalog of the base fixture, so they go before the base tears
  // down.
  void TearDown() override {
    results_.clear();
    PlanFixture::TearDown();
  }

  // The plan of one table, or of Tables joined left to right by Joins with ON conditions.
  struct Query {
    // At least one table is needed: open() starts the accessor set and the plan with the first
    // one.
    std::vector<TVuvRltnIdx> tables{};
    // Entry i - 1 joins table i to those before it, so there is one entry fewer than there are
    // tables. An empty text gives a join without a condition, as a cross join needs.
    std::vector<std::pair<TVuvJoinType, String>> joins{};
    String where{};
    std::vector<Column> columns{};
    String sort{};
    // Zero means no limit.
    std::int32_t top = 0;
  };

  // A result over an accessor set of its own; its conditions and calculations are prepared in
  // a context over that set.
  TVuvResultSet* open(const Query& Q, std::int16_t* RecalcResult = nullptr, const String& Name = u"SimpleResultSet1") {
    // Builds the accessor set, context, schema and plan, then opens and calculates the result.
    // Without RecalcResult a failed calculation fails the test; with it the answer is handed out,
    // for tests that expect an error. The returned pointer belongs to results_ and stays good
    // until the entry is cleared or moved elsewhere.
    auto set = std::make_unique<TVuvAccessorSet>(catalog_.get(), false);
    set->Populate(Q.tables[0], u"Ergebnis");
    auto context = std::make_unique<TTplContext>(nullptr, set.get());
    auto result = std::make_unique<TVuvResultSet>(catalog_.get(), Name);
    std::vector<std::unique_ptr<TVuvColumnDef>> defs;
    TVuvColumnOrigins origins;
    for (const Column& c : Q.columns) {
      // An empty calculation text marks a data column: its definition is copied from the table, so
      // type and size agree with the source.
      if (c.calculation.empty()) {
        TVuvRelation* r = catalog_->GetRelation(c.table);
        const std::int16_t field = r->FindColumn(c.base, false);
        auto def = r->GetColumnDef(field)->Clone();
        def->Name = c.name;
        // Table and field number tell the result where to fetch the value when a row is read; the
        // name plays no part in that.
        def->BaseRltnIdx = c.table;
        def->BaseFieldNo = field;
        defs.push_back(std::move(def));
        origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
      } else {
        // The calculation is prepared against the same accessor set that the plan moves, so it
        // sees the records of the row being read.
        auto calc = std::make_unique<TVuvSqlCalculation>(c.calculation, nullptr, context.get());
        calc->Prepare(set.get(), 0, nullptr);
        const TVuvDataType* t = TVuvDataType::GetDataType(c.type, true, 6);
        defs.push_back(TVuvColumnDef::CreateColumnDef(c.name, t, 0));
        // A calculated column must be able to hold null, because a failed calculation such as a
        // division by zero leaves null in it.
        defs.back()->SetNullable(true, 6);
        origins.push_back(std::make_unique<TVuvColumnOrigin>(qckCalculated, std::move(calc)));
      }
    }
    // The schema comes before SetSortOrder below, which looks its names up among these columns.
    result->SetSchema(std::move(defs), std::move(origins));
    auto plan = std::make_unique<TVuvQueryExecutionPlan>(catalog_.get());
    plan->BeginBuild(set.get());
    plan->AddRelation(Q.tables[0]);
    // Tables and operators are added in turn: for tables {A, B, C} the calls are A, B, join 0, C,
    // join 1. Each operator therefore joins the new table to what is already there.
    for (std::size_t i = 1; i < Q.tables.size(); ++i) {
      plan->AddRelation(Q.tables[i]);
      const auto& [type, on] = Q.joins[i - 1];
      plan->AddOperator(type, on.empty() ? nullptr : conditionIn(*context, on));
    }
    plan->EndBuild();
    // The filter is set on the finished plan and applies to the joined rows, unlike the ON
    // conditions given to the operators above.
    if (!Q.where.empty()) plan->SetSearchCondition(conditionIn(*context, Q.where));
    // Ownership of the set passes to the result here. Context and plan keep plain pointers to it,
    // which stay valid because the object itself does not move.
    result->SetAccessors(std::move(set));
    if (!Q.sort.empty()) {
      EXPECT_EQ(result->SetSortOrder(Q.sort), 0) << u8(services_.LastErrorMsg());
    }
    result->SetQueryExecutionPlan(std::move(plan));
    result->SetTopCount(Q.top);
    // Open comes first; Recalc then runs the plan and collects the rows.
    EXPECT_EQ(result->Open(false), 0);
    const std::int16_t r = result->Recalc();
    if (RecalcResult) {
      *RecalcResult = r;
    } else {
      EXPECT_EQ(r, 0) << u8(services_.LastErrorMsg());
    }
    // The context is kept because conditions and calculations were prepared in it and are used
    // again whenever the result is read or recalculated.
    contexts_.push_back(std::move(context));
    results_.push_back(std::move(result));
    return results_.back().get();
  }

  // Parses and prepares a condition. conditions_ keeps the ownership, so the plain pointer given
  // to a plan survives this call and stays valid when the vector grows.
  TVuvSearchCondition* conditionIn(TTplContext& Context, const String& Sql) {
    TSqlParser p;
    p.SetStatementText(Sql);
    auto c = p.ParseCondition(catalog_.get());
    c->Prepare(&Context, 0);
    conditions_.push_back(std::move(c));
    return conditions_.back().get();
  }

  // Every row of the result as texts of its columns ("NULL" for null).
  std::vector<std::vector<std::string>> rows(TVuvResultSet& R) {
    // Reads with the present column count and record size, so it can be called again after the
    // schema or the rows have changed.
    std::vector<std::vector<std::string>> out;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(R.RecordSize()) + 1, 0);
    ReadLocks locks(*catalog_);
    // Record numbers start at 1 and an empty result answers a negative number, so the loop body is
    // then never entered.
    for (std::int32_t no = R.GetFirstRecordNo(); no > 0; no = R.GetNextRecordNo(no)) {
      EXPECT_EQ(R.ReadRecord(no, rec.data()), 0);
      std::vector<std::string> row;
      for (std::int16_t c = 1; c <= R.ColumnCount(); ++c) row.push_back(text(R, rec.data(), c));
      out.push_back(std::move(row));
    }
    return out;
  }
  static std::string text(TVuvRelation& R, const std::uint8_t* Rec, std::int16_t FieldNo) {
    // Values are read through the variable type that belongs to the column's type, and the same
    // type then initialises, tests, converts and releases the value.
    const TVuvDataType* t = TVuvDataType::GetVariableType(R.GetColumnDef(FieldNo)->DataType);
    TVuvDataValue v;
    TVuvDataType::InitValue(v);
    R.GetValue(Rec, FieldNo, v, t);
    String s = u"NULL";
    if (!t->IsNull(v)) t->ConvertToString(v, s);
    // Pairs with InitValue above, so that whatever the value holds is released for nulls as well.
    t->DoneValue(v);
    return u8(s);
  }
  // Column K of every stored record of a table, in record order ("NULL" for null).
  std::vector<std::string> keys(TVuvRltnIdx Idx) {
    // Reads the table itself and not a result, which lets a test check what an edit or deletion
    // really stored.
    std::vector<std::string> out;
    for (const StoredRow& r : storedRows(Idx)) out.push_back(r.K ? std::to_string(*r.K) : "NULL");
    return out;
  }

  // Shorthand for a data column: the empty calculation text is what makes open() treat it as one.
  static Column data(const String& Name, TVuvRltnIdx Table, const String& Base) { return {Name, Table, Base, u""}; }

  // Declared before results_, so that on destruction the results go first and the contexts they
  // were prepared in go after them.
  std::vector<std::unique_ptr<TTplContext>> contexts_;
  std::vector<std::unique_ptr<TVuvResultSet>> results_;
};

using Texts = std::vector<std::vector<std::string>>;

TEST_F(ResultSetTest, OrderByDescendingWithATopCount) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 30}, {2, 10}, {3, 50}, {4, 20}, {5, 40}, {6, 50}});
  // A leading minus sorts descending. Records 3 and 6 share the value 50 and come first, then
  // record 5 with 40; the limit of 3 cuts off 30, 20 and 10.
  Query q{{a}, {}, u"", {data(u"K", a, u"K"), data(u"V", a, u"V")}, u"-V", 3};
  // Equal values keep the order in which the plan found them.
  EXPECT_EQ(rows(*open(q)), (Texts{{"3", "50"}, {"6", "50"}, {"5", "40"}}));
  // The same query without a limit must begin with the same three rows: the top count may drop
  // rows but not reorder them.
  q.top = 0;
  EXPECT_EQ(rows(*open(q)),
            (Texts{{"3", "50"}, {"6", "50"}, {"5", "40"}, {"1", "30"}, {"4", "20"}, {"2", "10"}}));
  // Without a sort the top count stops the plan.
  q.sort = u"";
  q.top = 2;
  // The two rows are the first ones found, not the largest values.
  EXPECT_EQ(rows(*open(q)), (Texts{{"1", "30"}, {"2", "10"}}));
}

TEST_F(ResultSetTest, NullsSortFirstAscendingAndLastDescending) {
  const TVuvRltnIdx a = makeTable(u"A", 4, false, {{1, 5}, {2, std::nullopt}, {3, 1}});
  Query q{{a}, {}, u"", {data(u"K", a, u"K"), data(u"V", a, u"V")}, u"V"};
  EXPECT_EQ(rows(*open(q)), (Texts{{"2", "NULL"}, {"3", "1"}, {"1", "5"}}));
  // Braces enclose the column name, and the minus stands outside them.
  q.sort = u"-{V}";
  EXPECT_EQ(rows(*open(q)), (Texts{{"1", "5"}, {"3", "1"}, {"2", "NULL"}}));
  // Limits below the row count are tried with a null among the rows: 1 and 2 of 3 rows must come
  // back.
  for (std::int32_t top : {1, 2}) {
    q.top = top;
    EXPECT_EQ(rows(*open(q)).size(), static_cast<std::size_t>(top));
  }
}

// Thousands of rows of a few dozen values spread over three bytes, both signs and nulls, in
// records whose K is not in record order: a one-column sort gives the order of the values,
// equal ones as the plan found them, and a second level orders equal values by K (their byte
// prefixes tie: the keys decide). At level 6 every key has a prefix; at level 4 a nullable
// number has none. Under a condition the rows found are not the records in turn.
TEST_F(ResultSetTest, ASortOfManyRowsOrdersByItsLevelsAndKeepsThePlansOrderForEqualValues) {
  constexpr int kRows = 2000;
  std::vector<std::pair<Value, Value>> stored;
  for (int i = 0; i < kRows; ++i) {
    // 2003 is prime and larger than kRows, so no K repeats: i = 286 gives 2002, and i = 287 wraps
    // round to 6.
    const int k = (i * 7) % 2003;  // distinct, not in the order of the records
    // The unsigned product wraps and scatters the values. The remainder 0 to 46 is then spread in
    // steps of 40009, from -900000 to 940414, so 2000 rows share at most 47 values and ties are
    // plentiful. Every thirteenth row, beginning with i = 5, is null.
    const Value v = i % 13 == 5 ? Value() : Value(static_cast<int>((i * 2654435761u) >> 11) % 47 * 40009 - 900000);
    stored.emplace_back(k, v);
  }
  // Both tables hold the same rows at levels 6 and 4, so one expected order serves for both.
  const TVuvRltnIdx tables[] = {makeTable(u"A", 6, false, stored), makeTable(u"B", 4, false, stored)};
  struct Case {
    const char16_t* sort;
    bool descending;
    int byK;     // equal values by K: 1 ascending, -1 descending, 0 not
    int kAbove;  // the rows with K above it, -1 for every row
  };
  // The last two cases add a condition, so the sort works on a selection whose record numbers have
  // gaps.
  const Case cases[] = {{u"V", false, 0, -1},      {u"-V", true, 0, -1}, {u"V, K", false, 1, -1},
                        {u"-V, -K", true, -1, -1}, {u"V", false, 0, 700}, {u"-V, K", true, 1, 1500}};
  for (const TVuvRltnIdx t : tables) {
    for (const Case& c : cases) {
      // The order worked out from the stored values: nulls first ascending and last
      // descending, equal values by K or in record order.
      std::vector<int> order;
      // Rows are gathered in record order, which is the order the plan finds them in and the one
      // that ties must keep.
      for (int i = 0; i < kRows; ++i)
        if (*stored[static_cast<std::size_t>(i)].first > c.kAbove) order.push_back(i);
      // Null becomes (false, 0) and a number (true, n). As false sorts before true, null lies
      // below even -900000 and the 0 beside it never matters.
      auto key = [&](int I) {
        const Value& v = stored[static_cast<std::size_t>(I)].second;
        return std::pair<bool, int>(v.has_value(), v.value_or(0));
      };
      // The sort has to be stable: without a K level the comparison calls equal values equivalent,
      // and their record order must then remain.
      std::stable_sort(order.begin(), order.end(), [&](int X, int Y) {
        if (key(X) != key(Y)) return c.descending ? key(Y) < key(X) : key(X) < key(Y);
        const int kx = *stored[static_cast<std::size_t>(X)].first, ky = *stored[static_cast<std::size_t>(Y)].first;
        // With byK 0 both branches give false, so neither row goes before the other.
        return c.byK > 0 ? kx < ky : c.byK < 0 && ky < kx;
      });
      Texts expected;
      for (const int i : order) {
        const auto& [k, v] = stored[static_cast<std::size_t>(i)];
        expected.push_back({std::to_string(*k), v ? std::to_string(*v) : "NULL"});
      }
      // A bound of -1 leaves the condition empty, and open() then sets no search condition at all.
      const String where = c.kAbove < 0 ? String() : u"K > " + IntToStr(c.kAbove);
      Query q{{t}, {}, where, {data(u"K", t, u"K"), data(u"V", t, u"V")}, c.sort};
      EXPECT_EQ(rows(*open(q)), expected) << u8(catalog_->GetRelation(t)->Name()) << " " << u8(c.sort);
    }
  }
}

TEST_F(ResultSetTest, OuterJoinRowsShowNullsForTheMissingSide) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}, {2, 0}});
  const TVuvRltnIdx b = makeTable(u"B", 4, false, {{2, 7}});
  // Record 1 of A has no partner in B, yet the left join keeps it with nulls. Record 2 matches and
  // brings the 7.
  Query q{{a, b}, {{tjtLeftOuterJoin, u"A.K = B.K"}}, u"", {data(u"AK", a, u"K"), data(u"BK", b, u"K"), data(u"BV", b, u"V")}};
  TVuvResultSet* r = open(q);
  EXPECT_EQ(rows(*r), (Texts{{"1", "NULL", "NULL"}, {"2", "2", "7"}}));
  // A result over two tables cannot be edited, so it is read-only and not live.
  EXPECT_TRUE(r->ReadOnly());
  EXPECT_FALSE(r->IsLive());
}

TEST_F(ResultSetTest, AnEditedRowOfAOneTableResultReachesItsTable) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 10}, {2, 20}, {3, 30}});
  // The columns stand in the opposite order to the table and the condition skips record 1. Neither
  // field numbers nor row numbers agree with the table's, so an edit has to be mapped both ways.
  TVuvResultSet* r = open({{a}, {}, u"A.K >= 2", {data(u"V", a, u"V"), data(u"K", a, u"K")}});
  ASSERT_TRUE(r->IsLive());
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  TVuvBlobDataList blobs;
  {
    ReadLocks locks(*catalog_);
    // Row 2 of the result is record 3 of the table: V = 30, K = 3. The lock ends with this block,
    // before the writes below.
    ASSERT_EQ(r->ReadRecord(2, rec.data()), 0);
  }
  r->SetInt32(rec.data(), 1, 99, false);
  // The row number 2 is the result's own; the change must arrive in the table's record 3, which is
  // stored[2] below.
  ASSERT_EQ(r->ReplaceRecord(rec.data(), nullptr, blobs, 2), 0) << u8(services_.LastErrorMsg());
  EXPECT_EQ(rows(*r), (Texts{{"20", "2"}, {"99", "3"}}));
  const auto stored = storedRows(a);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2].V, Value(99));
  // An appended row goes to the table and to the end of the result.
  r->SetInt32(rec.data(), 1, 40, false);
  r->SetInt32(rec.data(), 2, 4, false);
  // The answer is the new row's number in the result, 3, while the table stores it as its fourth
  // record.
  EXPECT_EQ(r->AppendRecord(rec.data(), blobs), 3) << u8(services_.LastErrorMsg());
  EXPECT_EQ(rows(*r), (Texts{{"20", "2"}, {"99", "3"}, {"40", "4"}}));
  EXPECT_EQ(keys(a), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(ResultSetTest, AJoinRefusesEveryWrite) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}});
  const TVuvRltnIdx b = makeTable(u"B", 6, false, {{1, 0}});
  // One matching row is enough: the writes below then have a real row 1 to be refused on.
  TVuvResultSet* r = open({{a, b}, {{tjtInnerJoin, u"A.K = B.K"}}, u"", {data(u"K", a, u"K")}});
  ASSERT_EQ(r->RecordCount(), 1);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  TVuvBlobDataList blobs;
  // The initialisers run from left to right, so the message checked below comes from ClearDat, the
  // last of the four calls.
  const std::int32_t answers[] = {r->AppendRecord(rec.data(), blobs), r->ReplaceRecord(rec.data(), nullptr, blobs, 1),
                                  r->DeleteRecord(rec.data(), 1), r->ClearDat()};
  for (std::int32_t answer : answers) EXPECT_EQ(answer, -engine::errWritePermissionMissing);
  EXPECT_EQ(u8(services_.LastErrorMsg()), "Write permission for table SimpleResultSet1 is missing");
  // A refusal must leave no trace, neither in the table nor in the rows of the result.
  EXPECT_EQ(keys(a), (std::vector<std::string>{"1"}));
  EXPECT_EQ(r->RecordCount(), 1);
}

TEST_F(ResultSetTest, DeletingARowKeepsTheOtherPositions) {
  const TVuvRltnIdx a = makeTable(u"A", 4, false, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
  // The result holds records 2, 3 and 4 as its rows 1, 2 and 3.
  TVuvResultSet* r = open({{a}, {}, u"A.K <> 1", {data(u"K", a, u"K")}});
  ASSERT_EQ(rows(*r), (Texts{{"2"}, {"3"}, {"4"}}));
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  // A heap table fills the gap of record 2 with its last record (4): the row on it follows.
  ASSERT_EQ(r->DeleteRecord(rec.data(), 1), 0) << u8(services_.LastErrorMsg());
  // The rows keep their order although the table's changed: the row showing 4 stays last and now
  // points to record 2.
  EXPECT_EQ(rows(*r), (Texts{{"3"}, {"4"}}));
  EXPECT_EQ(keys(a), (std::vector<std::string>{"1", "4", "3"}));
}

TEST_F(ResultSetTest, DeletionsOfEveryPlanTableUpdateTheRows) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}, {2, 0}, {3, 0}});
  const TVuvRltnIdx b = makeTable(u"B", 4, false, {{1, 0}, {2, 0}, {3, 0}});
  TVuvResultSet* r = open({{a, b}, {{tjtInnerJoin, u"A.K = B.K"}}, u"", {data(u"AK", a, u"K"), data(u"BK", b, u"K")}});
  ASSERT_EQ(r->RecordCount(), 3);
  // B's record 1 goes; its last record (3) moves into number 1.
  TVuvAccessor* acc = catalog_->GetAccessor(b);
  ASSERT_EQ(acc->GotoRecord(1), 0);
  ASSERT_EQ(acc->DeleteRecord(), 0) << u8(services_.LastErrorMsg());
  // The row on B's record 1 disappears. The row that was on records 3 and 3 must now read record 3
  // of A with record 1 of B, or it would lose its partner.
  EXPECT_EQ(rows(*r), (Texts{{"2", "2"}, {"3", "3"}}));
}

TEST_F(ResultSetTest, ClearingAHeapResultThatHoldsTheLastRecordDeletesExactlyItsRows) {
  const TVuvRltnIdx a = makeTable(u"A", 4, false, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}});
  // The rows are records 2, 5 and 6. Filling the gap of a deleted record moves the table's last
  // one, so a record still waiting to be deleted can get another number on the way.
  TVuvResultSet* r = open({{a}, {}, u"A.K = 2 OR A.K >= 5", {data(u"K", a, u"K")}});
  ASSERT_EQ(r->RecordCount(), 3);
  // The answer is the number of rows deleted.
  EXPECT_EQ(r->ClearDat(), 3) << u8(services_.LastErrorMsg());
  EXPECT_EQ(r->RecordCount(), 0);
  std::vector<std::string> left = keys(a);
  // Sorted before comparing, because a heap does not keep its record order through deletions.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(ResultSetTest, ColumnsAreFoundByNumberNameAndTable) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}});
  const TVuvRltnIdx h = makeTable(u"H", 4, false, {{1, 0}});
  // The cross join has no condition. Each table has one record, so the result is a single row, and
  // only the column look-up matters here.
  Query q{{a, h}, {{tjtCrossJoin, u""}},
          u"",
          {data(u"Egy", a, u"K"), data(u"Ketto", a, u"V"), data(u"Harom", h, u"K"), data(u"Negy", h, u"V")}};
  TVuvResultSet* four = open(q);
  // The second result has the same four columns and a calculated fifth. Texts such as 5 and Ot
  // must be found in this one alone.
  q.columns.push_back({u"Ot", 0, u"", u"A.K + 1"});
  TVuvResultSet* five = open(q);
  struct Case {
    const char16_t* text;
    std::int16_t four, five;
  };
  // Not found is -10. Upper and lower case do not matter, a number counts from 1, and a table's
  // columns are found by their own names as well as by those of the result. An extension must fit
  // the table: A is found as tdbt and not as dat, H the other way round.
  const Case cases[] = {
      {u"5", -10, 5},         {u"$2", 2, 2},         {u"0", -10, -10},      {u"", -10, -10},
      {u"ketto", 2, 2},       {u"A.V", 2, 2},        {u"a.k", 1, 1},        {u"A.tdbt.K", 1, 1},
      {u"A.TDBT.v", 2, 2},    {u"A.dat.K", -10, -10}, {u"H.dat.K", 3, 3},    {u"H.K", 3, 3},
      {u"H.tdbt.K", -10, -10}, {u"X.K", -10, -10},    {u"Ot", -10, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(four->FindColumn(c.text, false), c.four) << u8(c.text);
    EXPECT_EQ(five->FindColumn(c.text, false), c.five) << u8(c.text);
  }
}

TEST_F(ResultSetTest, SortOrdersNameColumnsTablesAndNumbers) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 20}, {2, 10}, {3, 20}});
  // The result renames both columns, which lets the cases below tell its own names from those of
  // the table.
  Query q{{a}, {}, u"", {data(u"Kulcs", a, u"K"), data(u"Ertek", a, u"V")}};
  struct Case {
    const char16_t* sort;
    std::vector<std::string> keys;
  };
  // Ertek, -Kulcs puts the 10 of row 2 first and then the two 20s by descending key: 2, 3, 1. With
  // -2, 1 the 20s lead and ascending keys settle the tie: 1, 3, 2.
  const Case cases[] = {
      {u"Ertek, -Kulcs", {"2", "3", "1"}}, {u"$V,-$K", {"2", "3", "1"}}, {u"A.V, -A.K", {"2", "3", "1"}},
      {u"-2, 1", {"1", "3", "2"}},         {u"-{Kulcs}", {"3", "2", "1"}}, {u"SimpleResultSet1.Ertek, 1", {"2", "1", "3"}},
  };
  for (const Case& c : cases) {
    q.sort = c.sort;
    std::vector<std::string> got;
    // The first column is Kulcs, enough to identify each row.
    for (const auto& row : rows(*open(q))) got.push_back(row[0]);
    EXPECT_EQ(got, c.keys) << u8(c.sort);
  }
  TVuvResultSet* r = open({{a}, {}, u"", {data(u"Kulcs", a, u"K")}});
  // One unknown name refuses the whole list, although Kulcs itself exists. The answer is the
  // negated error code.
  EXPECT_EQ(r->SetSortOrder(u"Kulcs, Nincs"), -engine::errUnknownIdentifier);
  EXPECT_EQ(u8(services_.LastErrorMsg()), "Unknown identifier \"Nincs\"");
  // A number beyond the last column is reported like an unknown name; this result has one column.
  EXPECT_EQ(r->SetSortOrder(u"3"), -engine::errUnknownIdentifier);
  // An empty text is valid and leaves no sort levels.
  EXPECT_EQ(r->SetSortOrder(u""), 0);
  EXPECT_EQ(r->SortDef()->LevelCount, 0);
}

TEST_F(ResultSetTest, AnEmptyResultHasNoFirstRecord) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}});
  TVuvResultSet* r = open({{a}, {}, u"A.K > 5", {data(u"K", a, u"K")}});
  EXPECT_EQ(r->RecordCount(), 0);
  // No row is reported as a negative number, so a loop that runs while the number is positive ends
  // at once.
  EXPECT_EQ(r->GetFirstRecordNo(), -19);
  EXPECT_EQ(r->GetLastRecordNo(), -19);
  // With no rows there is nothing to compare, and the search answers 0 even without key buffers.
  EXPECT_EQ(r->FindSortInfo(100, nullptr, nullptr), 0);
}

TEST_F(ResultSetTest, SortSearchesFindEqualAndNearestRows) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{5, 0}, {1, 0}, {9, 0}, {3, 0}});
  // Sorted, the rows read 1, 3, 5, 9 at positions 1 to 4, while the table stores them as 5, 1, 9,
  // 3.
  TVuvResultSet* r = open({{a}, {}, u"", {data(u"K", a, u"K")}, u"K"});
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  // Raw bytes serve as keys: the index info is a header followed by key data, so the buffers are
  // given room to spare.
  std::vector<std::uint8_t> search(64, 0), found(64, 0);
  auto* s = reinterpret_cast<PVuvLongIndexInfo>(search.data());
  auto* f = reinterpret_cast<PVuvLongIndexInfo>(found.data());
  struct Case {
    int key;
    std::int16_t answer;
    std::int32_t row;  // the position the found key names
  };
  ReadLocks locks(*catalog_);
  // Answer 2 means an equal key, 1 the nearest one. Searching 4 lands on position 2, the 3 below
  // it; 100 lands on the last row; 0 lies below every row and so lands on the first.
  for (const Case& c : {Case{5, 2, 3}, Case{4, 1, 2}, Case{9, 2, 4}, Case{100, 1, 4}, Case{0, 1, 1}}) {
    // The search key is made from a result record through the result's own sort definition, so it
    // has the same form as the keys it is compared with.
    r->SetInt32(rec.data(), 1, c.key, false);
    ASSERT_GE(r->CalcIndexInfo(rec.data(), r->SortDef(), 0, s), 0);
    EXPECT_EQ(r->FindSortInfo(100, s, f), c.answer) << c.key;
    // The reference is a position in the result and not a table record: key 5 is at position 3
    // though its record is number 1.
    EXPECT_EQ(f->DateiVerweis, c.row) << c.key;
  }
  // Starts as true, so that the check below proves FindIndex sets it. 100 is the index number the
  // searches above pass for the result's sort.
  bool reverse = true;
  EXPECT_EQ(r->FindIndex(r->SortDef(), 0, reverse), 100);
  EXPECT_FALSE(reverse);
}

TEST_F(ResultSetTest, AnIndexRequestSortsAnUnsortedResult) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{5, 0}, {1, 0}, {3, 0}});
  TVuvResultSet* r = open({{a}, {}, u"", {data(u"K", a, u"K")}});
  TVuvSortDef def;
  def.LevelCount = 1;
  // One descending level on column 1, with type and size taken from the column itself.
  def.Items[0] = {static_cast<std::uint8_t>(r->GetColumnDef(1)->ColumnType()), 1, r->GetColumnDef(1)->Size, true};
  bool reverse = true;
  // The result was opened without a sort. Asking for an index makes it sort itself and answer with
  // the number of that order, as the rows below show.
  EXPECT_EQ(r->FindIndex(&def, 0, reverse), 100);
  EXPECT_EQ(rows(*r), (Texts{{"5"}, {"3"}, {"1"}}));
  // Another order is not served now.
  def.Items[0].Descending = false;
  // With the tifoNoReverse bit set, the ascending order is answered with -1 and the result is not
  // sorted again.
  EXPECT_EQ(r->FindIndex(&def, 1u << tifoNoReverse, reverse), -1);
}

TEST_F(ResultSetTest, ACalculatedLongColumnIsRefused) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 0}});
  std::string message;
  try {
    // The exception leaves open() before its last lines, so nothing is added to results_. If none
    // came, the message would stay empty and the comparison below would fail.
    open({{a}, {}, u"", {{u"M", 0, u"", u"A.K", ctMemo}}});
  } catch (const EVuvEngine& E) {
    EXPECT_EQ(E.Code(), engine::errFeatureNotSupportedByLevel);
    message = u8(E.Message());
  }
  EXPECT_EQ(message,
            "\"SimpleResultSet1\" uses a feature that is not supported by tables of this level: Calculated long column");
}

TEST_F(ResultSetTest, ACalculationErrorLeavesNullAndTheRowGoesOn) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{2, 0}, {0, 0}, {4, 0}});
  // Record 2 has K = 0, so 100 / A.K fails there, between two rows that work.
  TVuvResultSet* r = open({{a}, {}, u"", {data(u"K", a, u"K"), {u"Q", 0, u"", u"100 / A.K", ctFloat}}});
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
  ReadLocks locks(*catalog_);
  std::vector<std::string> values;
  std::vector<std::int16_t> answers;
  // The rows are read one by one here because rows() expects the answer 0 for every read.
  for (std::int32_t no = 1; no <= 3; ++no) {
    answers.push_back(r->ReadRecord(no, rec.data()));
    values.push_back(text(*r, rec.data(), 1) + "/" + text(*r, rec.data(), 2));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"2/50", "0/NULL", "4/25"}));
  EXPECT_EQ(answers[0], 0);
  // A positive answer is the error code of a row that was still delivered, with K read and the
  // calculation null. Errors that end an operation come back negative instead.
  EXPECT_GT(answers[1], 0);
  // The good read of row 3 has not reset the last error.
  EXPECT_EQ(answers[1], services_.LastErrorCode());
  EXPECT_EQ(answers[2], 0);
}

TEST_F(ResultSetTest, ARegisteredResultIsReadThroughAnAccessor) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 10}, {2, 20}, {3, 30}});
  TVuvResultSet* r = open({{a}, {}, u"A.V > 10", {data(u"V", a, u"V")}, u"-V"});
  // The result leaves the fixture's list, and the emptied entry is removed. From here the catalog
  // takes it over, and r goes on pointing to the same object.
  std::unique_ptr<TVuvRelation> owned = std::move(results_.back());
  results_.pop_back();
  const TVuvRltnIdx idx = catalog_->AddRelation(owned);
  ASSERT_GT(idx, 0);
  EXPECT_EQ(catalog_->GetRelation(idx), r);
  TVuvAccessor* acc = catalog_->GetAccessor(idx);
  ASSERT_NE(acc, nullptr);
  std::vector<std::int32_t> seen;
  ReadLocks locks(*catalog_);
  // An accessor on a result walks its rows in sorted order: V > 10 keeps 20 and 30, and -V puts 30
  // first.
  for (std::int16_t s = acc->First(); s == 0; s = acc->Next()) {
    std::int32_t v = 0;
    ASSERT_TRUE(acc->ReadInt32(1, v));
    seen.push_back(v);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{30, 20}));
}

// Reading a row copies the columns the result has when it is read: after its columns were
// laid out anew, the same rows show the new columns in their new places.
TEST_F(ResultSetTest, RowsReadAfterTheColumnsChangedShowTheNewColumns) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 10}, {2, 20}, {3, 30}});
  TVuvResultSet* r = open({{a}, {}, u"A.V > 10", {data(u"K", a, u"K"), data(u"V", a, u"V")}});
  EXPECT_EQ(rows(*r), (Texts{{"2", "20"}, {"3", "30"}}));
  TVuvRelation* table = catalog_->GetRelation(a);
  std::vector<std::unique_ptr<TVuvColumnDef>> defs;
  TVuvColumnOrigins origins;
  // The new layout swaps the two columns and adds V a second time.
  for (const char16_t* name : {u"V", u"K", u"V"}) {
    const std::int16_t field = table->FindColumn(name, false);
    auto def = table->GetColumnDef(field)->Clone();
    def->BaseRltnIdx = a;
    def->BaseFieldNo = field;
    defs.push_back(std::move(def));
    origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
  }
  // The last column has no table: it reads as null.
  defs.back()->BaseRltnIdx = 0;
  // No recalculation follows: the record numbers found earlier stay, and only the way they are
  // read changes.
  r->SetSchema(std::move(defs), std::move(origins));
  EXPECT_EQ(rows(*r), (Texts{{"20", "2", "NULL"}, {"30", "3", "NULL"}}));
}

// A sorted result has a key in record order: a walk's step forward makes each row's key as
// positioning on the row makes it (bounded, so that a wrong step fails instead of walking on).
TEST_F(ResultSetTest, AStepThroughASortedResultMakesEachRowsKeyAsPositioningDoes) {
  const TVuvRltnIdx a = makeTable(u"A", 6, false, {{1, 30}, {2, 10}, {3, 50}, {4, 20}, {5, 40}});
  TVuvResultSet* r = open({{a}, {}, u"", {data(u"K", a, u"K"), data(u"V", a, u"V")}, u"-V"});
  ASSERT_NE(r->GetNativeSortDef(), nullptr);
  ASSERT_GE(r->GetNativeSortDef()->LevelCount, 1);
  ReadLocks locks(*catalog_);
  // The test makes accessors of its own, so that the position of one does not disturb the other.
  TVuvAccessor walker(r, u"a");
  std::vector<std::int32_t> seen;
  int steps = 0;
  for (std::int16_t s = walker.First(); s == 0 && steps < 10; s = walker.Next(), ++steps) {
    // A new accessor for each row has no key left from an earlier step; its key can come from
    // positioning alone.
    TVuvAccessor placed(r, u"b");
    ASSERT_EQ(placed.GotoRecord(walker.RecordNo()), 0);
    // Selects the native order, so that both accessors hold a key of the same definition.
    placed.SetAccess(kNativeSortNo, false);
    const auto size = static_cast<std::size_t>(walker.IndexInfoSize());
    ASSERT_EQ(size, static_cast<std::size_t>(placed.IndexInfoSize()));
    // The whole key is compared byte for byte, including whatever it holds beside the column
    // value.
    EXPECT_EQ(std::memcmp(walker.CurrentIndexInfoPtr(), placed.CurrentIndexInfoPtr(), size), 0) << "row " << steps;
    std::int32_t v = 0;
    ASSERT_TRUE(walker.ReadInt32(2, v));
    seen.push_back(v);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{50, 40, 30, 20, 10}));
}

TEST_F(ResultSetTest, AReadErrorWhileMovingEndsTheRecalculationWithNoRows) {
  // Long rows spread the table over many pages, so that moving on reads pages as it goes.
  testsupport::createTable(services_, &files_, dir_ / "T.tdbt", 6,
                           {{u"_XXX", ctRecordId, 1, u""}, {u"K", ctInteger, 0, u"", 0x20},
                            {u"S", ctString, 400, u"", 0x20}});
  // Opened for writing first, to fill the table.
  TVuvRltnIdx t = catalog_->OpenTable(u"T", u"", 15, true, false, false);
  ASSERT_GT(t, 0);
  {
    TVuvRelation* r = catalog_->GetRelation(t);
    // One write bracket holds all thousand appends; EndWrite closes it before the table is closed.
    ASSERT_EQ(r->BeginWrite(true), 0);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->RecordSize()), 0);
    TVuvBlobDataList blobs;
    for (int i = 1; i <= 1000; ++i) {
      r->InitRecord(rec.data(), true);
      r->SetInt32(rec.data(), 2, i, false);
      // 300 characters in each row are what makes the table large; the result never reads this
      // column.
      ASSERT_GE(r->SetAsStringW(rec.data(), 3, String(300, u'x'), false), 0);
      ASSERT_GT(r->AppendRecord(rec.data(), blobs), 0);
    }
    r->EndWrite();
  }
  // Opened again, the table's pages are read as the rows are reached.
  ASSERT_EQ(catalog_->CloseRelation(t, true, true), 0);
  t = catalog_->OpenTable(u"T", u"", 15, true, false, false);
  ASSERT_GT(t, 0);
  std::int16_t recalc = 0;
  TVuvResultSet* r = nullptr;
  {
    // The plan is run by open(): from the 500th candidate on every read of the table fails.
    int candidates = 0;
    // Noted beforehand to prove below that the calculation really read from the file.
    const int readsBefore = data_->hits(testsupport::FaultOp::Read);
    Query q{{t}, {}, u"T.K > 0", {data(u"K", t, u"K")}};
    // The result is put together by hand and not by open(), because the callback below must be on
    // the plan before Recalc runs it.
    auto set = std::make_unique<TVuvAccessorSet>(catalog_.get(), false);
    set->Populate(t, u"Ergebnis");
    auto context = std::make_unique<TTplContext>(nullptr, set.get());
    auto result = std::make_unique<TVuvResultSet>(catalog_.get(), u"SimpleResultSet1");
    std::vector<std::unique_ptr<TVuvColumnDef>> defs;
    TVuvColumnOrigins origins;
    // Field 2 is K; field 1 is the record id.
    auto def = catalog_->GetRelation(t)->GetColumnDef(2)->Clone();
    def->BaseRltnIdx = t;
    def->BaseFieldNo = 2;
    defs.push_back(std::move(def));
    origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
    result->SetSchema(std::move(defs), std::move(origins));
    auto plan = std::make_unique<TVuvQueryExecutionPlan>(catalog_.get());
    plan->InitFromRelation(set.get(), t);
    plan->SetSearchCondition(conditionIn(*context, q.where));
    // The plan calls this while it tests candidates, which makes it a counter and a way to break
    // the reads in the middle of the walk. Rows found up to then show that a partial result is
    // thrown away.
    plan->SetOnNeedOuterReferences([&] {
      if (++candidates == 500) data_->addFault(testsupport::FaultOp::Read).times(testsupport::kEveryLater).onFile(u"T.tdbt");
    });
    result->SetAccessors(std::move(set));
    result->SetQueryExecutionPlan(std::move(plan));
    ASSERT_EQ(result->Open(false), 0);
    recalc = result->Recalc();
    // Cleared at once, so that nothing after the calculation meets the fault.
    data_->clearFaults();
    EXPECT_GT(data_->hits(testsupport::FaultOp::Read), readsBefore);
    EXPECT_GE(candidates, 500);
    // Fewer than all 1000 candidates proves that the walk stopped at the error.
    EXPECT_LT(candidates, 1000);
    contexts_.push_back(std::move(context));
    results_.push_back(std::move(result));
    r = results_.back().get();
  }
  EXPECT_LT(recalc, 0);
  // The answer is the negated code of the last error, and the rows already found are dropped.
  EXPECT_EQ(recalc, -services_.LastErrorCode());
  EXPECT_EQ(r->RecordCount(), 0);
}

TEST_F(ResultSetTest, RunningOutOfMemoryWhileSortingAnswersNotEnoughMemory) {
  std::vector<std::pair<Value, Value>> values;
  // 7919 shares no factor with 10000, so K takes each value from 0 to 9999 once, out of order: 0,
  // 7919, 5838 and so on.
  for (int i = 0; i < 10000; ++i) values.emplace_back((i * 7919) % 10000, 0);
  const TVuvRltnIdx a = makeTable(u"A", 4, false, values);
  std::int16_t recalc = 0;
  TVuvResultSet* r = nullptr;
  {
    // Sorting 10,000 keys needs a block of 80 KB for their order: none can be had.
    querytest::FailingAllocations noLargeBlocks(70000);
    // The answer is taken out through recalc, since an error is what this call should give.
    r = open({{a}, {}, u"", {data(u"K", a, u"K")}, u"K"}, &recalc);
  }
  EXPECT_EQ(recalc, -engine::errNotEnoughMemory);
  EXPECT_EQ(u8(services_.LastErrorMsg()), "Not enough memory");
  EXPECT_EQ(r->RecordCount(), 0);
  // The failure must not spoil the result: the same object calculates normally once memory can be
  // had.
  EXPECT_EQ(r->Recalc(), 0);
  ASSERT_EQ(r->RecordCount(), 10000);
  const Texts sorted = rows(*r);
  EXPECT_EQ(sorted[0], std::vector<std::string>{"0"});
  EXPECT_EQ(sorted[9999], std::vector<std::string>{"9999"});
}

TEST_F(ResultSetTest, FindingAndReadingRowsAllocatesNothingOnceWarm) {
  // Keys 0 to 39 of A each meet four records of B, as B's keys repeat every 50 of 200. That gives
  // up to 800 joined rows before the condition, with nulls among A's values.
  std::vector<std::pair<Value, Value>> left, right;
  for (int i = 0; i < 200; ++i) {
    left.emplace_back(i % 40, i % 7 == 0 ? Value() : Value(i));
    right.emplace_back(i % 50, i);
  }
  const TVuvRltnIdx a = makeTable(u"A", 6, false, left);
  const TVuvRltnIdx b = makeTable(u"B", 6, true, right);
  // The plan: A joined to B by a link on K (an index range per A row) and a condition.
  auto set = std::make_unique<TVuvAccessorSet>(catalog_.get(), false);
  set->Populate(a, u"Ergebnis");
  // Declared before the result, so it is destroyed after it; the condition of the result's plan
  // was prepared in it.
  TTplContext context(nullptr, set.get());
  auto plan = std::make_unique<TVuvQueryExecutionPlan>(catalog_.get());
  plan->BeginBuild(set.get());
  plan->AddRelation(a);
  plan->AddRelation(b);
  auto ka = indexDef(a, u"K");
  auto kb = indexDef(b, u"K");
  // The link is given as two key definitions instead of a condition, so rows of B are found
  // through its index. Both definitions are locals that live as long as the plan.
  plan->AddOperator(tjtLeftOuterJoin, a, b, ka.get(), kb.get());
  plan->EndBuild();
  plan->SetSearchCondition(conditionIn(context, u"A.V IS NULL OR B.V > A.V - 100"));
  // The plan moves into the result below; this pointer lets the test still step it directly.
  TVuvQueryExecutionPlan* p = plan.get();
  auto result = std::make_unique<TVuvResultSet>(catalog_.get(), u"SimpleResultSet1");
  std::vector<std::unique_ptr<TVuvColumnDef>> defs;
  TVuvColumnOrigins origins;
  for (auto [table, name] : {std::pair{a, u"K"}, std::pair{a, u"V"}, std::pair{b, u"K"}, std::pair{b, u"V"}}) {
    TVuvRelation* rel = catalog_->GetRelation(table);
    const std::int16_t field = rel->FindColumn(name, false);
    auto def = rel->GetColumnDef(field)->Clone();
    def->BaseRltnIdx = table;
    def->BaseFieldNo = field;
    defs.push_back(std::move(def));
    origins.push_back(std::make_unique<TVuvColumnOrigin>(qckData));
  }
  result->SetSchema(std::move(defs), std::move(origins));
  result->SetAccessors(std::move(set));
  result->SetQueryExecutionPlan(std::move(plan));
  ASSERT_EQ(result->Open(false), 0);
  ASSERT_EQ(result->Recalc(), 0);
  // More rows than A has records shows that the join multiplies rows and the loops below do real
  // work.
  ASSERT_GT(result->RecordCount(), 200);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(result->RecordSize()), 0);
  ReadLocks locks(*catalog_);
  for (int pass = 0; pass < 2; ++pass) {
    // The plan's rows.
    p->Reset();
    std::uint64_t during = 0;
    int found = 0;
    for (;;) {
      // The count is taken right around FindNext, so allocations of the test itself do not enter
      // the sum.
      const std::uint64_t before = querytest::allocationCount();
      const bool more = p->FindNext();
      during += querytest::allocationCount() - before;
      if (!more) break;
      ++found;
    }
    // Stepping the plan by hand must find as many rows as Recalc stored.
    EXPECT_EQ(found, result->RecordCount());
    // The result's rows.
    std::uint64_t reading = 0;
    for (std::int32_t no = 1; no <= result->RecordCount(); ++no) {
      const std::uint64_t before = querytest::allocationCount();
      ASSERT_EQ(result->ReadRecord(no, rec.data()), 0);
      reading += querytest::allocationCount() - before;
    }
    // The first pass may warm caches; the second allocates nothing at all.
    if (pass == 1) {
      EXPECT_EQ(during, 0u);
      EXPECT_EQ(reading, 0u);
    }
  }
}

TEST_F(ResultSetTest, InLooksUpTheSortedRowsOfAResultSet) {
  // The sub-result: B = S.K of the rows a condition selects (nulls and duplicates among them).
  std::vector<std::pair<Value, Value>> sub, outer;
  // K is null in every ninth row and otherwise 0 to 12, with repeats; V runs from 0 to 9 and is
  // what the conditions select by.
  for (int i = 0; i < 40; ++i) sub.emplace_back(i % 9 == 0 ? Value() : Value((i * 7) % 13), i % 10);
  // K runs up to 14 here, so 13 and 14 have no counterpart in S and give the not-found answers.
  for (int i = 0; i < 60; ++i) outer.emplace_back(i % 11 == 0 ? Value() : Value(i % 15), 0);
  const TVuvRltnIdx s = makeTable(u"S", 6, false, sub);
  const TVuvRltnIdx o = makeTable(u"O", 4, false, outer);
  struct Case {
    const char16_t* where;
    std::function<bool(const StoredRow&)> selects;
  };
  // Each condition is stated twice, as SQL for the result and as a function for the expectation:
  // one set with nulls, one without, and one that is empty.
  const Case cases[] = {
      {u"S.V > 3", [](const StoredRow& R) { return R.V && *R.V > 3; }},
      {u"S.V > 3 AND S.K IS NOT NULL", [](const StoredRow& R) { return R.V && *R.V > 3 && R.K; }},
      {u"S.V > 100", [](const StoredRow&) { return false; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The values the sub-result holds, as SQL's IN sees them.
    std::set<int> held;
    bool holdsNull = false;
    for (const StoredRow& row : storedRows(s)) {
      if (!c.selects(row)) continue;
      if (row.K) held.insert(*row.K);
      else holdsNull = true;
    }
    // The result joins the catalog under its name; IN reads it as its sub-result.
    const String name = u"SubResult" + IntToStr(++n);
    open({{s}, {}, c.where, {data(u"B", s, u"K")}}, nullptr, name);
    std::unique_ptr<TVuvRelation> owned = std::move(results_.back());
    results_.pop_back();
    ASSERT_GT(catalog_->AddRelation(owned), 0);
    // The statement is put together as objects: O.K IN (SELECT B FROM S), where B is the column
    // name of the registered result.
    auto sel = std::make_unique<TVuvSqlSelectExpression>(nullptr);
    sel->AddSelectElement(std::make_unique<TVuvSqlSelectElement>(
        TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(u"B"))));
    sel->AddTableReference(std::make_unique<TVuvSqlTableReference>(u"S"));
    auto cmp = std::make_unique<TVuvSqlSubQueryComparison>();
    cmp->SetExpressionLeft(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateColumnReference(u"O.K")));
    cmp->SetComparisonOperator(tcoIn);
    cmp->SetSubQuery(
        std::make_unique<TVuvSqlQuery>(catalog_.get(), TVuvSqlTableExpression::CreatePrimitive(std::move(sel))));
    // Kept because the factor below takes ownership of the comparison, while Normalize and
    // ReplaceSubSelect are called on it afterwards.
    TVuvSqlSubQueryComparison* raw = cmp.get();
    auto in = TVuvSearchCondition::CreateFactor(std::move(cmp));
    raw->Normalize();
    // From here the comparison reads the registered result by name instead of running the
    // sub-query, which is then taken out of it.
    raw->ReplaceSubSelect(catalog_.get(), name);
    auto subQuery = raw->ReleaseSubQuery();
    in->Prepare(context_.get(), 0);
    ReadLocks locks(*catalog_);
    TVuvAccessor* a = catalog_->GetAccessor(o);
    int seen = 0, truths[3] = {0, 0, 0};
    for (std::int16_t st = a->First(); st == 0; st = a->Next(), ++seen) {
      const Value k = read(a, 1);
      TVuvTruthValue expected = tvFalse;
      // The order of these tests matters. IN over an empty set is false even for a null key, so
      // that comes first; then a null key is unknown; then a match is true. A miss is false, or
      // unknown when the set holds a null that might have matched.
      if (held.empty() && !holdsNull) expected = tvFalse;
      else if (!k) expected = tvUnknown;
      else if (held.count(*k)) expected = tvTrue;
      else expected = holdsNull ? tvUnknown : tvFalse;
      TVuvRltnIdxSet used{};
      TVuvTruthValue got = tvUnknown;
      in->EvaluateLogic(used, got);
      EXPECT_EQ(got, expected) << u8(c.where) << " K=" << (k ? std::to_string(*k) : "NULL");
      // The truth value itself serves as the index of its counter.
      ++truths[got];
    }
    // All 60 outer rows must have been visited, or the comparisons above would have passed on too
    // few.
    EXPECT_EQ(seen, 60);
    // The cases see every answer somewhere: found, not found, and unknown.
    if (n == 1) {
      EXPECT_GT(truths[tvTrue], 0);
      EXPECT_GT(truths[tvUnknown], 0);
    }
    // False needs a set without nulls: keys 13 and 14 are unknown in the first case and false in
    // this one.
    if (n == 2) {
      EXPECT_GT(truths[tvFalse], 0);
    }
  }
}
