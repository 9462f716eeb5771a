/*
 * Checks how engine error numbers become texts and exceptions. A number selects a template from
 * the message table, the arguments fill its placeholders, and the exception carries both the
 * number and the finished text. The raising helpers sit on top of this: they take result codes in
 * which a negative value stands for an error number and turn those into exceptions. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "engine/storage/VuvErrors.h"

namespace {

struct MessageCase {
  int16_t code;
  FormatArgs args;
  const char16_t* message;
};

TEST(VuvErrors, MessagesByNumberWithTheirArguments) {
  // Surplus arguments do no harm: 19 gets an empty string and still reads "Record not found".
  // Missing ones leave the template as it is, so 7 keeps its %s.
  const MessageCase cases[] = {
      {1, {u"C:\\data\\t.tdbt"}, u"Cannot open file \"C:\\data\\t.tdbt\""},
      {189, {0, 1, 255}, u"String type has a length of 0, which is outside the allowed range of 1 to 255"},
      // a template that cannot take its arguments stays unformatted
      {189, {u"x"}, u"String type has a length of %d, which is outside the allowed range of %d to %d"},
      {7, {}, u"The search-condition is invalid: %s"},
      {19, {u""}, u"Record not found"},
      {56, {u")", u"end"}, u"\")\" expected but \"end\" found"},
      {81, {u"300", u"SMALLINT", u"-32768", u"32767"},
       u"Value 300 of type SMALLINT exceeds the allowed range from -32768 to 32767"},
      {94, {}, u"Cannot open more than 255 tables per session"},
      {135, {u"as given"}, u"as given"},
      {176, {u"sysX"},
       u"\"sysX\" is not a valid index name. Index names must be valid ZuzudEV identifiers and must not start with "
       u"\"sys\" or \"tmpIdx\""},
      {190, {}, u"Ungültige Relationstabelle"},
      {15, {u"unused"}, u""},   // a number without a text
      {0, {}, u""},             // outside the table
      {191, {}, u""},
      {-5, {}, u""},
  };
  for (const auto& c : cases) {
    EVuvEngine e(c.code, c.args);
    // The number survives even when no text belongs to it: -5 stays -5 beside an empty message.
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), c.message) << "error " << c.code;
  }
}

TEST(VuvErrors, TheTableHoldsEveryListedNumber) {
  int filled = 0;
  for (int16_t n = 1; n <= kEngineMessageCount; ++n) filled += EngineMessage(n).empty() ? 0 : 1;
  EXPECT_EQ(filled, 176);
  // These 14 gaps and the 176 filled numbers add up to 190, so giving a gap a text changes both
  // expectations.
  for (int16_t n : {15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 100, 131, 148, 163}) EXPECT_EQ(EngineMessage(n), u"");
  EXPECT_EQ(EngineMessage(20),
            u"Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct call, since "
            u"ExecMacro is not recommended. Read the online-help on ExecMacro)");
  // The table lookup returns the raw template with its placeholder; only formatting replaces it.
  EXPECT_EQ(EngineMessage(14), u"\"%s\" is not a data field");
}

TEST(VuvErrors, DescriptionConstructorAndFixedTexts) {
  EVuvEngine e(88, u"Partner");
  EXPECT_EQ(e.Message(), u"Table \"Partner\" not found");
  EXPECT_STREQ(e.what(), "Table \"Partner\" not found");
  EVuvEngine nonCritical(kNonCriticalError, {u"ignored"});
  EXPECT_EQ(nonCritical.Code(), 9999);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(nonCritical.Message().rfind(u"Non-critical internal ZuzudEV exception (", 0), 0u);
  EXPECT_EQ(nonCritical.Message().back(), u'.');
  // The text is taken as final, so its %s is not treated as a placeholder.
  EVuvEngine direct = EVuvEngine::CreateMsg(3, u"final %s text");
  EXPECT_EQ(direct.Code(), 3);
  EXPECT_EQ(direct.Message(), u"final %s text");
}

TEST(VuvErrors, CompilerErrorCarriesItsPosition) {
  try {
    // Character 8, counted from 1, is the "y" in the source line.
    throw EVuvCompilerError(50, u"Report1", u"  x := y;", 12, 8, {u"y"});
  } catch (const EVuvEngine& e) {
    auto* ce = dynamic_cast<const EVuvCompilerError*>(&e);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(e.Code(), 50);
    EXPECT_EQ(e.Message(), u"Unknown identifier \"y\"");
    EXPECT_EQ(ce->ErrorUnitName(), u"Report1");
    EXPECT_EQ(ce->ErrorLine(), u"  x := y;");
    EXPECT_EQ(ce->ErrorLineNo(), 12);
    EXPECT_EQ(ce->ErrorCharNo(), 8);
  }
}

TEST(VuvErrors, RaisingHelpers) {
  EXPECT_EQ(CheckErrorResult(5), 5);
  EXPECT_EQ(CheckErrorResult(0, {u"x"}), 0);
  try {
    CheckErrorResult(-94);
    // Reached only if nothing was thrown; without it a silent return would pass.
    ADD_FAILURE();
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Code(), 94);
    EXPECT_EQ(e.Message(), u"Cannot open more than 255 tables per session");
  }
  try {
    CheckErrorResult(-2, {u"/db/t.tdbt"});
    ADD_FAILURE();
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Message(), u"Error while reading from file \"/db/t.tdbt\"");
  }
  EXPECT_EQ(CheckNonCritical(3), 3);
  try {
    CheckNonCritical(-19);
    ADD_FAILURE();
  } catch (const EVuvEngine& e) {
    // The original number 19 is replaced by the general one.
    EXPECT_EQ(e.Code(), kNonCriticalError);
  }
  try {
    RaiseEngineError(37, u"x.tdbt");
  } catch (const EVuvEngine& e) {
    EXPECT_EQ(e.Message(), u"File not found or access denied: \"x.tdbt\"");
  }
  // Results that are not negative become 0, while negative ones keep their sign and nothing is
  // thrown.
  EXPECT_EQ(ErrorCodeOf(7), 0);
  EXPECT_EQ(ErrorCodeOf(-7), -7);
  EXPECT_EQ(ErrorCodeOf(0), 0);
}

TEST(VuvErrors, FormatEngineMessageTellsAFailure) {
  String m;
  EXPECT_TRUE(FormatEngineMessage(43, {u"7"}, m));
  EXPECT_EQ(m, u"The value is outside the allowed range: \"7\"");
  // An integer does not fit %s: the call returns false and the output receives the unformatted
  // template, replacing the earlier text.
  EXPECT_FALSE(FormatEngineMessage(43, {7}, m));
  EXPECT_EQ(m, u"The value is outside the allowed range: \"%s\"");
}

}  // namespace
