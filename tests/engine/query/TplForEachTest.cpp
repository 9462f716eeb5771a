// Record loops of the procedural language over real tables: the loop's condition runs as SQL
// (three-valued, so a null passes neither a comparison nor its negation), keeps the grouping of
// the code, and is compared with a brute-force walk over both tables; conditions that cannot
// run as SQL are refused by the compiler; an error deep inside an open loop is caught with the
// loop closed again. Single-row queries store their last row's value through their target.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "engine/query/TplCompiler.h"
#include "engine/query/TplInterpreter.h"
#include "engine/tables/VuvCatalog.h"
#include "tests/engine/query/CursorFixture.h"
#include "tests/engine/query/TplInterpreterFixture.h"

using namespace cursortest;

namespace {

// These tests compile small source texts of the procedural language against two real tables, run
// them and compare what the program logged, or the error it ended with, to an expected value.
// SetUp creates and fills the tables, program() compiles, run() executes Main and turns an
// exception into text, and log() joins what the built-ins recorded. The built-ins reach the
// fixture through one static pointer, which SetUp sets and TearDown clears. The record keeps
// growing from run to run, so a test that loops over cases clears it before each one.
struct Row {
  std::string kod;
  // Empty means that fill() does not set the column, which leaves it null in the table.
  std::optional<int> szam;
};

// The literal logs below depend on these rows and on their order. 1 and 3 occur in both tables, 2
// only here, 5 only in TB, and a4 is the null row, which also has to stay last: an unfiltered
// single-row query is expected to end on it.
const std::vector<Row> kRowsA = {{"a1", 1}, {"a2", 2}, {"a3", 3}, {"a4", std::nullopt}};
const std::vector<Row> kRowsB = {{"b1", 1}, {"b2", 5}, {"b3", 3}};

class TplForEach : public CursorFixture {
 protected:
  void SetUp() override {
    // This has to go first, because the tables below are made through services() and session_.
    CursorFixture::SetUp();
    a_ = makeLoopTable(u"TA");
    b_ = makeLoopTable(u"TB");
    fill(a_, kRowsA);
    fill(b_, kRowsB);
    TVuvCatalog* catalog = session_->Catalog();
    // The environment serves the compiler and the context serves the interpreter. Both are built
    // on the same library and catalog, so compiled code and its run refer to the same tables and
    // built-ins.
    environment_ = std::make_unique<TTplDbEnvironment>(&lib_.library, catalog);
    environment_->FAvailableRltnIdxs = catalog->LegalFiles();
    context_ = std::make_unique<TTplContext>(&lib_.library, catalog->AccessorSet());
    // Depths reads the machine's counters through this pointer.
    record_.interpreter = &interpreter_;
    tpltest::currentRecord() = &record_;
  }
  void TearDown() override {
    // The static pointer outlives the fixture, so it is cleared before record_ goes away. The
    // interpreter is then reset while the tables and session it worked on still exist.
    tpltest::currentRecord() = nullptr;
    interpreter_.Reset();
    CursorFixture::TearDown();
  }
  // A record id, a code and a number that may be null.
  TVuvRltnIdx makeLoopTable(const String& Name) {
    {
      // The inner block ends this object's life before the catalog opens the same table by name.
      TVuvBaseTable t(services());
      t.SetFileName(Name + u".tdbt");
      t.SetLevel(6);
      EXPECT_EQ(t.AddColumn(u"Azon", 9, 1, 0, u"", u""), 0);
      EXPECT_EQ(t.AddColumn(u"Kod", 1, 10, 0, u"", u""), 0);
      // Only this column may be null, so a row appended without a number is valid.
      EXPECT_EQ(t.AddColumn(u"Szam", 16, 0, coNullable, u"", u""), 0);
      EXPECT_EQ(t.NewFile(services()->DataFileSystem(), nullptr, nullptr, nullptr), 0) << lastError();
      t.Close();
    }
    const TVuvRltnIdx idx = session_->Catalog()->OpenTable(Name, u"", 15, true, false, false);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one. A failure is recorded here and the index is still handed back.
    EXPECT_GT(idx, 0) << lastError();
    return idx;
  }
  void fill(TVuvRltnIdx Idx, const std::vector<Row>& Rows) {
    TVuvCursor& c = open(Idx);
    for (const Row& r : Rows) {
      // A failed ASSERT leaves fill() only; SetUp goes on, with the test already marked as failed.
      ASSERT_EQ(c.Append(), 0);
      ASSERT_EQ(c.SetFieldAsString(nullptr, u"Kod", r.kod), 0);
      if (r.szam) {
        ASSERT_EQ(c.SetFieldAsString(nullptr, u"Szam", std::to_string(*r.szam)), 0);
      }
      ASSERT_EQ(c.AppendConfirm(), 0) << lastError();
    }
  }
  // A compile error is not caught here but passes to the caller; the tests of refused programs
  // rely on that.
  std::unique_ptr<TTPlProgram> program(const String& Source) {
    auto p = std::make_unique<TTPlProgram>();
    TTplUnitList units{{u"main.prg", String(), String(), Source, false}};
    compiler_.Compile(units, String(), environment_.get(), p.get());
    return p;
  }
  // Runs Main; "" or the error.
  String run(TTPlProgram& P) {
    try {
      // The program, the context and the interpreter must all stay alive until Run returns, so
      // callers hold the result of program() in a local variable.
      interpreter_.StartProcedure(u"Main", context_.get(), &P, u"main");
      interpreter_.Run(tdmRun);
    } catch (const EVuvEngine& e) {
      // Handlers are tried in order: an engine error becomes its number, such as E60, before the
      // general handler below turns other exceptions into their message.
      return u"E" + IntToStr(e.Code());
    } catch (const Exception& e) {
      return e.Message();
    }
    return String();
  }
  String log() const {
    String all;
    // Each entry is followed by a semicolon, the last one too: two entries give "a1;a3;", and an
    // empty record gives "".
    for (const String& s : record_.log) all += s + u";";
    return all;
  }

