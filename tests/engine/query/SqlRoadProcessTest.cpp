// The query layer on a real database in a process of its own (the table helper), which only
// makes the query layer's one registration, as a program does at start-up: an SQL calculated
// column and a check on posted records, a filter through the accessor's best access, a column
// renamed under a calculated index, a procedural expression compiled against the real
// catalog, and link texts read into the catalog's link model.

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/query/CursorFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace cursortest;

namespace {

class SqlRoad : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // The helper process has the database to itself.
    session_->CloseDb();
  }
};

TEST_F(SqlRoad, CalculationsChecksFiltersRenamesAndCompilationInARealProcess) {
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");

  // A calculated column and a check on posted records.
  ASSERT_EQ(other.call("sqlmaketable T goods"), "ok");
  EXPECT_EQ(other.call("dbappend T 2 3 2.5 alma"), "ok 0");
  EXPECT_EQ(other.call("dbappend T 2 4 1.25 korte"), "ok 0");
  EXPECT_EQ(other.call("dbappend T 2 2 10 szilva"), "ok 0");
  const std::string refused = other.call("dbappend T 2 0 1 rossz");
  EXPECT_EQ(refused.substr(0, 4), "err ") << refused;
  EXPECT_EQ(refused, "err 167 The record violates a constraint: \"Qty > 0\"");
  EXPECT_EQ(other.call("sqlcolumn T 4"), "ok alma korte szilva");
  EXPECT_EQ(other.call("sqlcolumn T 5"), "ok 7.5 5 20");

  // Filters by text through the best access.
  EXPECT_EQ(other.call("sqlfilter T 4 Nev = 'korte'"), "ok ByNev korte");
  EXPECT_EQ(other.call("sqlfilter T 4 Total > 6 AND Nev >= 'b'"), "ok ByNev szilva");
  EXPECT_EQ(other.call("sqlfilter T 4 Total > 6"), "ok - alma szilva");
  EXPECT_EQ(other.call("sqlfilter T 4 Nincs = 1").substr(0, 7), "err 50 ");

  // A procedural expression naming the table's columns, compiled through the real catalog.
  EXPECT_EQ(other.call("sqltplcalc T Qty * T.Price"), "ok DOUBLE");
  EXPECT_EQ(other.call("sqltplcalc T T.Qty * Price"), "ok DOUBLE");
  EXPECT_EQ(other.call("sqltplcalc T Qty * 2"), "ok BigInt");
  // A name the catalog does not know is a compile error at that name.
  EXPECT_EQ(other.call("sqltplcalc T Qty * Nincs"), "err 56 \"Identifier\" expected but \"Nincs\" found");
  EXPECT_EQ(other.call("sqltplcalc T Qty * T.Nincs").substr(0, 7), "err 56 ");

  // A column renamed under a calculated index: the index text follows, the rows are found.
  ASSERT_EQ(other.call("sqlmaketable D double"), "ok");
  EXPECT_EQ(other.call("dbappend D 2 5 e"), "ok 0");
  EXPECT_EQ(other.call("dbappend D 2 1 a"), "ok 0");
  EXPECT_EQ(other.call("dbappend D 2 3 c"), "ok 0");
  EXPECT_EQ(other.call("sqlorder D ByDupla 3"), "ok a c e");
  EXPECT_EQ(other.call("sqlrename D Szam Darab"), "ok (Darab * 2)");
  EXPECT_EQ(other.call("sqlorder D ByDupla 3"), "ok a c e");
  EXPECT_EQ(other.call("sqlfilter D 3 Darab * 2 = 6"), "ok - c");

  // A link text through the link model: D's rows belong to T's by Nev, so with T primary D
  // hangs below T by a join. Broken texts, unknown tables and incompatible columns are the
  // engine's errors and leave the model as it was.
  EXPECT_EQ(other.call("sqllink T D[Nev]=T[Nev]"), "ok $D[Nev]=$T[Nev] D<T:1");
  EXPECT_EQ(other.call("sqllink T D[Nev]=T["), "err 56 \"]\" expected but \"\" found");
  EXPECT_EQ(other.call("sqllink T X[Nev]=T[Nev]"), "err 88 Table \"X\" not found");
  EXPECT_EQ(other.call("sqllink T D[Darab]=T[Nev]"), "err 146 The join \"D[Darab]=T[Nev]\" contains an incompatible field pair");
  EXPECT_EQ(other.call("sqllink D T[Nev]=D[Nev]"), "ok $T[Nev]=$D[Nev] T<D:1");
  EXPECT_EQ(other.call("dbclose"), "ok");
}

