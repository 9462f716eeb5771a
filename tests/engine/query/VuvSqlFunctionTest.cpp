// The SQL function nodes on a real table: values, result types and nullability of every
// function, untyped parameters, CAST, CURRENTRECORDID and CASE.

#include <gtest/gtest.h>

#include <functional>

#include "engine/query/VuvSqlCommand.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "tests/engine/query/ExpressionFixture.h"

namespace {

using namespace exprtest;
using Expr = std::unique_ptr<TVuvExpression>;

// Builds SQL function, CAST and CASE nodes directly, without a parser, and evaluates them against
// one record of a real table. Small helpers wrap a function node in a factor and an expression,
// passing ownership along. The tests then either evaluate the tree and compare the value's text,
// type and nullability, or call Prepare alone and expect an error code. Type errors show up at
// preparation, while range and conversion errors show up at evaluation. The tests for parameters
// also keep a variable list that the parameter nodes point to.
Expr fnExpr(std::unique_ptr<TVuvFunction> F) { return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(F))); }

// Arguments are taken by value and moved into the node, since expressions cannot be copied. The
// fold over the comma operator adds them from left to right, so their order in the call is their
// order in the SQL function.
template <class... T>
Expr fn(TFunctionId Id, T... Args) {
  auto f = std::make_unique<TSqlStdFunction>(Id);
  (f->AddArgument(std::move(Args)), ...);
  return fnExpr(std::move(f));
}

Expr lit(const String& Text, std::int8_t ColumnType) { return TVuvExpression::CreateLiteral(Text, ColumnType); }
Expr date(const String& Text) { return lit(Text, ctDate); }
Expr time(const String& Text) { return lit(Text, ctTime); }
Expr stamp(const String& Text) { return lit(Text, ctTimeStamp); }
Expr wstr(const String& Text) { return lit(Text, ctWideString); }
// Building this does no arithmetic; the division would take place on evaluation. That makes it
// useful as an argument that should not be reached.
Expr divZero() { return product(list(num(u"1"), num(u"0")), {dboDiv}); }

std::unique_ptr<TVuvSqlColumnDefinition> target(TVuvSqlType Type, bool MayBeNull, std::int32_t Size = 0) {
  // The column name stays empty because a cast target needs just the type, the size and whether
  // null is allowed.
  auto d = std::make_unique<TVuvSqlColumnDefinition>(u"", Type);
  d->SetMayBeNull(MayBeNull);
  d->SetSize(Size);
  return d;
}

Expr cast(Expr X, std::unique_ptr<TVuvSqlColumnDefinition> Target) {
  // The node takes over the target definition, so each cast needs a new one.
  auto f = std::make_unique<TSqlCastFunction>(std::move(Target));
  f->AddArgument(std::move(X));
  return fnExpr(std::move(f));
}

// CASE with (condition, expression) pairs and an optional ELSE.
Expr caseOf(std::vector<std::pair<std::unique_ptr<TVuvSearchCondition>, Expr>> Whens, Expr Else = nullptr) {
  auto c = std::make_unique<TVuvSqlCaseOperation>();
  // Conditions and results are added in two passes, since the node keeps them as separate lists
  // paired by position. Each pass moves out one half of the pair, so the second still finds its
  // expressions intact.
  for (auto& w : Whens) c->AddWhenCondition(std::move(w.first));
  for (auto& w : Whens) c->AddThenExpression(std::move(w.second));
  // ELSE has no call of its own: it is one more THEN expression than there are conditions. With
  // one WHEN and an ELSE the node holds one condition and two results.
  if (Else) c->AddThenExpression(std::move(Else));
  return TVuvExpression::CreateFactor(std::move(c));
}

// The pairs hold unique pointers and cannot be copied out of an initializer list, so they are
// pushed into the vector one by one.
template <class... T>
std::vector<std::pair<std::unique_ptr<TVuvSearchCondition>, Expr>> whens(T... Pairs) {
  std::vector<std::pair<std::unique_ptr<TVuvSearchCondition>, Expr>> v;
  (v.push_back(std::move(Pairs)), ...);
  return v;
}

class SqlFunctionTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    // One record: N 1, F 2.5, NEV 'abc', W 'Wide', DAT a Monday; the rest null.
    add({{u"N", u"1"}, {u"F", u"2.5"}, {u"NEV", u"abc"}, {u"W", u"Wide"}, {u"DAT", u"2021-01-04"}});
    // Column references read the current record, so the accessor must stand on the new one before
    // a test evaluates anything.
    first();
  }
};

struct Case {
  const char* label;
  // A factory and not a finished expression, because expressions are move-only and each row should
  // build its tree when its turn comes.
  std::function<Expr()> make;
  String value;  // "<null>" for null
  std::int16_t type;
  // What the result type declares, not whether this value is null. The year of a written timestamp
  // has a value, yet its type is nullable.
  bool nullable;
};

TEST_F(SqlFunctionTest, EveryFunctionGivesItsValueTypeAndNullability) {
  // Fixes the clock at 2021-01-04 13:45:30.250 while this object lives, so it must outlast the
  // loop. The rows for now, today and the current time, date and timestamp depend on it.
  const rtl::NowOverride now(EncodeDate(2021, 1, 4) + EncodeTime(13, 45, 30, 250));
  // ROUND takes halves away from zero: -2.5 gives -3, 1250 to -2 places gives 1300, and 1.005
  // gives 1.01 although its binary form lies slightly lower. STR pads 1.234.567,89, which is 12
  // characters, with three stars to reach 15. EXCHANGE goes left to right without rescanning, so
  // aaa becomes ba. FILLSTR repeats xy and cuts it at the wanted length. Weeks follow ISO, which
  // puts 2021-01-03 in week 53 of the year before. CEILING and FLOOR give null beyond 32 bits, as
  // for 3e9.
  const Case cases[] = {
      {"substring from for", [] { return fn(sftSubString, str(u"abcdef"), num(u"3"), num(u"2")); }, u"cd", ctString, false},
      {"substring from 0", [] { return fn(sftSubString, str(u"abcdef"), num(u"0")); }, u"", ctString, false},
      {"substring past end", [] { return fn(sftSubString, str(u"abcdef"), num(u"5"), num(u"10")); }, u"ef", ctString, false},
      // A negative length, written or calculated, takes the rest of the text (as the form
      // without FOR, which stands for FOR -1).
      {"substring for -1", [] { return fn(sftSubString, str(u"abcdef"), num(u"3"), num(u"-1")); }, u"cdef", ctString, false},
      {"substring for -5", [] { return fn(sftSubString, str(u"abcdef"), num(u"3"), num(u"-5")); }, u"cdef", ctString, false},
      {"substring for 0", [] { return fn(sftSubString, str(u"abcdef"), num(u"3"), num(u"0")); }, u"", ctString, false},
      {"substring wide", [] { return fn(sftSubString, col(u"W"), num(u"2")); }, u"ide", ctWideString, true},
      {"trim trailing all", [] { return fn(sftTrimTrailing, str(u"xxx"), str(u"x")); }, u"", ctString, false},
      {"trim both", [] { return fn(sftTrimBoth, str(u"aaxaa"), str(u"ab")); }, u"x", ctString, false},
      {"trim leading blank", [] { return fn(sftTrimLeading, str(u"  a ")); }, u"a ", ctString, false},
      {"rtrim blanks", [] { return fn(sftTrimTrailing, str(u"   ")); }, u"", ctString, false},
      {"upper", [] { return fn(sftUpper, col(u"NEV")); }, u"ABC", ctString, true},
      {"lower", [] { return fn(sftLower, str(u"ÁrVíZ")); }, u"árvíz", ctString, false},
      {"ceiling", [] { return fn(sftCeiling, num(u"2.1")); }, u"3", ctFloat, true},
      {"ceiling out of range", [] { return fn(sftCeiling, num(u"3e9")); }, u"<null>", ctFloat, true},
      {"floor", [] { return fn(sftFloor, num(u"-2.1")); }, u"-3", ctFloat, true},
      {"floor out of range", [] { return fn(sftFloor, num(u"-3e9")); }, u"<null>", ctFloat, true},
      {"log 0", [] { return fn(sftLog, num(u"0")); }, u"<null>", ctFloat, true},
      {"log e", [] { return fn(sftLog, num(u"1")); }, u"0", ctFloat, true},
      {"sqrt -1", [] { return fn(sftSqrt, num(u"-1")); }, u"<null>", ctFloat, true},
      {"sqrt 9", [] { return fn(sftSqrt, num(u"9")); }, u"3", ctFloat, true},
      {"abs", [] { return fn(sftAbs, num(u"-2")); }, u"2", ctFloat, false},
      {"exp 0", [] { return fn(sftExp, num(u"0")); }, u"1", ctFloat, false},
      {"frac", [] { return fn(sftFrac, num(u"-2.25")); }, u"-0.25", ctFloat, false},
      {"int", [] { return fn(sftInt, num(u"-2.75")); }, u"-2", ctFloat, false},
      {"int of a column", [] { return fn(sftInt, col(u"F")); }, u"2", ctFloat, true},
      {"round 2.345", [] { return fn(sftRound, num(u"2.345"), num(u"2")); }, u"2.35", ctFloat, false},
      {"round 1.005", [] { return fn(sftRound, num(u"1.005"), num(u"2")); }, u"1.01", ctFloat, false},
      {"round -2.5", [] { return fn(sftRound, num(u"-2.5"), num(u"0")); }, u"-3", ctFloat, false},
      {"round 1250", [] { return fn(sftRound, num(u"1250"), num(u"-2")); }, u"1300", ctFloat, false},
      {"round far", [] { return fn(sftRound, num(u"1250"), num(u"-100000")); }, u"0", ctFloat, false},
      {"round deep", [] { return fn(sftRound, num(u"1.5"), num(u"100000")); }, u"1.5", ctFloat, false},
      {"random 0", [] { return fn(sftRandom, num(u"0")); }, u"0", ctBigInt, false},
      {"random 1", [] { return fn(sftRandom, num(u"1")); }, u"0", ctBigInt, false},
      {"realval", [] { return fn(sftRealVal, str(u"12.5")); }, u"12.5", ctFloat, false},
      {"chr", [] { return fn(sftChr, num(u"337")); }, u"ő", ctWideString, false},
      {"len", [] { return fn(sftLen, str(u"abc")); }, u"3", ctInteger, false},
      {"char_length of null", [] { return fn(sftChar_Length, col(u"ISZ")); }, u"<null>", ctInteger, true},
      {"ntimes", [] { return fn(sftNTimes, str(u"ab"), num(u"3")); }, u"ababab", ctString, false},
      {"ntimes none", [] { return fn(sftNTimes, str(u"ab"), num(u"0")); }, u"", ctString, false},
      {"exchange", [] { return fn(sftExchange, str(u"aaa"), str(u"aa"), str(u"b")); }, u"ba", ctString, false},
      {"fillstr", [] { return fn(sftFillStr, str(u"ab"), str(u"xy"), num(u"5")); }, u"abxyx", ctString, false},
      {"fillstr empty fill", [] { return fn(sftFillStr, str(u"ab"), str(u""), num(u"5")); }, u"ab", ctString, false},
      {"str", [] { return fn(sftStr, num(u"1234567.891"), num(u"15"), num(u"2"), str(u"."), str(u"*"), str(u",")); },
       u"***1.234.567,89", ctString, false},
      {"str blank pad", [] { return fn(sftStr, num(u"12"), num(u"5")); }, u"   12", ctString, false},
      {"digitstr", [] { return fn(sftDigitStr, num(u"120")); }, u"one*two*zero", ctString, false},
      {"digitstr negative", [] { return fn(sftDigitStr, num(u"-7.9")); }, u"seven", ctString, false},
      {"weekday monday", [] { return fn(sftExtractWeekDay, date(u"2021-01-04")); }, u"1", ctInteger, true},
      {"weekday sunday", [] { return fn(sftExtractWeekDay, date(u"2021-01-03")); }, u"7", ctInteger, true},
      {"weekdayname", [] { return fn(sftExtractWeekDayName, col(u"DAT")); }, u"Monday", ctWideString, true},
      {"week", [] { return fn(sftExtractWeek, date(u"2021-01-03")); }, u"53", ctInteger, true},
      {"year of stamp", [] { return fn(sftExtractYear, stamp(u"2021-01-04 13:45:30.250")); }, u"2021", ctInteger, true},
      {"month", [] { return fn(sftExtractMonth, date(u"2021-03-04")); }, u"3", ctInteger, true},
      {"day", [] { return fn(sftExtractDay, date(u"2021-03-04")); }, u"4", ctInteger, true},
      {"hour of time", [] { return fn(sftExtractHour, time(u"13:45:30.250")); }, u"13", ctInteger, true},
      {"minute of time", [] { return fn(sftExtractMinute, time(u"13:45:30.250")); }, u"45", ctInteger, true},
      {"second of time", [] { return fn(sftExtractSecond, time(u"13:45:30.250")); }, u"30", ctInteger, true},
      {"millisecond of time", [] { return fn(sftExtractMillisecond, time(u"13:45:30.250")); }, u"250", ctInteger, true},
      {"hour of stamp", [] { return fn(sftExtractHour, stamp(u"2021-01-04 23:59:01.002")); }, u"23", ctInteger, true},
      {"minute of stamp", [] { return fn(sftExtractMinute, stamp(u"2021-01-04 23:59:01.002")); }, u"59", ctInteger, true},
      {"second of stamp", [] { return fn(sftExtractSecond, stamp(u"2021-01-04 23:59:01.002")); }, u"1", ctInteger, true},
      {"ms of stamp", [] { return fn(sftExtractMillisecond, stamp(u"2021-01-04 23:59:01.002")); }, u"2", ctInteger, true},
      {"now", [] { return fn(sftExtractSecond, fn(sftCurrent_Time)); }, u"30", ctInteger, true},
      {"current_time type", [] { return fn(sftCurrent_Time); }, u"13:45:30.250", ctTime, false},
      {"today", [] { return fn(sftExtractDay, fn(sftCurrent_Date)); }, u"4", ctInteger, true},
      {"current_date type", [] { return fn(sftCurrent_Date); }, u"", ctDate, false},
      {"current_timestamp", [] { return fn(sftExtractMillisecond, fn(sftCurrent_Timestamp)); }, u"250", ctInteger, true},
      {"null stops", [] { return fn(sftFillStr, col(u"ISZ"), str(u"x"), divZero()); }, u"<null>", ctString, true},
      {"null column", [] { return fn(sftAbs, col(u"X")); }, u"<null>", ctFloat, true},
  };
  for (const Case& c : cases) {
    Expr e = c.make();
    String v;
    // An exception is recorded under the row's label and the loop goes on, so one broken function
    // does not hide the results of the rows after it.
    try {
      v = value(*e);
    } catch (const Exception& x) {
      ADD_FAILURE() << c.label << ": " << u8(x.Message());
      continue;
    }
    // An empty expected value on a date row means that the text is not compared, just the type.
    // Text rows that expect an empty string, such as a trim of blanks, are still compared.
    if (!c.value.empty() || c.type != ctDate) {
      EXPECT_EQ(u8(v), u8(c.value)) << c.label;
    }
    // The type is read after value() has run, because the tree is not prepared separately in this
    // loop.
    EXPECT_EQ(e->DataType()->ColumnType(), c.type) << c.label;
    EXPECT_EQ(e->DataType()->Nullable(), c.nullable) << c.label;
  }
}

