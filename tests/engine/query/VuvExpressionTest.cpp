#include "engine/query/VuvExpression.h"

#include <gtest/gtest.h>

#include "tests/engine/query/ExpressionFixture.h"

using namespace exprtest;

namespace {

class ExpressionTest : public ExprFixture {};

// ---- Arithmetic -----------------------------------------------------------------------------

TEST_F(ExpressionTest, ChainsEvaluateFromLeftToRightInTheStoredShape) {
  add({{u"N", u"1"}});
  first();
  struct Case {
    const char* text;
    std::unique_ptr<TVuvExpression> e;
    const char16_t* value;
  };
  std::vector<Case> cases;
  cases.push_back({"8 / 4 / 2", product(list(num(u"8"), num(u"4"), num(u"2")), {dboDivide, dboDivide}), u"1"});
  cases.push_back({"7 DIV 2 * 2", product(list(num(u"7"), num(u"2"), num(u"2")), {dboDiv, dboMultiply}), u"6"});
  cases.push_back({"100 MOD 7 MOD 3", product(list(num(u"100"), num(u"7"), num(u"3")), {dboMod, dboMod}), u"2"});
  cases.push_back({"7 DIV 2 * 2.5", product(list(num(u"7"), num(u"2"), num(u"2.5")), {dboDiv, dboMultiply}), u"7.5"});
  cases.push_back({"10 - 3 - 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboMinus, dboMinus}), u"5"});
  cases.push_back({"10 - 3 + 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboMinus, dboPlus}), u"9"});
  cases.push_back({"10 + 3 - 2", chain(list(num(u"10"), num(u"3"), num(u"2")), {dboPlus, dboMinus}), u"11"});
  cases.push_back({"1e20 - 1e20 + 1", chain(list(num(u"1e20"), num(u"1e20"), num(u"1")), {dboMinus, dboPlus}), u"1"});
  cases.push_back({"1 - 2 - 3 - 4", chain(list(num(u"1"), num(u"2"), num(u"3"), num(u"4")), {dboMinus, dboMinus, dboMinus}),
                   u"-8"});
  cases.push_back({"N - (N + 3) * 2", chain(list(col(u"N"), product(list(paren(chain(list(col(u"N"), num(u"3")), {dboPlus})),
                                                                         num(u"2")),
                                                                    {dboMultiply})),
                                            {dboMinus}),
                   u"-7"});
  cases.push_back({"-N + 5", chain(list(neg(col(u"N")), num(u"5")), {dboPlus}), u"4"});
  for (auto& c : cases) EXPECT_EQ(u8(value(*c.e)), u8(c.value)) << c.text;
}

TEST_F(ExpressionTest, ArithmeticErrorsCarryTheirCodes) {
  add({{u"N", u"1"}, {u"BIG", u"9223372036854775807"}});
  first();
  std::string msg;
  EXPECT_EQ(engineError([&] { value(chain(list(col(u"BIG"), num(u"1")), {dboPlus})); }), engine::errValueExceedsRange);
  EXPECT_EQ(engineError([&] { value(product(list(num(u"1e308"), num(u"10")), {dboMultiply})); }, &msg),
            engine::errValueOutOfRange);
  EXPECT_NE(msg.find("1e308*10"), std::string::npos) << msg;
  EXPECT_EQ(engineError([&] { value(product(list(num(u"1"), num(u"0")), {dboDivide})); }), engine::errDivisionByZero);
  // A parameter that never got a value.
  auto p = param(u"p", &variables_);
  auto e = chain(list(std::move(p), num(u"1")), {dboPlus});
  variables_.AddVariable(std::make_unique<TVuvSqlVariable>(u"p", TVuvDataType::GetRezivUZDataType(ctInteger)));
  EXPECT_EQ(engineError([&] { value(*e); }), engine::errNoValue);
}

// ---- Truth tables ----------------------------------------------------------------------------

TEST_F(ExpressionTest, NullsMakeComparisonsUnknownAndNotKeepsThem) {
  add({{u"N", u"1"}});  // X and Y null
  first();
  EXPECT_EQ(truth(cmp(col(u"X"), tcoEqual, num(u"1"))), tvUnknown);
  EXPECT_EQ(truth(cmp(col(u"X"), tcoEqual, num(u"1"), true)), tvUnknown);
  EXPECT_EQ(truth(cmp(col(u"X"), tcoLess, num(u"1"))), tvUnknown);
  EXPECT_EQ(truth(isNull(col(u"X"))), tvTrue);
  EXPECT_EQ(truth(isNull(col(u"N"))), tvFalse);
  EXPECT_EQ(truth(isNull(col(u"X"), true)), tvFalse);
}

}  // namespace