  TVuvRltnIdx a_ = 0, b_ = 0;
  // Declared ahead of environment_ and context_, which hold its address, so that it is destroyed
  // after them.
  tpltest::RunLibrary lib_;
  tpltest::RunRecord record_;
  std::unique_ptr<TTplDbEnvironment> environment_;
  std::unique_ptr<TTplContext> context_;
  TTplInterpreter interpreter_;
  TTplCompiler compiler_;
};

// SQL's three-valued logic over optional numbers.
using Value = std::optional<double>;
// Unknown must stay apart from False: negation turns False into True but leaves Unknown as it is.
enum class Truth { True, False, Unknown };
// A null on either side gives Unknown without calling Op, even when both sides are null.
Truth cmp(Value L, Value R, const std::function<bool(double, double)>& Op) {
  if (!L || !R) return Truth::Unknown;
  return Op(*L, *R) ? Truth::True : Truth::False;
}
// One False decides the result even beside an Unknown; True needs both sides True.
Truth tAnd(Truth A, Truth B) {
  if (A == Truth::False || B == Truth::False) return Truth::False;
  return A == Truth::True && B == Truth::True ? Truth::True : Truth::Unknown;
}
// One True decides the result even beside an Unknown. For a4 and b3, "TA.Szam = 1 or TB.Szam = 3"
// is Unknown or True, so the pair is expected.
Truth tOr(Truth A, Truth B) {
  if (A == Truth::True || B == Truth::True) return Truth::True;
  return A == Truth::False && B == Truth::False ? Truth::False : Truth::Unknown;
}
Truth tNot(Truth A) { return A == Truth::True ? Truth::False : A == Truth::False ? Truth::True : Truth::Unknown; }
// A null operand makes the whole result null, and cmp() then turns it into Unknown.
Value op(Value L, Value R, char O) {
  if (!L || !R) return std::nullopt;
  switch (O) {
    case '+': return *L + *R;
    case '-': return *L - *R;
    case '*': return *L * *R;
    default: return *R == 0 ? Value() : Value(*L / *R);
  }
}
// Exact comparison of doubles is enough here, since the cases only produce whole numbers and
// halves.
const auto eq = [](double l, double r) { return l == r; };
const auto ne = [](double l, double r) { return l != r; };
const auto lt = [](double l, double r) { return l < r; };
const auto gt = [](double l, double r) { return l > r; };

}  // namespace