TEST_F(SqlFunctionTest, BoundedTextsAndRangeErrors) {
  // Repeating two characters two billion times would need four billion; the result stops at 255
  // instead of failing.
  Expr many = fn(sftNTimes, str(u"ab"), num(u"2000000000"));
  EXPECT_EQ(value(*many).size(), 255u);
  std::string message;
  // 1e19 is above the largest 64-bit integer, about 9.22e18. Unlike CEILING, which answers null
  // out of its range, INT raises an error that names the type and the limit.
  Expr big = fn(sftInt, num(u"1e19"));
  EXPECT_EQ(engineError([&] { value(*big); }, &message), 81);
  EXPECT_NE(message.find("BigInt"), std::string::npos) << message;
  EXPECT_NE(message.find("9223372036854775807"), std::string::npos) << message;
  // 70000 does not fit one 16-bit character, whose largest code is 65535, and the message must
  // repeat the offending number.
  Expr chr = fn(sftChr, num(u"70000"));
  EXPECT_EQ(engineError([&] { value(*chr); }, &message), 81);
  EXPECT_NE(message.find("70000"), std::string::npos) << message;
  Expr bad = fn(sftRealVal, str(u"x"));
  try {
    value(*bad);
    // Reaching this line means no exception came. The engine's exception is caught ahead of the
    // general one, so an engine error cannot pass for the platform's conversion error expected
    // here.
    ADD_FAILURE() << "REALVAL('x') gave a value";
  } catch (const EVuvEngine& e) {
    ADD_FAILURE() << "an engine error: " << u8(e.Message());
  } catch (const Exception& e) {
    EXPECT_EQ(u8(e.Message()), "Invalid double: \"x\"");
  }
  // The asked width of 200 is cut to 80 characters.
  Expr str80 = fn(sftStr, num(u"1"), num(u"200"));
  EXPECT_EQ(value(*str80).size(), 80u);
}

