// Procedural calculations and checks on a real database in a process of its own (the table
// helper): a level-4 table whose calculated column and check are procedural, an "@"
// calculation of a level-6 table, the sameness of two calculations and a condition used
// before it was prepared.

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/query/CursorFixture.h"
#include "tests/engine/tables/HelperProcess.h"

using namespace cursortest;

namespace {

class TplRoad : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // The helper process has the database to itself.
    session_->CloseDb();
  }
};

TEST_F(TplRoad, ProceduralCalculationsAndChecksInARealProcess) {
  HelperProcess other;
  ASSERT_EQ(other.call("dbopen " + db_.string()).substr(0, 2), "ok");

  // A level-4 table: its calculated column "Price * Qty" and its check "Qty > 0" are
  // procedural.
  ASSERT_EQ(other.call("sqlmaketable Q goods4"), "ok");
  EXPECT_EQ(other.call("dbappend Q 2 3 2.5 alma"), "ok 0");
  EXPECT_EQ(other.call("dbappend Q 2 4 1.25 korte"), "ok 0");
  EXPECT_EQ(other.call("dbappend Q 2 2 10 szilva"), "ok 0");
  EXPECT_EQ(other.call("dbappend Q 2 0 1 rossz"), "err 167 The record violates a constraint: \"Qty > 0\"");
  EXPECT_EQ(other.call("dbappend Q 2 -1 1 rossz"), "err 167 The record violates a constraint: \"Qty > 0\"");
  EXPECT_EQ(other.call("sqlcolumn Q 4"), "ok alma korte szilva");
  EXPECT_EQ(other.call("sqlcolumn Q 5"), "ok 7.5 5 20");
  EXPECT_EQ(other.call("sqlcalcvalues Q 4 Qty * 2 + 1"), "ok tpl 7 9 5");
  EXPECT_EQ(other.call("sqlcalcvalues Q 4 Choice(Qty - 1, 'egy', 'ketto', 'sok')"), "ok tpl ketto sok egy");
  // Preparing raises the compiler's error.
  EXPECT_EQ(other.call("sqlcalcvalues Q 4 Qty * Nincs").substr(0, 7), "err 56 ");

  // A level-6 table: a text with "@" is procedural, without it SQL; both give the same values.
  ASSERT_EQ(other.call("sqlmaketable T goods"), "ok");
  EXPECT_EQ(other.call("dbappend T 2 3 2.5 alma"), "ok 0");
  EXPECT_EQ(other.call("dbappend T 2 4 1.25 korte"), "ok 0");
  EXPECT_EQ(other.call("sqlcalcvalues T 6 @Qty * 10 + Price"), "ok tpl 32.5 41.25");
  EXPECT_EQ(other.call("sqlcalcvalues T 6 Qty * 10 + Price"), "ok sql 32.5 41.25");

  // Two procedural calculations are the same only with identical texts.
  EXPECT_EQ(other.call("sqlcalcsame Q 4 Qty * 2|Qty * 2"), "ok 1 1");
  EXPECT_EQ(other.call("sqlcalcsame Q 4 Qty * 2|Qty*2"), "ok 0 0");
  EXPECT_EQ(other.call("sqlcalcsame Q 4 Qty * 2|qty * 2"), "ok 0 0");
  EXPECT_EQ(other.call("sqlcalcsame T 6 @Qty * 2|Qty * 2"), "ok 0 0");

  // A condition never prepared: engine error 7 with its text.
  EXPECT_EQ(other.call("sqlcondunprepared Q 4 Qty > 0"), "err 7 The search-condition is invalid: Qty > 0");
  EXPECT_EQ(other.call("dbclose"), "ok");
}

}  // namespace
