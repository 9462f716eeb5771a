// The scanner information form over SANE's test device: the listing's lines in their forms.

#include <QImage>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "tests/app/documents/ScanFixture.h"

using namespace scantests;

namespace {

const bool kPlatform = chooseSaneConfig();

class ScannerInfoTest : public ScanFormsTest {
 protected:
  std::vector<String> lines() {
    std::vector<String> out;
    for (int i = 0; i < form32->ListBox1->Items().Count(); ++i) out.push_back(form32->ListBox1->Items()[i]);
    return out;
  }
  // The index of the line that starts with Prefix, or -1.
  static int find(const std::vector<String>& Lines, const String& Prefix) {
    for (size_t i = 0; i < Lines.size(); ++i)
      if (Lines[i].compare(0, Prefix.size(), Prefix) == 0) return static_cast<int>(i);
    return -1;
  }
};

}  // namespace

TEST(ScannerInfoNames, NamesOfValuesAndCapabilities) {
  EXPECT_EQ(UnitName(0), u"inches");
  EXPECT_EQ(UnitName(5), u"pixels");
  EXPECT_EQ(UnitName(6), u"Not supported value");
  EXPECT_EQ(PixelTypeName(3), u"PALETTE");
  EXPECT_EQ(PixelTypeName(9), u"LAB");
  EXPECT_EQ(PixelTypeName(-1), u"Not supported value");
  EXPECT_EQ(PageSizeName(0), u"None");
  EXPECT_EQ(PageSizeName(1), u"A4LETTER");
  EXPECT_EQ(PageSizeName(16), u"C6");
  EXPECT_EQ(PageSizeName(8), u"Other");
  EXPECT_EQ(PageSizeName(17), u"Other");
  EXPECT_EQ(CapabilityText(4101), u"CAP_SUPPORTEDCAPS");
  EXPECT_EQ(CapabilityText(4610), u"ACAP_XFERMECH");
  // A vendor's own code has no name: its decimal number stands there.
  EXPECT_EQ(CapabilityText(0x8001), u"32769");
  EXPECT_EQ(CapabilityText(4111 + 0x40), u"4175");
}

TEST_F(ScannerInfoTest, TheTestDeviceIsListed) {
  f().FormShow(&f());
  f().ComboBox1->SetItemIndex(0);
  f().Twain1->setSourceIndex(0);
  form32->FormActivate(form32.get());
  EXPECT_TRUE(messages().empty());
  const std::vector<String> l = lines();
  ASSERT_GT(l.size(), 12u);
  const String rule = u"==============================================";
  EXPECT_EQ(rule.size(), 46u);
  EXPECT_EQ(l[0], rule);
  EXPECT_EQ(l[1], u"");
  EXPECT_EQ(l[2], u"Device name: Noname frontend-tester (test:0)");
  EXPECT_EQ(l[3], u"");
  EXPECT_EQ(l[4], u"Current unit of measure: inches");
  EXPECT_EQ(l[5], u"Supported units of measure: inches centimeters picas points twips pixels ");
  EXPECT_EQ(l[6], u"");
  EXPECT_EQ(l[7], u"Current pixel type: GRAY");
  EXPECT_EQ(l[8], u"Supported pixel types: BW GRAY RGB ");
  EXPECT_EQ(l[9], u"");
  EXPECT_EQ(l[10].substr(0, 20), u"Current resolution: ");
  EXPECT_EQ(l[10].substr(l[10].size() - 4), u" dpi");
  EXPECT_EQ(l[11].substr(0, 25), u"Supported resolutions: 1 ");
  EXPECT_EQ(l[11].substr(l[11].size() - 9), u"1200  dpi");
  EXPECT_EQ(l[12], u"");
  EXPECT_EQ(l[13].substr(0, 19), u"Current page size: ");
  EXPECT_EQ(l[14].substr(0, 27), u"Supported page sizes: None ");
  EXPECT_EQ(l[15], u"");
  EXPECT_EQ(l[16], rule);
  EXPECT_EQ(l[17], u"");

  // The resolution as a single value and as a range: two lines and one blank line.
  const int x = find(l, u"ICAP_XRESOLUTION ");
  ASSERT_GE(x, 0);
  // The current resolution as the listing wrote it, with the decimal comma.
  const String res = l[10].substr(20, l[10].size() - 24);
  EXPECT_EQ(res, FloatToStr(StrToFloat(res)));
  EXPECT_EQ(l[x], u"ICAP_XRESOLUTION     O     " + res + u"     \"\"");
  EXPECT_EQ(l[x + 1].substr(0, 27), u"ICAP_XRESOLUTION     R     ");
  EXPECT_EQ(l[x + 1], u"ICAP_XRESOLUTION     R     " + res + u"     " + res + u"     1     1200     1");
  EXPECT_EQ(l[x + 2], u"");
  // An enumeration: value, count and the items each followed by a blank.
  const int p = find(l, u"ICAP_PIXELTYPE     E");
  ASSERT_GE(p, 0);
  EXPECT_EQ(l[p], u"ICAP_PIXELTYPE     E     1     3     0 1 2 ");
  // The capabilities' blocks follow the supported capabilities' order, each closed by a blank.
  EXPECT_LT(find(l, u"ICAP_PIXELTYPE "), find(l, u"ICAP_XRESOLUTION "));
  EXPECT_EQ(l.back(), u"");
  EXPECT_FALSE(f().Twain1->isSourceOpen());

  form32->Show();
  const String shot = utf16((testsupport::workDir() / "scanner_info.png").string());
  EXPECT_TRUE(ui::saveScreenshot(*form32, shot));
  EXPECT_FALSE(QImage(ui::toQ(shot)).isNull());
  form32->Hide();
}

TEST_F(ScannerInfoTest, ASourceThatCannotOpenLeavesTheListEmpty) {
  f().FormShow(&f());
  f().Twain1->setSourceIndex(3);
  form32->ListBox1->Items().Add(u"old line");
  form32->FormActivate(form32.get());
  EXPECT_EQ(messages(), std::vector<String>{u"Error to open Data Source!"});
  EXPECT_EQ(form32->ListBox1->Items().Count(), 0);
}

TEST_F(ScannerInfoTest, TheScanningFormsButtonShowsItModallyAndBezarCloses) {
  f().FormShow(&f());
  f().ComboBox1->SetItemIndex(0);
  f().Twain1->setSourceIndex(0);
  int listed = -1;
  dialogs->onModal(u"Form32", [&](TForm& form) {
    auto& info = static_cast<TForm32&>(form);
    info.FormActivate(&info);
    listed = info.ListBox1->Items().Count();
    info.Button1->Click();
  });
  f().Button8->Click();
  EXPECT_GT(listed, 18);
  EXPECT_EQ(dialogs->pending(), 0u);
  EXPECT_FALSE(form32->Showing());
}