TEST_F(SqlFunctionTest, ArgumentTypesAFunctionCannotUseFailAtPreparation) {
  // Each entry gives a function an argument of the wrong kind, for example the hour of a plain
  // date or the year of a plain time. One error code covers them all.
  const std::function<Expr()> wrong[] = {
      [] { return fn(sftSum, str(u"a")); },          [] { return fn(sftAvg, col(u"DAT")); },
      [] { return fn(sftUpper, num(u"1")); },        [] { return fn(sftCeiling, str(u"1")); },
      [] { return fn(sftExtractHour, date(u"2021-01-04")); }, [] { return fn(sftExtractYear, time(u"10:00")); },
      [] { return fn(sftSubString, num(u"1"), num(u"1")); },  [] { return fn(sftNTimes, str(u"a"), str(u"b")); },
  };
  for (const auto& make : wrong) {
    Expr e = make();
    // Prepare alone must refuse, with no value calculated. The SQL text in the failure message is
    // taken from the tree even though its preparation failed.
    EXPECT_EQ(engineError([&] { e->Prepare(context_.get(), 0); }), 44) << u8(e->SqlText());
  }
}

TEST_F(SqlFunctionTest, UntypedParametersTakeTheFunctionsParameterType) {
  struct ParamCase {
    TFunctionId id;
    int argCount;
    std::int16_t expected;  // the parameter's column type afterwards
  };
  // Parameters here are typed to the procedural type of the function's column type.
  const ParamCase cases[] = {
      {sftCeiling, 1, ctFloat}, {sftUpper, 1, ctWideString}, {sftChr, 1, ctBigInt},
      {sftExtractYear, 1, ctTimeStamp}, {sftRandom, 1, ctBigInt},
  };
  for (const ParamCase& c : cases) {
    // Declared before the expression, so it is destroyed after it; the parameter node was given a
    // pointer to this list.
    TVuvSqlVariableList variables;
    auto f = std::make_unique<TSqlStdFunction>(c.id);
    f->AddArgument(param(u"p", &variables));
    Expr e = fnExpr(std::move(f));
    e->Prepare(context_.get(), 0);
    // The static cast holds because fnExpr wraps the function in a simple factor. The argument is
    // read through the tree since f has already been moved away.
    auto* fn = static_cast<TVuvSimpleFactor*>(e->Term()->Factor())->SqlFunction();
    EXPECT_EQ(fn->GetArgument(0)->DataType()->ColumnType(), c.expected) << int(c.id);
  }
  TVuvSqlVariableList variables;
  // COUNT, SUM and MAX accept no untyped parameter here: nothing in the call settles its type, so
  // preparation fails.
  for (TFunctionId id : {sftCount, sftSum, sftMax}) {
    auto f = std::make_unique<TSqlStdFunction>(id);
    f->AddArgument(param(u"p", &variables));
    Expr e = fnExpr(std::move(f));
    EXPECT_EQ(engineError([&] { e->Prepare(context_.get(), 0); }), 44) << int(id);
  }
  // SUBSTRING(:s FROM :p FOR :n): a wide text and two 64-bit integers.
  auto f = std::make_unique<TSqlStdFunction>(sftSubString);
  f->AddArgument(param(u"s", &variables));
  f->AddArgument(param(u"p", &variables));
  f->AddArgument(param(u"n", &variables));
  Expr e = fnExpr(std::move(f));
  e->Prepare(context_.get(), 0);
  // Each position is checked on its own, because the three parameters of one function do not share
  // a type.
  auto* sub = static_cast<TVuvSimpleFactor*>(e->Term()->Factor())->SqlFunction();
  EXPECT_EQ(sub->GetArgument(0)->DataType()->ColumnType(), ctWideString);
  EXPECT_EQ(sub->GetArgument(1)->DataType()->ColumnType(), ctBigInt);
  EXPECT_EQ(sub->GetArgument(2)->DataType()->ColumnType(), ctBigInt);
}

