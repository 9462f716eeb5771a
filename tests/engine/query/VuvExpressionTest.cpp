/*
 * Builds expression trees and search conditions by hand with the helpers of the shared fixture,
 * then evaluates them against stored rows, compares the texts they write, or checks the code and
 * message of the engine error they raise. Tests that read column values add their rows and call
 * first() before evaluating, while selected() runs a condition over the added rows and gives a
 * list of numbers. Parameters share the list variables_, so a test can prepare a condition and
 * then look up the type its parameter received. Literal conversion is tested apart, without the
 * fixture.
 */
#include "engine/query/VuvExpression.h"

#include <gtest/gtest.h>

#include "engine/storage/VuvValues.h"
#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

class ExpressionTest : public ExprFixture {};

// ---- Arithmetic -----------------------------------------------------------------------------

TEST_F(ExpressionTest, ChainsEvaluateFromLeftToRightInTheStoredShape) {
  // N is 1; the last two cases compute with it.
  add({{u"N", u"1"}});
  first();
  struct Case {
    // Used only in the failure message. The tree beside it is what gets evaluated, so the two have
    // to be kept in step by hand.
    const char* text;
    std::unique_ptr<TVuvExpression> e;
    const char16_t* value;
  };
  std::vector<Case> cases;
  // From the left (8 / 4) / 2 is 1; grouped from the right, 8 / (4 / 2) would give 4.
  cases.push_back({"8 / 4 / 2", product(list(num(u"8"), num(u"4"), num(u"2")), {dboDivide, dboDivide}), u"1"});
  // DIV drops the fraction before the multiplication: 7 DIV 2 is 3, times 2 is 6. Grouped from the
  // right, 7 DIV 4 would give 1.
  cases.push_back({"7 DIV 2 * 2", product(list(num(u"7"), num(u"2"), num(u"2")), {dboDiv, dboMultiply}), u"6"});
  // 100 MOD 7 is 2 and 2 MOD 3 is 2; from the right, 7 MOD 3 is 1 and 100 MOD 1 would give 0.
  cases.push_back({"100 MOD 7 MOD 3", product(list(num(u"100"), num(u"7"), num(u"3")), {dboMod, dboMod}), u"2"});
  // The fractional factor must not reach back into the DIV: 3 * 2.5 is 7.5, while a true division
  // first would give 8.75.
  cases.push_back({"7 DIV 2 * 2.5", product(list(num(u"7"), num(u"2"), num(u"2.5")), {dboDiv, dboMultiply}), u"7.5"});
  cases.push_back({"10 - 3 - 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboMinus, dboMinus}), u"5"});
  // A plus after a minus must not be pulled into the subtraction: 7 + 2 is 9, whereas 10 - (3 + 2)
  // would be 5.
  cases.push_back({"10 - 3 + 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboMinus, dboPlus}), u"9"});
  cases.push_back({"10 + 3 - 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboPlus, dboMinus}), u"11"});
  // The order decides whether the 1 survives. Neighbouring doubles near 1e20 lie 16384 apart, so
  // adding 1 to 1e20 first would lose it, while 1e20 - 1e20 is exactly 0 and leaves 1.
  cases.push_back({"1e20 - 1e20 + 1", chain(list(num(u"1e20"), num(u"1e20"), num(u"1")), {dboMinus, dboPlus}), u"1"});
  cases.push_back({"1 - 2 - 3 - 4", chain(list(num(u"1"), num(u"2"), num(u"3"), num(u"4")), {dboMinus, dboMinus, dboMinus}),
                   u"-8"});
  // Precedence comes from the nesting, not from the operators: the sum sits in a paren factor, the
  // product is one term of the outer chain. With N = 1 this is 1 - (1 + 3) * 2 = -7.
  cases.push_back({"N - (N + 3) * 2", chain(list(col(u"N"), product(list(paren(chain(list(col(u"N"), num(u"3")), {dboPlus})),
                                                                         num(u"2")),
                                                                    {dboMultiply})),
                                            {dboMinus}),
                   u"-7"});
  // The sign belongs to N alone, so the result is -1 + 5 = 4 and not -(1 + 5) = -6.
  cases.push_back({"-N + 5", chain(list(neg(col(u"N")), num(u"5")), {dboPlus}), u"4"});
  for (auto& c : cases) EXPECT_EQ(u8(value(*c.e)), u8(c.value)) << c.text;
}

TEST_F(ExpressionTest, ArithmeticErrorsCarryTheirCodes) {
  // BIG holds the largest signed 64-bit integer, so adding 1 leaves the range. Integer overflow
  // has its own code, different from the floating-point one below.
  add({{u"N", u"1"}, {u"BIG", u"9223372036854775807"}});
  first();
  std::string msg;
  EXPECT_EQ(engineError([&] { value(chain(list(col(u"BIG"), num(u"1")), {dboPlus})); }), engine::errValueExceedsRange);
  // 1e309 is beyond the largest double, about 1.8e308, and must raise an error instead of yielding
  // infinity.
  EXPECT_EQ(engineError([&] { value(product(list(num(u"1e308"), num(u"10")), {dboMultiply})); }, &msg),
            engine::errValueOutOfRange);
  EXPECT_NE(msg.find("1e308*10"), std::string::npos) << msg;
  EXPECT_EQ(engineError([&] { value(product(list(num(u"1"), num(u"0")), {dboDivide})); }), engine::errDivisionByZero);
  // A parameter that never got a value.
  auto p = param(u"p", &variables_);
  auto e = chain(list(std::move(p), num(u"1")), {dboPlus});
  // The variable is in the list with a type but no value, so the name and type can be resolved and
  // the error left to report is the missing value.
  variables_.AddVariable(std::make_unique<TVuvSqlVariable>(u"p", TVuvDataType::GetRezivUZDataType(ctInteger)));
  EXPECT_EQ(engineError([&] { value(*e); }), engine::errNoValue);
}

// ---- Truth tables ----------------------------------------------------------------------------

TEST_F(ExpressionTest, NullsMakeComparisonsUnknownAndNotKeepsThem) {
  add({{u"N", u"1"}});  // X and Y null
  first();
  EXPECT_EQ(truth(cmp(col(u"X"), tcoEqual, num(u"1"))), tvUnknown);
  // The last argument negates the comparison; NOT of unknown stays unknown, so a null row passes
  // neither form.
  EXPECT_EQ(truth(cmp(col(u"X"), tcoEqual, num(u"1"), true)), tvUnknown);
  EXPECT_EQ(truth(cmp(col(u"X"), tcoLess, num(u"1"))), tvUnknown);
  EXPECT_EQ(truth(isNull(col(u"X"))), tvTrue);
  EXPECT_EQ(truth(isNull(col(u"N"))), tvFalse);
  // A null test always has a definite answer: negated on a null column it is false, not unknown.
  EXPECT_EQ(truth(isNull(col(u"X"), true)), tvFalse);
}

}  // namespace

namespace {

// ---- Literal conversion ------------------------------------------------------------------------

// The text of a converted literal of column type Code (or the engine error's code and message).
std::string literal(const String& Text, std::int16_t Code, bool Local, const TVuvDataType* Type = nullptr) {
  TVuvDataValue v;
  // The value is initialised before the conversion, because DoneValue may run on it even if the
  // conversion throws.
  TVuvDataType::InitValue(v);
  // With no type given, the conversion has to set t from Code, since the lines after the try block
  // use it unconditionally.
  const TVuvDataType* t = Type;
  try {
    TextToLiteralValue(Text, Code, Local, t, v);
  } catch (const EVuvEngine& E) {
    // The failure may come before a type was found; then t is still null and there is no type to
    // release the value with.
    if (t != nullptr) t->DoneValue(v);
    return std::to_string(E.Code()) + " " + rtl::toUtf8(E.Message());
  }
  String s;
  if (t->IsNull(v)) s = u"<null>";
  else t->ConvertToString(v, s);
  // Released only after its text was copied into s.
  t->DoneValue(v);
  return rtl::toUtf8(s);
}

TEST(LiteralConversion, EachColumnTypeReadsItsTextOrRaisesItsError) {
  // The numbers 1 and 2 are the members' ordinals, which the enum cases below use as texts too.
  const TVuvEnumType* colours = TVuvDataType::GetEnumType(false, false, {{u"Piros", 1}, {u"Zold", 2}}, 6);
  struct Case {
    const char16_t* text;
    std::int16_t code;
    bool local;
    // Only the enum cases need a type, as their code alone does not tell the member names.
    const TVuvDataType* type;
    const char* expected;
  };
  // An expected text starting with a code is an error as written by literal(). The separator
  // decides how a date is read: 2/1/2003 is month first and 1.2.2003 day first, so both are 1
  // February. A decimal comma passes only with local formats. For an enum, "2" is looked up as an
  // ordinal and gives Zold, while 7 belongs to no member.
  const Case cases[] = {
      {u"1.5", ctFloat, false, nullptr, "1.5"},
      {u"1,5", ctFloat, false, nullptr, "46 \"1,5\" is not a valid number"},
      {u"1,5", ctFloat, true, nullptr, "1.5"},
      {u"-2.5e3", ctFloat, false, nullptr, "-2500"},
      {u"yes", ctBoolean, false, nullptr, "44 Type mismatch: \"yes\"->Boolean"},
      {u"ja", ctBoolean, false, nullptr, "True"},
      {u"TRUE", ctBoolean, false, nullptr, "True"},
      {u"Nein", ctBoolean, false, nullptr, "False"},
      {u"2/1/2003", ctDate, false, nullptr, "01.02.2003"},
      {u"1.2.2003", ctDate, false, nullptr, "01.02.2003"},
      {u"2003-02-01", ctDate, false, nullptr, "01.02.2003"},
      {u"31.2.2014", ctDate, false, nullptr, "137 \"31.2.2014\" is not a valid date"},
      {u"2014.03.31.", ctDate, true, nullptr, "31.03.2014"},
      {u"25:00", ctTime, false, nullptr, "140 \"25:00\" is not a valid time"},
      {u"13:45:10", ctTime, false, nullptr, "13:45:10.000"},
      {u"x", ctTimeStamp, false, nullptr, "158 \"x\" is not a valid timestamp"},
      {u"12345678901", ctBigInt, false, nullptr, "12345678901"},
      {u"12a", ctInteger, false, nullptr, "46 \"12a\" is not a valid number"},
      {u"2", ctEnum, false, colours, "Zold"},
      {u"7", ctEnum, false, colours, "50 Unknown identifier \"7\""},
      {u"Piros", ctEnum, false, colours, "Piros"},
      {u"Kek", ctEnum, false, colours, "50 Unknown identifier \"Kek\""},
      {u"{12345678-1234-1234-1234-123456789ABC}", ctGuid, false, nullptr, "{12345678-1234-1234-1234-123456789ABC}"},
      {u"{xyz}", ctGuid, false, nullptr, "46 \"{xyz}\" is not a valid number"},
      {u"It's", ctString, false, nullptr, "It's"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(literal(c.text, c.code, c.local, c.type), c.expected) << u8(c.text) << " as " << c.code;
}

// ---- Preparation ---------------------------------------------------------------------------------

TEST_F(ExpressionTest, PreparationRefusesWhatCannotBeBound) {
  add({{u"N", u"1"}});
  std::string msg;
  EXPECT_EQ(engineError([&] { value(col(u"Nincs")); }, &msg), engine::errUnknownIdentifier);
  EXPECT_EQ(msg, "Unknown identifier \"Nincs\"");
  // A parameter without a variable list.
  EXPECT_EQ(engineError([&] { value(TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateParameter(u"p"))); }, &msg),
            engine::errUnknownIdentifier);
  EXPECT_EQ(msg, "Unknown identifier \"p\"");
  // Two parameters type nothing.
  EXPECT_EQ(engineError([&] { truth(cmp(param(u"p", &variables_), tcoEqual, param(u"q", &variables_))); }, &msg),
            engine::errUnknownColumnType);
  EXPECT_EQ(msg, "Type of column, parameter or variable \":p\" is not known");
  // LIKE needs text on both sides.
  EXPECT_EQ(engineError([&] { truth(cmp(col(u"N"), tcoLike, str(u"1%"))); }, &msg), engine::errTypeMismatch);
  // The message names the type found first and the type wanted second.
  EXPECT_EQ(msg, "Type mismatch: Integer-> String");
  // The NULL literal is no comparison operand (IS NULL is the test).
  EXPECT_EQ(engineError([&] { truth(cmp(col(u"X"), tcoEqual, null())); }), engine::errTypeMismatch);
  // A NULL inside an IN list is refused as well, although a valid number stands beside it.
  EXPECT_EQ(engineError([&] { truth(in(col(u"X"), list(null(), num(u"1")))); }), engine::errTypeMismatch);
  // Types that do not compare.
  EXPECT_EQ(engineError([&] { truth(cmp(col(u"N"), tcoEqual, col(u"DAT"))); }), engine::errTypeMismatch);
  // An unknown column fails at preparation, before any record is read.
  auto c = cond(cmp(col(u"Nincs"), tcoEqual, num(u"1")));
  EXPECT_EQ(engineError([&] { c->Prepare(context_.get(), 0); }), engine::errUnknownIdentifier);
}

TEST_F(ExpressionTest, BareSidesTakeTheTypeOfTheOtherSide) {
  add({{u"N", u"1"}, {u"OK", u"True"}, {u"DAT", u"06.05.2024"}, {u"NEV", u"Alma"}});
  add({{u"N", u"2"}, {u"OK", u"False"}, {u"DAT", u"07.05.2024"}, {u"NEV", u"Abc"}});
  // Row 3 has neither OK nor DAT. Comparisons with these columns are unknown for it, which is why
  // OK <> 'true' selects row 2 alone.
  add({{u"N", u"3"}, {u"NEV", u"Ab"}});
  using V = std::vector<std::int64_t>;
  // The braces make V{2} a list holding the number 2, not a list of two zeros. N counts the rows
  // in the order they were added.
  EXPECT_EQ(selected(cmp(col(u"N"), tcoEqual, str(u"2"))), V{2});
  // The literal may stand on the left too; it then takes the type of the right side, and 2 < N
  // holds for row 3 only.
  EXPECT_EQ(selected(cmp(str(u"2"), tcoLess, col(u"N"))), V{3});
  EXPECT_EQ(selected(cmp(col(u"OK"), tcoUnequal, str(u"true"))), V{2});
  EXPECT_EQ(selected(cmp(col(u"OK"), tcoEqual, str(u"Ja"))), V{1});
  EXPECT_EQ(selected(cmp(col(u"DAT"), tcoEqual, str(u"6.5.2024"))), V{1});
  EXPECT_EQ(selected(cmp(col(u"DAT"), tcoEqual, str(u"2024-05-07"))), V{2});
  // The local short date only with local formats.
  EXPECT_EQ(selected(cmp(col(u"DAT"), tcoEqual, str(u"2024.05.06.")), PrepareOptionSet(tpoLocalFormats)), V{1});
  std::string msg;
  // The text accepted above with local formats is an error without them, not merely a comparison
  // that finds nothing.
  EXPECT_EQ(engineError([&] { selected(cmp(col(u"DAT"), tcoEqual, str(u"2024.05.06."))); }, &msg), engine::errInvalidDate);
  EXPECT_EQ(engineError([&] { selected(cmp(col(u"OK"), tcoEqual, str(u"yes"))); }, &msg), engine::errTypeMismatch);
  EXPECT_EQ(msg, "Type mismatch: \"yes\"->Boolean");
  // A parameter takes the column's type.
  auto p = cond(cmp(col(u"N"), tcoGreaterOrEqual, param(u"p", &variables_)));
  // No variable p was added by this test. After Prepare the list must hold it with the type of N,
  // although no record has been read.
  p->Prepare(context_.get(), 0);
  TVuvSqlVariable* v = variables_.FindVariable(u"p");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->FDataType, nullptr);
  EXPECT_EQ(v->FDataType->ColumnType(), ctInteger);
}

TEST_F(ExpressionTest, UnquotedNumbersKeepTheirOwnTypeWhereTheColumnsCannotHoldThem) {
  add({{u"N", u"1"}, {u"S", u"1"}});
  add({{u"N", u"2"}, {u"S", u"2"}});
  // 32000 is the largest S here, so S < 70000 below has to take all three rows.
  add({{u"N", u"3"}, {u"S", u"32000"}});
  using V = std::vector<std::int64_t>;
  // The number must not be converted to the column's integer type: rounded to 2, it would lose row
  // 2. The extra parentheses keep the comma in V{2, 3} from splitting the macro's arguments.
  EXPECT_EQ(selected(cmp(col(u"N"), tcoGreater, num(u"1.5"))), (V{2, 3}));
  // An unquoted number too large for the column is no error: equality finds nothing and less-than
  // finds all rows.
  EXPECT_EQ(selected(cmp(col(u"S"), tcoEqual, num(u"70000"))), V{});
  EXPECT_EQ(selected(cmp(col(u"S"), tcoLess, num(u"70000"))), (V{1, 2, 3}));
  // One fractional item must not be cut to fit the column; as 2 it would bring in row 2.
  EXPECT_EQ(selected(in(col(u"N"), list(num(u"1"), num(u"2.5")))), V{1});
  EXPECT_EQ(selected(cmp(col(u"N"), tcoEqual, num(u"2"))), V{2});
}

TEST_F(ExpressionTest, JokersTurnAStarAtTheEndIntoAPrefixSearch) {
  add({{u"N", u"1"}, {u"NEV", u"Abc"}});
  add({{u"N", u"2"}, {u"NEV", u"Ab"}});
  // A stored star, to show that a star inside the search text is compared as an ordinary
  // character.
  add({{u"N", u"3"}, {u"NEV", u"A*b"}});
  add({{u"N", u"4"}, {u"NEV", u"Xy"}});
  add({{u"N", u"5"}});
  using V = std::vector<std::int64_t>;
  const TVuvPrepareOptions jokers = PrepareOptionSet(tpoUseJokers);
  EXPECT_EQ(selected(cmp(col(u"NEV"), tcoEqual, str(u"Ab*")), jokers), (V{1, 2}));
  // A lone star leaves an empty prefix, which fits each stored text but not the null in row 5.
  EXPECT_EQ(selected(cmp(col(u"NEV"), tcoEqual, str(u"*")), jokers), (V{1, 2, 3, 4}));
  // Read as a joker, the star in the middle would also find Ab in row 2.
  EXPECT_EQ(selected(cmp(col(u"NEV"), tcoEqual, str(u"A*b")), jokers), V{3});
  EXPECT_EQ(selected(cmp(col(u"NEV"), tcoEqual, str(u"Ab*"))), V{});  // without the option: the exact text
}

TEST_F(ExpressionTest, DataFunctionCallsGetDefaultsTypedParametersAndNullResults) {
  // Must come before call() is used, which looks functions up by name.
  RegisterDataFuncs();
  add({{u"N", u"255"}, {u"DAT", u"06.05.2024"}});
  first();
  // Builds a call as the factor of a new expression. The arguments are moved into the function, so
  // each call needs trees of its own.
  auto call = [](const char16_t* Name, std::vector<std::unique_ptr<TVuvExpression>> Args) {
    TVuvDataFunc* f = nullptr;
    EXPECT_TRUE(TVuvDataFunc::FindDataFunc(Name, f)) << u8(Name);
    auto fn = std::make_unique<TRezivUzFunction>(f);
    for (auto& a : Args) fn->AddArgument(std::move(a));
    return TVuvExpression::CreateFactor(TVuvSimpleFactor::CreateFunction(std::move(fn)));
  };
  auto year = call(u"Year", list(col(u"DAT")));
  EXPECT_EQ(u8(value(*year)), "2024");
  // The SQL text writes the function name in capitals and columns in brackets; the template text
  // keeps the name's case and writes columns as ${...}.
  EXPECT_EQ(u8(year->SqlText()), "YEAR([DAT])");
  EXPECT_EQ(u8(year->TplText()), "Year(${DAT})");
  // HexStr's digit count is appended as its default.
  auto hex = call(u"HexStr", list(col(u"N")));
  EXPECT_EQ(u8(value(*hex)), "FF");
  EXPECT_EQ(hex->Term()->Factor()->IsFunction(), true);
  // The cast relies on call() having made a simple factor. Evaluating hex above has prepared it,
  // so the count now includes the default: one argument given, two present.
  auto* fn = static_cast<TVuvSimpleFactor*>(hex->Term()->Factor())->SqlFunction();
  EXPECT_EQ(fn->ArgumentCount(), 2);
  // A parameter used only as an argument takes the parameter's type.
  auto hexp = call(u"HexStr", list(param(u"p", &variables_)));
  hexp->Prepare(context_.get(), 0);
  ASSERT_NE(variables_.FindVariable(u"p")->FDataType, nullptr);
  EXPECT_EQ(variables_.FindVariable(u"p")->FDataType->ColumnType(), ctBigInt);
  // A null argument gives null without calling the function.
  add({{u"N", u"7"}});
  {
    // The inner block holds the locks just for the move to the new last row, which has no DAT, and
    // gives them up before the next evaluation.
    ReadLocks locks(*catalog_);
    ASSERT_EQ(accessor()->Last(), 0);
  }
  auto y2 = call(u"Year", list(col(u"DAT")));
  EXPECT_EQ(u8(value(*y2)), "<null>");
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST_F(ExpressionTest, SqlTextsReadBackAsTheSameTree) {
  add({{u"N", u"1"}});
  // These texts are written without preparation, so a, b and c need not be columns of the table.
  EXPECT_EQ(u8(chain(list(col(u"a"), col(u"b"), col(u"c")), {dboMinus, dboMinus})->SqlText()), "[a] - [b] - [c]");
  EXPECT_EQ(u8(chain(list(col(u"a"), col(u"b"), col(u"c")), {dboMinus, dboPlus})->SqlText()), "[a] - [b] + [c]");
  EXPECT_EQ(u8(product(list(col(u"a"), col(u"b"), col(u"c")), {dboDivide, dboDivide})->SqlText()), "[a]/[b]/[c]");
  EXPECT_EQ(u8(product(list(col(u"a"), col(u"b")), {dboDiv})->SqlText()), "[a] DIV [b]");
  EXPECT_EQ(u8(neg(col(u"a"))->SqlText()), "-[a]");
  // A quote inside a text is doubled, so the literal ends where it should when the SQL is read
  // again.
  EXPECT_EQ(u8(str(u"It's")->SqlText()), "'It''s'");
  EXPECT_EQ(u8(null()->SqlText()), "NULL");
  EXPECT_EQ(u8(TVuvExpression::CreateLiteral(u"2024.05.06", ctDate)->SqlText()), "DATE'2024.05.06'");
  EXPECT_EQ(u8(param(u"p", &variables_)->SqlText()), ":p");

  struct Case {
    std::unique_ptr<TVuvSearchCondition> c;
    const char* sql;
  };
  std::vector<Case> cases;
  cases.push_back({cond(cmp(col(u"OK"), tcoEqual, str(u"Ja"))), "[OK] = 'Ja'"});
  // The last argument negates the list test, and the NOT is written in front of the whole
  // predicate.
  cases.push_back({cond(in(col(u"N"), list(num(u"1"), num(u"2")), true)), "NOT [N] IN (1, 2)"});
  cases.push_back({cond(TVuvBooleanFactor::CreateBetween(col(u"N"), num(u"1"), num(u"5"))), "[N] BETWEEN 1 AND 5"});
  cases.push_back({cond(isNull(col(u"N"))), "[N] IS NULL"});
  // The inner group must keep its parentheses: AND binds tighter than OR, so without them [Y] IS
  // NULL alone would satisfy the condition.
  cases.push_back({all(factors(cmp(col(u"N"), tcoGreater, num(u"1")), group(any(conds(cond(isNull(col(u"X"))),
                                                                                        cond(isNull(col(u"Y")))))))),
                   "[N] > 1 AND ([X] IS NULL OR [Y] IS NULL)"});
  auto like = cmp(col(u"NEV"), tcoLike, str(u"a!%%"));
  // With this escape character, !% stands for a percent sign and the second % stays a wildcard.
  // The text needs the ESCAPE clause to keep that meaning.
  like->SetLikeEscapeChar(u'!');
  cases.push_back({cond(std::move(like)), "[NEV] LIKE 'a!%%' ESCAPE '!'"});
  // Equality that also holds for two nulls is spelled out in plain SQL. The outer parentheses let
  // the OR stand beside an AND.
  cases.push_back({cond(cmp(col(u"X"), tcoEqualNull, col(u"Y"))), "([X] = [Y] OR [X] IS NULL AND [Y] IS NULL)"});
  for (auto& c : cases) {
    EXPECT_EQ(u8(c.c->SqlText()), c.sql);
    // Preparation retypes literals but keeps the text.
    c.c->Prepare(context_.get(), 0);
    // Comparing again after Prepare shows that 'Ja' is still written as entered, though it is now
    // compared as a Boolean.
    EXPECT_EQ(u8(c.c->SqlText()), c.sql);
  }
}

TEST_F(ExpressionTest, ProceduralTextsFollowTheLanguagesSyntax) {
  add({{u"N", u"1"}});
  struct Case {
    std::unique_ptr<TVuvSearchCondition> c;
    const char* easy;
  };
  std::vector<Case> cases;
  cases.push_back({cond(TVuvBooleanFactor::CreateBetween(col(u"N"), num(u"1"), num(u"5"))), "${N} VON 1 BIS 5"});
  cases.push_back({cond(in(col(u"N"), list(num(u"1"), num(u"2")))), "${N} in [1, 2]"});
  cases.push_back({cond(cmp(col(u"N"), tcoEqual, param(u"p", &variables_))), "NOT ${N}"});
  // Unequal with the negation set is the same as equal, so the text matches that of the case
  // above.
  cases.push_back({cond(cmp(col(u"N"), tcoUnequal, param(u"q", &variables_), true)), "NOT ${N}"});
  cases.push_back({cond(cmp(col(u"NEV"), tcoEqual, param(u"s", &variables_))), "${NEV} = "});
  // The wildcards change with the language: % becomes * and _ becomes ?.
  cases.push_back({cond(cmp(col(u"NEV"), tcoLike, str(u"a%b_"))), "${NEV} LIKE 'a*b?'"});
  cases.push_back({cond(isNull(col(u"N"))), "IsUndef(${N})"});
  cases.push_back({cond(isNull(col(u"N"), true)), "NOT IsUndef(${N})"});
  // Built as its own predicate, not as a negated IS NULL; its text has a blank before the
  // parenthesis, unlike the case above.
  cases.push_back({cond(TVuvBooleanFactor::CreatePredicate(col(u"N"), tcoIsNotNull, nullptr)), "NOT IsUndef (${N})"});
  // Texts stand in double quotes here, so the apostrophe is not doubled.
  cases.push_back({cond(cmp(col(u"NEV"), tcoEqual, str(u"It's"))), "${NEV} = \"It's\""});
  cases.push_back({cond(cmp(col(u"OK"), tcoUnequal, str(u"true"))), "${OK} <> True"});
  cases.push_back({cond(cmp(col(u"F"), tcoGreater, num(u"2.5"))), "${F} > 2.5"});
  cases.push_back({cond(cmp(col(u"DAT"), tcoEqual, str(u"6.5.2024"))), "${DAT} = 06.05.2024"});
  cases.push_back({cond(cmp(product(list(col(u"N"), num(u"2")), {dboMod}), tcoEqual, num(u"0"))), "${N} mod 2 = 0"});
  for (auto& c : cases) {
    // Prepare has to come first, because the expected texts show literals in the column's type:
    // 'true' as True without quotes, and 6.5.2024 as the date 06.05.2024.
    c.c->Prepare(context_.get(), 0);
    EXPECT_EQ(u8(c.c->EasyText()), c.easy);
  }
  auto greater = cond(cmp(col(u"N"), tcoGreater, param(u"p", &variables_)));
  greater->Prepare(context_.get(), 0);
  std::string msg;
  // For greater-than a parameter without a value cannot be written; the error comes from writing
  // the text, as Prepare has already succeeded.
  EXPECT_EQ(engineError([&] { (void)greater->EasyText(); }, &msg), engine::errTypeMismatch);
}

}  // namespace
