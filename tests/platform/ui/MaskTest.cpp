// Masked edits with the masks the program uses: the untouched text, typing, and the
// text read back with its blanks and literals.

#include <gtest/gtest.h>

#include "platform/ui/Forms.h"
#include "platform/ui/Mask.h"
#include "platform/ui/UiInput.h"

namespace {

struct MaskCase {
  const char16_t* Mask;
  const char16_t* Untouched;
  const char16_t* Typed;
  const char16_t* AfterTyping;
  int Length;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override { Application->Initialize(); }
};

TEST_P(MaskTest, UntouchedTypedAndReadBack) {
  const MaskCase& c = GetParam();
  TForm form(nullptr, u"F");
  TMaskEdit* e = form.Add<TMaskEdit>(u"MaskEdit1");
  e->SetEditMask(c.Mask);
  EXPECT_EQ(e->Text(), String(c.Untouched));
  EXPECT_EQ(ui::parseEditMask(c.Mask).Length(), c.Length);
  ui::typeText(*e, c.Typed);
  EXPECT_EQ(e->Text(), String(c.AfterTyping));
  e->SetText(String());
  EXPECT_EQ(e->Text(), String(c.Untouched));
}

INSTANTIATE_TEST_SUITE_P(
    ProgramMasks, MaskTest,
    ::testing::Values(MaskCase{u"9999.99.99;1; ", u"    .  .  ", u"20140401", u"2014.04.01", 10},
                      MaskCase{u"9999.99.99;1; ", u"    .  .  ", u"2014", u"2014.  .  ", 10},
                      MaskCase{u"9999.99.99;1; ", u"    .  .  ", u"2014040", u"2014.04.0 ", 10},
                      // Digits only: letters are refused and leave the place blank.
                      MaskCase{u"9999.99.99;1; ", u"    .  .  ", u"20x14", u"2014.  .  ", 10},
                      MaskCase{u"99:99;1; ", u"  :  ", u"0930", u"09:30", 5},
                      MaskCase{u"99:99;1; ", u"  :  ", u"9", u"9 :  ", 5},
                      MaskCase{u"999;1; ", u"   ", u"12", u"12 ", 3},
                      MaskCase{u"999,9;1; ", u"   , ", u"0125", u"012,5", 5},
                      // The category masks: date places take a sign too; sizes nine digits.
                      MaskCase{u"####.##.##;1; ", u"    .  .  ", u"-2014", u"-201.4 .  ", 10},
                      MaskCase{u"999999999;1; ", u"         ", u"1024", u"1024     ", 9},
                      // Literals left out of the text, another blank character.
                      MaskCase{u"99:99;0;_", u"____", u"123", u"123_", 5}));

TEST(MaskParse, LiteralsBlankAndSaveFlag) {
  ui::EditMask m = ui::parseEditMask(u"9999.99.99;1; ");
  EXPECT_TRUE(m.SaveLiterals);
  EXPECT_EQ(m.Blank, u' ');
  EXPECT_EQ(m.Literal, (std::vector<bool>{false, false, false, false, true, false, false, true, false, false}));
  // Qt's notation: an optional digit is "0"; the dot is a plain literal.
  EXPECT_EQ(m.QtMask, QStringLiteral("0000.00.00; "));
  ui::EditMask r = ui::parseEditMask(u"00\\A/LL;0;_");
  EXPECT_FALSE(r.SaveLiterals);
  EXPECT_EQ(r.Blank, u'_');
  EXPECT_EQ(r.QtMask, QStringLiteral("99\\A.AA;_"));
  EXPECT_EQ(ui::parseEditMask(u"").Length(), 0);
}

TEST(MaskEditText, DateTextTrimsToDotsWhenEmpty) {
  Application->Initialize();
  TForm form(nullptr, u"F");
  TMaskEdit* e = form.Add<TMaskEdit>(u"MaskEdit5");
  e->SetEditMask(u"9999.99.99;1; ");
  e->SetText(u"2014.04.01");
  EXPECT_EQ(e->Text(), u"2014.04.01");
  EXPECT_EQ(e->EditText(), u"2014.04.01");
  // A backspace blanks the last place and keeps the literals.
  ui::pressKey(*e, Qt::Key_End);
  ui::pressKey(*e, Qt::Key_Backspace);
  EXPECT_EQ(e->Text(), u"2014.04.0 ");
  e->SetText(u"");
  String t = e->Text();
  while (!t.empty() && t.front() == u' ') t.erase(t.begin());
  while (!t.empty() && t.back() == u' ') t.pop_back();
  EXPECT_EQ(t, u".  .");
}

}  // namespace