TEST_F(SqlFunctionTest, ANullableArgumentMakesTheResultNullable) {
  // The result can be null whenever an argument can: a null start position gives null.
  Expr sub = fn(sftSubString, str(u"abc"), col(u"X"));
  EXPECT_EQ(u8(value(*sub)), "<null>");
  EXPECT_TRUE(sub->DataType()->Nullable());
  // Here the null sits in the last argument, the length, while both texts are plain literals.
  Expr fill = fn(sftFillStr, str(u"ab"), str(u"x"), col(u"X"));
  EXPECT_EQ(u8(value(*fill)), "<null>");
  EXPECT_TRUE(fill->DataType()->Nullable());
}

TEST_F(SqlFunctionTest, CastConvertsForwardBackwardOrRefuses) {
  // Forward: the integer type converts from a float (the storage's rounding, halves to even).
  EXPECT_EQ(u8(value(cast(num(u"2.5"), target(sqlInteger, true)))), "2");
  // Taken with 2.5 giving 2, this shows rounding to the even neighbour. ROUND differs, as it takes
  // halves away from zero.
  EXPECT_EQ(u8(value(cast(num(u"3.5"), target(sqlInteger, true)))), "4");
  // Backward: a text type cannot convert from a date, but the date converts to text.
  Expr back = cast(col(u"DAT"), target(sqlVarChar, true, 20));
  // The text form of a date is not fixed by this test, so it checks just that there is one.
  EXPECT_FALSE(value(*back).empty());
  EXPECT_EQ(back->DataType()->ColumnType(), ctString);
  // Neither direction: the syntax tree's own exception.
  Expr neither = cast(col(u"DAT"), target(sqlGuid, true));
  try {
    neither->Prepare(context_.get(), 0);
    ADD_FAILURE() << "a date cast to a GUID was prepared";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 44);
    // The arrow stands in the message that reports the refused conversion.
    EXPECT_NE(u8(e.Message()).find("->"), std::string::npos);
  }
  // Null, out of range (never cut to 32 bits) and NOT NULL targets.
  EXPECT_EQ(u8(value(cast(col(u"X"), target(sqlInteger, true)))), "<null>");
  // A NOT NULL target cannot hold the null of X, so the cast gives 0. The out-of-range value
  // further down is handled the same way.
  EXPECT_EQ(u8(value(cast(col(u"X"), target(sqlInteger, false)))), "0");
  // 70000 is above 32767, the limit of a 16-bit integer, and the nullable target answers null.
  EXPECT_EQ(u8(value(cast(num(u"70000"), target(sqlSmallInt, true)))), "<null>");
  // The limit is 2147483647. Cutting 3000000000 to 32 bits would give -1294967296, a wrong number
  // that looks valid, so null is expected.
  EXPECT_EQ(u8(value(cast(num(u"3000000000"), target(sqlInteger, true)))), "<null>");
  EXPECT_EQ(u8(value(cast(num(u"3000000000"), target(sqlInteger, false)))), "0");
  // The same number fits in 64 bits, so it was the target's range and not the source that caused
  // the null above.
  EXPECT_EQ(u8(value(cast(num(u"3000000000"), target(sqlBigInt, true)))), "3000000000");
  // A text that is no number: the platform's conversion error passes.
  Expr text = cast(str(u"x"), target(sqlInteger, true));
  try {
    value(*text);
    ADD_FAILURE() << "'x' AS INTEGER gave a value";
  } catch (const EVuvEngine& e) {
    ADD_FAILURE() << "an engine error: " << u8(e.Message());
  } catch (const Exception&) {
  }
}