TEST_F(TplForEach, ConditionsMatchABruteForceWalk) {
  struct Case {
    const char16_t* where;
    // Takes TA's number first and TB's second.
    std::function<Truth(Value, Value)> expected;
  };
  // The arithmetic cases give other pairs when regrouped. "TB.Szam - (TA.Szam - 1) = 3" holds for
  // a1b3 (3 - 0) and a3b2 (5 - 2); without the parentheses only a1b2 would pass (5 - 1 - 1). In
  // the chained division, a2b3 gives 18 / 2 / 2 = 4.5, which exceeds 4 only if the fraction is
  // kept.
  const Case cases[] = {
      {u"", [](Value, Value) { return Truth::True; }},
      {u"where TA.Szam = TB.Szam", [](Value a, Value b) { return cmp(a, b, eq); }},
      {u"where TA.Szam < TB.Szam and TB.Szam <> 5",
       [](Value a, Value b) { return tAnd(cmp(a, b, lt), cmp(b, 5.0, ne)); }},
      {u"where TA.Szam = 1 or TB.Szam = 3", [](Value a, Value b) { return tOr(cmp(a, 1.0, eq), cmp(b, 3.0, eq)); }},
      {u"where not (TA.Szam = 2)", [](Value a, Value) { return tNot(cmp(a, 2.0, eq)); }},
      {u"where TA.Szam <> 2", [](Value a, Value) { return cmp(a, 2.0, ne); }},
      {u"where not (TA.Szam = 2 or TB.Szam > 4) and TB.Szam > 0",
       [](Value a, Value b) { return tAnd(tNot(tOr(cmp(a, 2.0, eq), cmp(b, 4.0, gt))), cmp(b, 0.0, gt)); }},
      {u"where TB.Szam - (TA.Szam - 1) = 3",
       [](Value a, Value b) { return cmp(op(b, op(a, 1.0, '-'), '-'), 3.0, eq); }},
      {u"where (TB.Szam - TA.Szam) - 1 = 1",
       [](Value a, Value b) { return cmp(op(op(b, a, '-'), 1.0, '-'), 1.0, eq); }},
      {u"where TB.Szam - TA.Szam - 1 = 1",
       [](Value a, Value b) { return cmp(op(op(b, a, '-'), 1.0, '-'), 1.0, eq); }},
      {u"where TB.Szam * 6 / TA.Szam / 2 > 4",
       [](Value a, Value b) { return cmp(op(op(op(b, 6.0, '*'), a, '/'), 2.0, '/'), 4.0, gt); }},
      {u"where TB.Szam * (6 / TA.Szam) = 15",
       [](Value a, Value b) { return cmp(op(b, op(6.0, a, '/'), '*'), 15.0, eq); }},
  };
  for (const Case& c : cases) {
    record_.log.clear();
    auto p = program(String(u"procedure Main;\nfor each from TA, TB ") + c.where +
                     u" do\nLog(TA.Kod + TB.Kod);\nnext;\nendproc;\n");
    EXPECT_EQ(run(*p), u"") << rtl::toUtf8(c.where);
    String expected;
    // TA is the outer loop because it is named first in the from list. The logs are compared as
    // text, so the order of the pairs is checked as well as the set.
    for (const Row& ra : kRowsA)
      for (const Row& rb : kRowsB) {
        const Value va = ra.szam ? Value(*ra.szam) : Value();
        const Value vb = rb.szam ? Value(*rb.szam) : Value();
        // Testing for "not False" instead would let the Unknown results of a4 through.
        if (c.expected(va, vb) == Truth::True) expected += rtl::fromUtf8(ra.kod + rb.kod) + u";";
      }
    EXPECT_EQ(log(), expected) << rtl::toUtf8(c.where);
    EXPECT_EQ(interpreter_.Machine()->LoopDepth(), 0);
  }
}