TEST_F(SqlRoad, RowsThroughALinkAndAFilterFollowWhatAnotherProcessWrote) {
  // Two processes, each making only the query layer's registration: the reader links items
  // (D) to goods (T) by name and filters the goods; the writer adds and changes rows of both.
  HelperProcess reader;
  ASSERT_EQ(reader.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(reader.call("sqlmaketable T goods"), "ok");
  ASSERT_EQ(reader.call("sqlmaketable D double"), "ok");
  ASSERT_EQ(reader.call("dbappend T 2 3 2.5 alma"), "ok 0");
  ASSERT_EQ(reader.call("dbappend T 2 4 1.25 korte"), "ok 0");
  ASSERT_EQ(reader.call("dbappend D 2 2 alma"), "ok 0");
  ASSERT_EQ(reader.call("dbappend D 2 1 alma"), "ok 0");
  ASSERT_EQ(reader.call("dbappend D 2 7 korte"), "ok 0");
  const std::string link = " D 2 D[Nev]=T[Nev]";
  // The rows a filter answers, without the index it read by (the link's sorting may have left
  // a temporary index on D that the filter then chooses).
  auto filtered = [](const std::string& Answer) {
    const std::size_t index = Answer.find(' ', 3);
    return Answer.substr(0, 3) + (index == std::string::npos ? std::string() : Answer.substr(index + 1));
  };
  EXPECT_EQ(reader.call("sqllinkrows T 4 alma" + link), "ok 1 2");
  EXPECT_EQ(reader.call("sqllinkrows T 4 korte" + link), "ok 7");
  EXPECT_EQ(reader.call("sqlfilter T 4 Total > 6"), "ok - alma");
  EXPECT_EQ(filtered(reader.call("sqlfilter D 3 Szam > 1")), "ok alma korte");
  ASSERT_EQ(reader.call("dbunlock"), "ok");

  HelperProcess writer;
  ASSERT_EQ(writer.call("dbopen " + db_.string()).substr(0, 2), "ok");
  ASSERT_EQ(writer.call("cursor D"), "ok 0");
  ASSERT_EQ(writer.call("cursor T"), "ok 0");
  // A new item of alma, korte's item moved to alma, korte's quantity raised (its total is
  // calculated again when the writer posts it).
  EXPECT_EQ(writer.call("dbappend D 2 5 alma"), "ok 0");
  EXPECT_EQ(writer.call("dbedit D 2 7 3 alma"), "ok 0");
  EXPECT_EQ(writer.call("dbedit T 4 korte 2 8"), "ok 0");
  ASSERT_EQ(writer.call("dbunlock"), "ok");

  EXPECT_EQ(reader.call("sqllinkrows T 4 alma" + link), "ok 1 2 5 7");
  EXPECT_EQ(reader.call("sqllinkrows T 4 korte" + link), "ok");
  EXPECT_EQ(reader.call("sqlfilter T 4 Total > 6"), "ok - alma korte");
  EXPECT_EQ(reader.call("sqlfilter T 4 Nev = 'korte' AND Total = 10"), "ok ByNev korte");
  EXPECT_EQ(filtered(reader.call("sqlfilter D 3 Szam > 1")), "ok alma alma alma");
  ASSERT_EQ(reader.call("dbunlock"), "ok");

  // And back: the reader deletes an item, the writer's link shows the rest.
  EXPECT_EQ(reader.call("dbdelete D 2 1"), "ok 0");
  ASSERT_EQ(reader.call("dbunlock"), "ok");
  EXPECT_EQ(writer.call("sqllinkrows T 4 alma" + link), "ok 2 5 7");
  EXPECT_EQ(writer.call("dbclose"), "ok");
  EXPECT_EQ(reader.call("dbclose"), "ok");
}

}  // namespace