TEST_F(SqlFunctionTest, CurrentRecordIdIsTheLastIdHandedOut) {
  makeTable(u"Harom", {{u"_XXX", 9, 1, u""}, {u"A", 16, 0, u""}});
  makeTable(u"Ures", {{u"_XXX", 9, 1, u""}, {u"A", 16, 0, u""}});
  const TVuvRltnIdx three = openTable(u"Harom");
  ASSERT_GT(openTable(u"Ures"), 0);
  // The three records go to Harom by its index, not to the fixture's default table. Ures stays
  // empty, so the two tables must answer 3 and 0.
  for (int i = 0; i < 3; ++i) add({{u"A", u"1"}}, three);
  auto make = [](const String& Table) {
    // The table name is handed over in the form of a column reference, and the node reads it as
    // the name of a table.
    return fnExpr(std::make_unique<TSqlCurrentRecordIdFunction>(col(Table)));
  };
  Expr e = make(u"Harom");
  EXPECT_EQ(u8(value(*e)), "3");
  EXPECT_EQ(e->DataType()->ColumnType(), ctInteger);
  // The result is not nullable, since a table without records answers 0 and not null.
  EXPECT_FALSE(e->DataType()->Nullable());
  EXPECT_EQ(u8(e->SqlText()), "CURRENTRECORDID(Harom)");
  EXPECT_EQ(u8(e->TplText()), "CurrentRecordId(Harom)");
  EXPECT_EQ(u8(value(make(u"Ures"))), "0");
  Expr unknown = make(u"Nincs");
  std::string message;
  // The table name is looked up in Prepare, so an unknown one fails there and the message names
  // it.
  EXPECT_EQ(engineError([&] { unknown->Prepare(context_.get(), 0); }, &message), 88);
  EXPECT_NE(message.find("Nincs"), std::string::npos) << message;
}