TEST_F(TplForEach, NullsPassNeitherAComparisonNorItsNegation) {
  auto p = program(u"procedure Main;\n"
                   u"for each from TA where TA.Szam <> 1 do Log(TA.Kod); next;\n"
                   u"for each from TA where not (TA.Szam = 1) do Log(TA.Kod); next;\n"
                   u"endproc;\n");
  EXPECT_EQ(run(*p), u"");
  // Both loops give the same rows. With a two-valued "not", a4 would appear in the second.
  EXPECT_EQ(log(), u"a2;a3;a2;a3;");
}

// Fail is reached through Main, Mid and Deep on the loop's first pass, so the loop body logs its
// depths just once.
TEST_F(TplForEach, AnErrorTwoCallsDeepInsideAnOpenLoopIsCaught) {
  auto p = program(u"procedure Deep;\nFail(70);\nendproc;\n"
                   u"procedure Mid;\nDeep;\nendproc;\n"
                   u"procedure Main;\n"
                   u"Depths;\n"
                   u"try\nfor each from TA, TB do Depths; Mid; next;\nexcept\nDepths;\nend;\n"
                   u"Depths;\n"
                   u"for each from TB where TB.Szam > 2 do Log(TB.Kod); next;\n"
                   u"endproc;\n");
  EXPECT_EQ(run(*p), u"");
  // This must be an ASSERT, since the lines below index the record up to entry 5.
  ASSERT_EQ(record_.log.size(), 6u) << rtl::toUtf8(log());
  // One call (Main), one value (the result slot of Depths itself), no loop and no try.
  EXPECT_EQ(record_.log[0], u"1/1/0/0");
  // A loop over two tables counts as one open loop.
  EXPECT_EQ(record_.log[1], u"1/1/1/1");
  // In the handler the calls to Mid and Deep, the loop and the try are gone again, and the next
  // entry shows the same after the end of the try.
  EXPECT_EQ(record_.log[2], record_.log[0]);
  EXPECT_EQ(record_.log[3], record_.log[0]);
  EXPECT_EQ(record_.log[4], u"b2");
  EXPECT_EQ(record_.log[5], u"b3");
}

TEST_F(TplForEach, ConditionsThatCannotRunAsSqlAreRefused) {
  struct Case {
    const char16_t* source;
    // Line and column count from 1. "for each from TA where " has 23 characters, so its condition
    // starts at column 24. The position is the start of the whole condition or value, not of the
    // part that is refused.
    int line;
    int column;
  };
  const Case cases[] = {
      // Choice, a variable, another table's column, a call: error 187 at the condition.
      {u"procedure Main;\nfor each from TA where Choice(1, TA.Szam, 2) = 1 do next;\nendproc;\n", 2, 24},
      {u"procedure Main;\nvardef x: integer;\nfor each from TA where TA.Szam = x do next;\nendproc;\n", 3, 24},
      {u"procedure Main;\nfor each from TA where TB.Szam = 1 do next;\nendproc;\n", 2, 24},
      {u"procedure Main;\nfor each from TA where Depths = 1 do next;\nendproc;\n", 2, 24},
      // A query into several variables: at the second one.
      {u"procedure Main;\nvardef x, y: integer;\nselect x := TA.Szam, y := TA.Szam from TA;\nendproc;\n", 3, 22},
      // A query whose value or condition reads a variable.
      {u"procedure Main;\nvardef x, y: integer;\nselect x := TA.Szam + y from TA;\nendproc;\n", 3, 13},
      {u"procedure Main;\nvardef x, y: integer;\nselect x := TA.Szam from TA where TA.Szam = y;\nendproc;\n", 3, 35},
  };
  for (const Case& c : cases) {
    try {
      // Compiling alone must throw; nothing is run. Reaching the next line means that the source
      // was accepted.
      program(c.source);
      ADD_FAILURE() << rtl::toUtf8(c.source);
    } catch (const EVuvCompilerError& e) {
      EXPECT_EQ(e.Code(), 187) << rtl::toUtf8(c.source) << " " << rtl::toUtf8(e.Message());
      EXPECT_EQ(e.ErrorLineNo(), c.line) << rtl::toUtf8(c.source);
      EXPECT_EQ(e.ErrorCharNo(), c.column) << rtl::toUtf8(c.source);
    }
  }
}