TEST_F(SqlFunctionTest, CaseTypesItsBranchesAndTakesTheFirstTrueCondition) {
  // The record has N equal to 1, so nIs of 1 is true and nIs of 2 is false. The cases below choose
  // their branch this way.
  auto nIs = [](const char16_t* V) { return cond(cmp(col(u"N"), tcoEqual, num(V))); };
  // Integer and float branches meet in the float type.
  Expr mixed = caseOf(whens(std::make_pair(nIs(u"2"), num(u"1"))), num(u"2.5"));
  EXPECT_EQ(u8(value(*mixed)), "2.5");
  EXPECT_EQ(mixed->DataType()->ColumnType(), ctFloat);
  // The integer branch wins this time. Its value prints as 1 and has to be carried in the common
  // float type.
  Expr mixedTrue = caseOf(whens(std::make_pair(nIs(u"1"), num(u"1"))), num(u"2.5"));
  EXPECT_EQ(u8(value(*mixedTrue)), "1");
  // A THEN NULL branch takes no part in the typing and makes the result nullable.
  Expr withNull = caseOf(whens(std::make_pair(nIs(u"1"), null())), str(u"a"));
  EXPECT_EQ(u8(value(*withNull)), "<null>");
  EXPECT_EQ(withNull->DataType()->ColumnType(), ctString);
  EXPECT_TRUE(withNull->DataType()->Nullable());
  // Without ELSE: null when no condition holds, and the type says so.
  Expr noElse = caseOf(whens(std::make_pair(nIs(u"2"), str(u"a"))));
  EXPECT_EQ(u8(value(*noElse)), "<null>");
  EXPECT_TRUE(noElse->DataType()->Nullable());
  // The first true WHEN wins; an unknown one (X is null) is skipped.
  Expr firstWins = caseOf(whens(std::make_pair(cond(cmp(col(u"X"), tcoEqual, num(u"1"))), str(u"unknown")),
                                std::make_pair(nIs(u"1"), str(u"first")),
                                std::make_pair(cond(cmp(col(u"N"), tcoGreater, num(u"0"))), str(u"second"))),
                          str(u"else"));
  EXPECT_EQ(u8(value(*firstWins)), "first");
  // A written minus negates the result.
  Expr negative = caseOf(whens(std::make_pair(nIs(u"1"), num(u"5"))));
  // The sign belongs to the factor around the CASE, not to a branch, so 5 comes out as -5
  // whichever branch supplied it.
  negative->Term()->Factor()->SetSign(sfsMinus);
  EXPECT_EQ(u8(value(*negative)), "-5");
  // A branch whose type nothing tells (a parameter used only there).
  TVuvSqlVariableList variables;
  // The number in ELSE does not lend its type to the parameter in THEN, so preparation stops and
  // the message names the parameter.
  Expr untyped = caseOf(whens(std::make_pair(nIs(u"1"), param(u"p", &variables))), num(u"1"));
  std::string message;
  EXPECT_EQ(engineError([&] { untyped->Prepare(context_.get(), 0); }, &message), 144);
  EXPECT_NE(message.find(":p"), std::string::npos) << message;
  // Branches without a common type.
  Expr clash = caseOf(whens(std::make_pair(nIs(u"1"), str(u"a"))), num(u"1"));
  try {
    // Integer and float share a type, but a text and a number do not. The clash is found in
    // Prepare, although the record would select just one branch.
    clash->Prepare(context_.get(), 0);
    ADD_FAILURE() << "a CASE of a text and a number was prepared";
  } catch (const ESqlCommand& e) {
    EXPECT_EQ(e.Code(), 44);
  }
}

TEST_F(SqlFunctionTest, LikeBoundsAreThePatternsLiteralPrefix) {
  EXPECT_EQ(u8(value(fn(sftLikeLower, wstr(u"ab%c"), wstr(u"")))), "ab");
  // The exclamation mark is the escape character, so the first percent sign is an ordinary
  // character and belongs to the prefix. The second one is a wildcard and ends it, which leaves
  // a%b.
  EXPECT_EQ(u8(value(fn(sftLikeLower, wstr(u"a!%b%"), wstr(u"!")))), "a%b");
  Expr upper = fn(sftLikeUpper, wstr(u"ab%c"), wstr(u""));
  const String high = value(*upper);
  // Checked before the prefix is cut out, as the bound has to be at least as long as the literal
  // part ab.
  ASSERT_GE(high.size(), 2u);
  EXPECT_EQ(u8(high.substr(0, 2)), "ab");
  // The upper bound is no less than every text the pattern matches.
  const TVuvDataType* t = upper->DataType();
  TVuvDataValue probe;
  // The value has to be initialised before a text is stored in it, and DoneValue at the end
  // releases what it holds.
  TVuvDataType::InitValue(probe);
  t->SetWideString(probe, String(u"abzzzz"));
  // The probe begins with the prefix ab and goes on with high letters. It must still sort strictly
  // below the upper bound, or a range scan between the two bounds would miss such texts.
  EXPECT_EQ(TVuvDataType::Compare(probe, upper->ResultValue, t, t, 0), VuvCmpLess);
  t->DoneValue(probe);
}

}  // namespace