TEST_F(TplForEach, InlineUpdatesReadTheProceduresVariablesAsParameters) {
  // x and the parameter n are the procedure's, read by their names; Szam and Kod are the
  // table's. The local s holds 300 characters.
  auto update = program(
      u"procedure Set(n: integer);\nvardef x, i: integer;\nvardef s: string;\nx := 7;\n"
      u"for i := 1 to 300 do s := s + 'z'; next;\n"
      u"update TA set Szam = x + n where Szam = 1 or Kod = 'a3' and s <> '';\nendproc;\n"
      u"procedure Main;\nSet(2);\nfor each from TA where TA.Szam = 9 do Log(TA.Kod); next;\nendproc;\n");
  EXPECT_EQ(run(*update), u"");
  // x + n is 7 + 2 = 9. "and" binds tighter than "or", so a1 matches by its number and a3 by its
  // code together with the non-empty s.
  EXPECT_EQ(log(), u"a1;a3;");
  // A statement that fails when it runs is engine error 9999; the cause is the last error.
  auto failing = program(u"procedure Main;\nvardef x: integer;\nupdate TA set Szam = Szam / x where Szam = 2;\nendproc;\n");
  // x is never assigned and counts as 0, so the update divides by zero. It needs a row with Szam 2
  // to get that far, and the first program left a2 unchanged.
  EXPECT_EQ(run(*failing), u"E9999");
  EXPECT_NE(services()->LastErrorCode(), 0);
}

// Single-row queries: the value of the query's last row goes into the variable; no row
// leaves it as it was.
TEST_F(TplForEach, SingleRowQueriesStoreTheLastRowsValue) {
  struct Case {
    const char16_t* statement;  // runs after x := 5 and s := 'z'
    const char16_t* expected;   // x and s afterwards
  };
  const Case cases[] = {
      {u"select x := TA.Szam from TA where TA.Szam = 2;", u"2;z;"},
      {u"select x := TA.Szam * 10 + 1 from TA where TA.Kod = 'a3';", u"31;z;"},
      // Several rows: the last one counts (a4's Szam is null).
      {u"select x := TA.Szam from TA where TA.Szam > 1;", u"3;z;"},
      {u"select x := TA.Szam from TA;", u"null;z;"},
      {u"select s := TA.Kod from TA where TA.Szam = 1 or TA.Kod = 'a3';", u"5;a3;"},
      {u"select s := TA.Kod from TA where not (TA.Szam < 3) and TA.Szam - (TA.Szam - 1) = 1;", u"5;a3;"},
      // A null value and a null comparison: the null row is found by neither.
      {u"select x := TA.Szam + 1 from TA where TA.Kod = 'a4';", u"null;z;"},
      {u"select s := TA.Kod from TA where TA.Szam <> 1;", u"5;a3;"},
      // Nothing found: the variable keeps its value.
      {u"select x := TA.Szam from TA where TA.Szam = 9;", u"5;z;"},
      {u"select s := TA.Kod from TA where TA.Szam = TA.Szam + 1;", u"5;z;"},
  };
  for (const Case& c : cases) {
    record_.log.clear();
    // The values 5 and 'z' make an untouched variable distinguishable from one set to null.
    // Logging both also shows a value stored into the wrong one.
    auto p = program(String(u"procedure Main;\nvardef x: integer;\nvardef s: string;\nx := 5; s := 'z';\n") +
                     c.statement + u"\nNote(x); Log(s);\nendproc;\n");
    EXPECT_EQ(run(*p), u"") << rtl::toUtf8(c.statement);
    EXPECT_EQ(log(), c.expected) << rtl::toUtf8(c.statement);
    // The query must leave nothing behind on the value stack.
    EXPECT_EQ(interpreter_.Machine()->ValueStack().Count(), 0);
  }
}

TEST_F(TplForEach, SingleRowQueriesStoreIntoParametersAndGlobals) {
  auto p = program(
      u"vardef g: integer;\n"
      u"procedure ByValue(n: integer);\nselect n := TA.Szam from TA where TA.Kod = 'a2';\nNote(n);\nendproc;\n"
      u"procedure ByReference(var n: integer);\nselect n := TA.Szam from TA where TA.Kod = 'a3';\nendproc;\n"
      u"procedure Main;\nvardef x: integer;\n"
      u"x := 7; ByValue(x); Note(x);\n"
      u"ByReference(x); Note(x);\n"
      u"select g := TB.Szam from TB where TB.Kod = 'b2'; Note(g);\n"
      u"endproc;\n");
  EXPECT_EQ(run(*p), u"");
  // ByValue stores 2 in its own copy, so x is still 7 afterwards; ByReference writes 3 through to
  // x; the global receives 5 from b2.
  EXPECT_EQ(log(), u"2;7;3;5;");
}

TEST_F(TplForEach, ASingleRowQueryAtTheEndOfARepeatKeepsItsOwnCondition) {
  // The until condition follows the query's code directly and would read as the query's
  // condition (or as a second one) if the query's code did not mark its end.
  auto p = program(u"procedure Main;\nvardef x, n: integer;\n"
                   u"repeat n := n + 1; select x := TA.Szam from TA where TA.Szam = 2; until 1 = 1;\nNote(x);\n"
                   u"repeat n := n + 1; select x := TA.Szam from TA; until 1 = 1;\nNote(x); Note(n);\n"
                   u"endproc;\n");
  EXPECT_EQ(run(*p), u"");
  // Each repeat runs once, since 1 = 1 holds at once, so n ends at 2. The second query has no
  // condition and ends on a4, hence the null.
  EXPECT_EQ(log(), u"2;null;2;");
}

TEST_F(TplForEach, AFailingSingleRowQueryIsTheSilentErrorWithItsCause) {
  auto p = program(u"procedure Main;\nvardef x: integer;\nx := 5;\n"
                   u"try\nselect x := TA.Szam from TA where TA.Szam / 0 = 1;\nexcept\nNote(x);\nend;\n"
                   u"select x := TA.Szam from TA where TA.Szam / 0 = 1;\nendproc;\n");
  EXPECT_EQ(run(*p), u"E9999");
  // The first failure is caught and x still holds 5. The same query outside the try then ends the
  // run, so there is no second entry.
  EXPECT_EQ(log(), u"5;");
  EXPECT_NE(services()->LastErrorCode(), 0);
  EXPECT_EQ(interpreter_.Machine()->LoopDepth(), 0);
}

TEST_F(TplForEach, SingleRowQueriesIntoAnArrayElementAreRefused) {
  try {
    program(u"procedure Main;\nvardef a: integer[];\nselect a[1] := TA.Szam from TA;\nendproc;\n");
    ADD_FAILURE();
  } catch (const EVuvCompilerError& e) {
    EXPECT_EQ(e.Code(), 187) << rtl::toUtf8(e.Message());
    EXPECT_EQ(e.ErrorLineNo(), 3);
    // Column 8 is the array element itself, right after "select ", and not the query's value.
    EXPECT_EQ(e.ErrorCharNo(), 8);
  }
}

TEST_F(TplForEach, AConditionDeeperThanTheBuilderTakesIsAnEngineError) {
  // "1 + (1 + (... + TA.Szam))": every level waits on the builder's stack for its right side.
  auto nested = [](int Levels) {
    String text = u"TA.Szam";
    // Each turn wraps the text once more: two levels give "1 + (1 + (TA.Szam))".
    for (int i = 0; i < Levels; ++i) text = u"1 + (" + text + u")";
    return text;
  };
  // Forty levels add 40, so "> 41" means Szam > 1: a2 gives 42 and a3 gives 43, while a1 stops at
  // 41 and a4 is null.
  auto fits = program(u"procedure Main;\nfor each from TA where " + nested(40) + u" > 41 do Log(TA.Kod); next;\nendproc;\n");
  EXPECT_EQ(run(*fits), u"");
  EXPECT_EQ(log(), u"a2;a3;");
  auto deep = program(u"procedure Main;\nfor each from TA where " + nested(120) + u" > 0 do Log(TA.Kod); next;\nendproc;\n");
  // The source with 120 levels still compiles; the error comes only when the loop's condition is
  // built during the run, and no loop may stay open after it.
  EXPECT_EQ(run(*deep), u"E60");
  EXPECT_EQ(interpreter_.Machine()->LoopDepth(), 0);
}

