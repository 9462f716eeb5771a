// The scanning form on SANE's test device: the settings' checks in their order, scanning from
// the glass and from the feeder, paging, rotating, cleaning and deleting pages, resetting.

#include <functional>
#include <set>

#include <QImage>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiInput.h"
#include "app/documents/ScanPictures.h"
#include "tests/app/documents/ScanFixture.h"

using namespace scantests;

namespace {

// Presses the scanning form's handlers directly against SANE's test device and reads the outcome
// back from the form, its page buffer in Twain1 and the recorded messages. The call here runs
// during static initialization, so the SANE configuration is chosen before a test starts. A
// typical test chooses the device, sets the fields, calls Button1Click and then compares the
// buffer's count with Label7 and v_imageNum. messages() hands over what was shown since its last
// call, so each check sees just its own step. The last test leaves the form out and takes pages to
// QImage and back.
const bool kPlatform = chooseSaneConfig();

class ScanFormTest : public ScanFormsTest {};

}  // namespace

TEST_F(ScanFormTest, ShowingTheFormListsTheSourcesAndTheCount) {
  EXPECT_EQ(f().Caption(), u"Dokumentum beolvasása szkennerről:");
  EXPECT_EQ(f().Edit1->Text(), u"100");
  EXPECT_EQ(f().Edit2->Text(), u"0");
  EXPECT_EQ(f().ComboBox4->Items().Count(), 52);
  EXPECT_EQ(f().ComboBox4->Items()[0], u"None ");
  EXPECT_EQ(f().ComboBox4->Items()[51], u"BUSINESSCARD");
  EXPECT_EQ(f().SaveDialog1->Filter, u"PDF files|*.pdf|JPEG files|*.jpg|BMP files|*.bmp|TIFF files|*.tif");
  EXPECT_EQ(f().SaveDialog1->DefaultExt, u"jpg");
  // The handler is called without showing a window. The captions and defaults above hold before it
  // runs, while the source list is filled by it.
  f().FormShow(&f());
  EXPECT_TRUE(f().AutoScroll());
  ASSERT_EQ(f().ComboBox1->Items().Count(), 1);
  EXPECT_EQ(f().ComboBox1->Items()[0], u"Noname frontend-tester (test:0)");
  EXPECT_EQ(f().ComboBox1->Items().Objects(0), 0);
  // The list chooses none: the user picks the source.
  EXPECT_EQ(f().ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(f().ComboBox1->Text(), u"");
  EXPECT_EQ(f().Label7->Text(), u"0");
  EXPECT_FALSE(f().Twain1->isSourceOpen());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ScanFormTest, TheChecksRunInTheirOrderAndStopBeforeAnyPage) {
  f().FormShow(&f());
  // Every setting starts wrong; each row mends one and the next check speaks.
  f().Edit1->SetText(u"");
  // A letter in a layout field is caught right after the resolution, long before the number itself
  // is parsed at the end of the chain.
  f().MaskEdit3->SetText(u"1a");
  f().ComboBox1->SetText(u"");
  f().ComboBox2->SetText(u"CMYK");
  f().ComboBox3->SetText(u"Buffered");
  f().ComboBox4->SetText(u"A11");
  f().ComboBox5->SetText(u"");
  // One step of the chain: apply changes a single setting, message is the refusal expected after
  // it, and mend names the step in a failure's trace.
  struct Row {
    const char* mend;
    std::function<void()> apply;
    const char16_t* message;
  };
  // The rows build on each other, so their order is the order of the checks. Row two replaces the
  // empty resolution with "12a" and gets the next refusal, row three sets 50 and moves on to the
  // layout characters. The values "gray", "memory" and "a6" also show that case and the list
  // entry's trailing blank do not matter.
  const std::vector<Row> rows = {
      {"nothing yet", [] {}, u"Nincs megadva DPI adat !!!"},
      {"resolution with a letter", [&] { f().Edit1->SetText(u"12a"); }, u"Hibás a DPI adat !!!"},
      {"resolution", [&] { f().Edit1->SetText(u"50"); }, u"Hibás Page size adat !!!"},
      {"layout characters", [&] { f().MaskEdit3->SetText(u""); }, u"Nincs kiválasztva TWAIN driver !!!"},
      {"source", [&] { f().ComboBox1->SetItemIndex(0); }, u"Hibás Color mód !!!"},
      {"colour", [&] { f().ComboBox2->SetText(u"gray"); }, u"Hibás Transzfer mód !!!"},
      {"transfer", [&] { f().ComboBox3->SetText(u"memory"); }, u"Hibás Page Size !!!"},
      {"page size", [&] { f().ComboBox4->SetText(u"a6"); }, u"Hibás Egység !!!"},
      // The layout fields are still blank: a lone comma is no number.
      {"unit", [&] { f().ComboBox5->SetText(u"Centimeters"); }, u"Hibás Page size adat !!!"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mend);
    r.apply();
    f().Button1Click(&f());
    const auto shown = messages();
    // Exactly one message per press shows that the first failing check ends the handler. Were the
    // later checks still run, the early rows would collect several.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], r.message);
    EXPECT_EQ(dialogs->messages().back().Caption, u"Figyelem:");
    EXPECT_EQ(f().Twain1->numImages(), 0);
  }
  // With the layout filled in the page comes.
  chooseArea(u"A6 ", u"000,0", u"000,0", u"010,5", u"014,8");
  // All settings are now valid, so the same handler that refused nine times scans one page.
  f().Button1Click(&f());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(f().Twain1->numImages(), 1);
}

TEST_F(ScanFormTest, LayoutNumbersReadTheMasksCommaWhateverTheLocale) {
  showAndChooseTheDevice();
  const char16_t saved = FormatSettings().DecimalSeparator;
  // With a point as the program's separator, "005,5" must still be read as 5.5, because the comma
  // belongs to the mask and not to the locale.
  FormatSettings().DecimalSeparator = u'.';
  chooseArea(u"None", u"001,0", u"002,0", u"005,5", u"007,5");
  f().ComboBox4->SetText(u"A6 ");
  f().Button1Click(&f());
  // Put back before the assertions, since a failing ASSERT leaves the test at once and the global
  // setting would carry over into later tests.
  FormatSettings().DecimalSeparator = saved;
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(f().Twain1->numImages(), 1);
  const scan::Image page = f().Twain1->GetImageAsHBitmap(0);
  // The area runs from 1.0 to 5.5 cm across and from 2.0 to 7.5 cm down, so 45 x 55 mm. At 50 dpi
  // that is 45 / 25.4 * 50 = 88.6 by 108.3 pixels; the tolerance absorbs the rounding to whole
  // pixels and device steps.
  EXPECT_NEAR(page.width(), 45 / 25.4 * 50, 1.5);
  EXPECT_NEAR(page.height(), 55 / 25.4 * 50, 1.5);
}

TEST_F(ScanFormTest, PageSizeNoneOrEmptySendsNeitherSizeNorUnitNorLayout) {
  showAndChooseTheDevice();
  // The three spellings cover the list's own entry, an empty field, and lower case with leading
  // blanks.
  for (const char16_t* none : {u"None ", u"", u"  none"}) {
    SCOPED_TRACE(utf8(none));
    f().ComboBox4->SetText(none);
    // An unknown unit and an empty layout field would each be refused with a real page size. No
    // message here shows that those checks are skipped along with the values.
    f().ComboBox5->SetText(u"furlongs");
    f().MaskEdit1->SetText(u"");
    f().MaskEdit3->SetText(u"009,9");
    f().Button1Click(&f());
    EXPECT_EQ(messages(), std::vector<String>{});
    EXPECT_EQ(f().Twain1->unitOfMeasure(), scan::unInches);
  }
  // Each press adds its page to the buffer, so three rounds leave three pages that can be compared
  // with one another.
  ASSERT_EQ(f().Twain1->numImages(), 3);
  // The device's own scan area (80 x 100 mm) each time: the layout fields did not reach it.
  const scan::Image first = f().Twain1->GetImageAsHBitmap(0);
  EXPECT_NEAR(first.width(), 80 / 25.4 * 50, 1.5);
  EXPECT_NEAR(first.height(), 100 / 25.4 * 50, 1.5);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(f().Twain1->GetImageAsHBitmap(i).width(), first.width());
    EXPECT_EQ(f().Twain1->GetImageAsHBitmap(i).height(), first.height());
  }
}

TEST_F(ScanFormTest, PageSizeEntriesStandForTheStandardsCodes) {
  const std::vector<std::pair<const char16_t*, int>> cases = {
      {u"None ", 0},           {u"A4LETTER, A4 ", 1}, {u"a4letter, a4", 1}, {u"B5LETTER, JISB5 ", 2},
      {u"B4, ISOB4 ", 6},      {u"B6, ISOB6 ", 7},    {u"USLEDGER ", 9},    {u"USEXECUTIVE ", 10},
      {u"  usexecutive", 10},  {u"A3 ", 11},          {u"B3, ISOB3 ", 12},  {u"C10 ", 51},
      {u"BUSINESSCARD", 53},   {u"A4", -1},           {u"USSTATEMENT", -1}, {u"A11", -1},
  };
  // The whole entry has to match, apart from case and surrounding blanks: "a4letter, a4" gives 1,
  // but "A4" alone is only part of an entry and gives -1.
  for (const auto& [text, code] : cases) EXPECT_EQ(PageSizeCode(text), code) << utf8(text);
  // Every entry of the list has a code, none twice, and 8 and 52 have none.
  std::set<int> codes;
  for (int i = 0; i < f().ComboBox4->Items().Count(); ++i) codes.insert(PageSizeCode(f().ComboBox4->Items()[i]));
  // As many different codes as entries means that no code repeats. The numbers 0 to 53 are 54
  // values, and leaving out 8 and 52 gives the 52 expected.
  EXPECT_EQ(codes.size(), 52u);
  EXPECT_FALSE(codes.count(8));
  EXPECT_FALSE(codes.count(52));
  EXPECT_FALSE(codes.count(-1));
}

TEST_F(ScanFormTest, ThePageSizeChosenReachesTheSource) {
  showAndChooseTheDevice();
  // A business card, 90 x 55 mm, and A6 with its own area: the source reads back their codes.
  chooseArea(u"BUSINESSCARD", u"000,0", u"000,0", u"009,0", u"005,5");
  f().Button1Click(&f());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(f().Twain1->pageSize(), 53);
  chooseArea(u"A6 ", u"000,0", u"000,0", u"010,5", u"014,8");
  f().Button1Click(&f());
  EXPECT_EQ(f().Twain1->pageSize(), 13);
  ASSERT_EQ(f().Twain1->numImages(), 2);
  // Page 0 is the card: 90 / 25.4 * 50 = 177.2 pixels wide. Page 1 is the A6 sheet: 148 / 25.4 *
  // 50 = 291.3 pixels high. The second scan was appended and did not replace the first.
  EXPECT_NEAR(f().Twain1->GetImageAsHBitmap(0).width(), 90 / 25.4 * 50, 1.5);
  EXPECT_NEAR(f().Twain1->GetImageAsHBitmap(1).height(), 148 / 25.4 * 50, 1.5);
  // Every unit of the list goes on.
  for (const char16_t* unit : {u"inches", u"centimeters", u"picas", u"points", u"twips", u"pixels"}) {
    f().ComboBox5->SetText(unit);
    // The same figure, 1,0, is a far smaller length in twips or pixels than in inches. The loop
    // asks only that no message comes; it compares no page sizes.
    f().MaskEdit3->SetText(u"001,0");
    f().MaskEdit4->SetText(u"001,0");
    f().Button1Click(&f());
    EXPECT_TRUE(messages().empty()) << utf8(unit);
  }
}

TEST_F(ScanFormTest, AFlatbedPageIsScannedAndShown) {
  showAndChooseTheDevice();
  f().ComboBox2->SetText(u"RGB");
  f().Show();
  f().Button1Click(&f());
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(f().Twain1->numImages(), 1);
  EXPECT_EQ(f().Label7->Text(), u"1");
  // v_imageNum counts from zero while Label7 shows the number of pages, so a single page gives 0
  // and "1".
  EXPECT_EQ(f().v_imageNum, 0);
  const scan::Image page = f().Twain1->GetImageAsHBitmap(0);
  EXPECT_EQ(page.format(), scan::PixelFormat::Rgb24);
  ASSERT_FALSE(f().Image1->Empty());
  EXPECT_EQ(f().Image1->Picture().width(), page.width());
  EXPECT_EQ(f().Image1->Picture().height(), page.height());
  EXPECT_EQ(f().Image1->Picture().pixel(3, 3), QImage(f().Image1->Picture()).pixel(3, 3));
  EXPECT_TRUE(f().BitBtn1->Enabled());
  const String shot = utf16((testsupport::workDir() / "scanning_form.png").string());
  EXPECT_TRUE(ui::saveScreenshot(f(), shot));
  // Reading the file back proves that a decodable picture was written, which the return value
  // alone would not show.
  EXPECT_FALSE(QImage(ui::toQ(shot)).isNull());
  f().Hide();
}

TEST_F(ScanFormTest, FeederPagesPagingRotationAndDeletion) {
  showAndChooseTheDevice();
  // The test device's feeder holds ten sheets, so taking seven first leaves three for the form to
  // scan.
  feedThroughTheControl(7);  // three sheets left in the feeder
  f().CheckBox3->SetChecked(true);
  f().Button1Click(&f());
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(f().Twain1->numImages(), 3);
  EXPECT_EQ(f().Label7->Text(), u"3");
  // After a feeder run the last page is the one shown: three pages, index 2.
  EXPECT_EQ(f().v_imageNum, 2);
  EXPECT_TRUE(f().Button2->Enabled());
  EXPECT_EQ(f().Twain1->tiffMultiPage(), 1);
  EXPECT_EQ(f().Twain1->maxImages(), 100);

  // Paging stops at both ends.
  f().Button3Click(&f());
  // Calling the handler directly bypasses the button's disabled state, so this tests the bound
  // inside the handler itself.
  EXPECT_EQ(f().v_imageNum, 2);
  f().Button2Click(&f());
  f().Button2Click(&f());
  EXPECT_EQ(f().v_imageNum, 0);
  EXPECT_FALSE(f().Button2->Enabled());
  EXPECT_TRUE(f().Button3->Enabled());
  f().Button2Click(&f());
  EXPECT_EQ(f().v_imageNum, 0);
  f().Button3Click(&f());
  f().Button3Click(&f());
  EXPECT_EQ(f().v_imageNum, 2);
  EXPECT_FALSE(f().Button3->Enabled());
  EXPECT_TRUE(f().Button2->Enabled());

  // Rotating by 90 swaps the shown page's sides; the other pages stay.
  f().Button2Click(&f());
  // One step back from index 2 puts the middle page on show, which leaves a neighbour on each side
  // to prove untouched.
  const QSize before = f().Image1->Picture().size();
  f().SpeedButton4Click(&f());
  EXPECT_EQ(f().Edit2->Text(), u"90");
  f().Button4Click(&f());
  EXPECT_EQ(f().Image1->Picture().size(), before.transposed());
  // The page in the buffer has turned too, not merely the picture on the form.
  EXPECT_EQ(f().Twain1->GetImageAsHBitmap(1).width(), before.height());
  EXPECT_EQ(f().Twain1->GetImageAsHBitmap(0).width(), before.width());
  f().SpeedButton2Click(&f());
  EXPECT_EQ(f().Edit2->Text(), u"270");
  // The angle applies to the page as it now stands: 90 + 270 = 360 degrees, so the original size
  // returns.
  f().Button4Click(&f());
  EXPECT_EQ(f().Image1->Picture().size(), before);
  f().SpeedButton3Click(&f());
  EXPECT_EQ(f().Edit2->Text(), u"180");
  f().SpeedButton1Click(&f());
  EXPECT_EQ(f().Edit2->Text(), u"0");

  // Border detection and despeckling keep the page there.
  f().Button5Click(&f());
  f().Button6Click(&f());
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(f().Image1->Empty());

  // Deleting the middle page shows the last one.
  f().BitBtn3Click(&f());
  EXPECT_EQ(f().Twain1->numImages(), 2);
  // Page 2 moves down into the freed index 1, so the index stays and now names the last page. That
  // is why only the way back remains enabled.
  EXPECT_EQ(f().v_imageNum, 1);
  EXPECT_TRUE(f().Button2->Enabled());
  EXPECT_FALSE(f().Button3->Enabled());
  EXPECT_EQ(f().Label7->Text(), u"2");
}

TEST_F(ScanFormTest, DeletingTheOnlyPageEmptiesTheState) {
  showAndChooseTheDevice();
  f().Button1Click(&f());
  ASSERT_EQ(f().Twain1->numImages(), 1);
  f().BitBtn3Click(&f());
  EXPECT_EQ(f().Twain1->numImages(), 0);
  // The index is 0 for an empty buffer as well as for a single page, so only the count tells the
  // two apart.
  EXPECT_EQ(f().v_imageNum, 0);
  EXPECT_TRUE(f().Image1->Empty());
  EXPECT_TRUE(f().Image2->Empty());
  EXPECT_FALSE(f().Button2->Enabled());
  EXPECT_FALSE(f().Button3->Enabled());
  EXPECT_EQ(f().Label7->Text(), u"0");
  // Nothing left to work on.
  f().BitBtn3Click(&f());
  f().Button4Click(&f());
  f().Button5Click(&f());
  f().Button6Click(&f());
  // Each handler refuses an empty buffer by itself, in the order called above. Button5Click and
  // Button6Click share one text, hence the repeated last entry.
  EXPECT_EQ(messages(), (std::vector<String>{u"Nincs beolvasott és törölhető fotó állomány !!!",
                                             u"Nincs beolvasott és tájolható fotó állomány !!!",
                                             u"Nincs beolvasott fotó állomány !!!", u"Nincs beolvasott fotó állomány !!!"}));
}

TEST_F(ScanFormTest, AnEmptyFeederIsTold) {
  showAndChooseTheDevice();
  // All ten sheets are taken beforehand, so the form's first request finds the feeder empty.
  feedThroughTheControl(10);
  f().CheckBox3->SetChecked(true);
  f().Button1Click(&f());
  EXPECT_EQ(messages(), std::vector<String>{u"Nincs dokumentum a lapadagolóban !!!"});
  EXPECT_EQ(dialogs->messages().back().Caption, u"Figyelem:");
  EXPECT_EQ(f().Twain1->numImages(), 0);
  EXPECT_EQ(f().Label7->Text(), u"0");
}

TEST_F(ScanFormTest, WithoutTheFeederTickedTheGlassIsScannedAgain) {
  showAndChooseTheDevice();
  f().CheckBox3->SetChecked(true);
  f().Button1Click(&f());
  // One press empties a full feeder into the buffer: ten sheets, ten pages.
  EXPECT_EQ(f().Twain1->numImages(), 10);
  f().CheckBox3->SetChecked(false);
  f().Button1Click(&f());
  EXPECT_EQ(f().Twain1->numImages(), 11);
  // Unticking the box has to reach the source; a setting left over from the previous press would
  // keep the feeder selected.
  EXPECT_EQ(f().Twain1->feederEnabled(), 0);
}

TEST_F(ScanFormTest, ResetEmptiesTheSettingsAndTheBuffer) {
  showAndChooseTheDevice();
  f().Button1Click(&f());
  f().Button1Click(&f());
  f().CheckBox2->SetChecked(true);
  f().CheckBox4->SetChecked(true);
  // The values are moved off their defaults first, otherwise the checks after the reset could pass
  // without it having done anything.
  f().Edit1->SetText(u"300");
  f().SpeedButton4Click(&f());
  chooseArea(u"A6 ", u"001,0", u"001,0", u"002,0", u"002,0");
  f().BitBtn2Click(&f());
  for (TComboBox* c : {f().ComboBox1, f().ComboBox2, f().ComboBox3, f().ComboBox4, f().ComboBox5})
    EXPECT_EQ(c->Text(), u"") << utf8(c->Name());
  // Only the choice is cleared. The list of sources stays, so the device can be picked again
  // without another FormShow.
  EXPECT_EQ(f().ComboBox1->Items().Count(), 1);
  for (TCheckBox* c : {f().CheckBox2, f().CheckBox3, f().CheckBox4, f().CheckBox5}) EXPECT_FALSE(c->Checked());
  EXPECT_EQ(f().Edit1->Text(), u"100");
  EXPECT_EQ(f().Edit2->Text(), u"0");
  // The mask's fixed comma remains when the digits are cleared, so an emptied field reads "," once
  // the blanks are trimmed.
  EXPECT_EQ(Trim(f().MaskEdit1->Text()), u",");
  EXPECT_EQ(f().Twain1->numImages(), 0);
  EXPECT_TRUE(f().Image1->Empty());
  EXPECT_FALSE(f().Button2->Enabled());
  EXPECT_EQ(f().Label7->Text(), u"0");
}

TEST_F(ScanFormTest, PagesStayInTheBufferBetweenShowings) {
  showAndChooseTheDevice();
  f().Button1Click(&f());
  f().Button1Click(&f());
  f().FormShow(&f());
  EXPECT_EQ(f().Label7->Text(), u"2");
  // Showing the form again returns to the last of the kept pages, index 1 of two.
  EXPECT_EQ(f().v_imageNum, 1);
}

TEST(ScanPictures, PagesBecomePicturesAndBack) {
  for (scan::PixelFormat format : {scan::PixelFormat::BlackWhite, scan::PixelFormat::Gray8, scan::PixelFormat::Rgb24}) {
    // The odd width exposes row padding mistakes: 37 one-bit pixels take 5 bytes with 3 bits
    // spare, and QImage pads its rows further to a multiple of 4 bytes.
    scan::Image page(37, 21, format, 300, 300);
    // Two pixels in five are set, in an order that shifts from row to row, so swapped or slanted
    // rows show up. The colours stay within a byte: 36 * 6 = 216 and 20 * 11 = 220.
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x)
        if ((x * 7 + y * 3) % 5 < 2) page.setPixel(x, y, scan::rgb(static_cast<std::uint8_t>(x * 6), 10, static_cast<std::uint8_t>(y * 11)));
    const QImage picture = documents::pictureOfPage(page);
    ASSERT_EQ(picture.size(), QSize(37, 21));
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) {
        const QRgb shown = picture.pixel(x, y);
        // The comparison uses what the page holds, not the colour written, because the black and
        // white and gray formats cannot keep that colour.
        const scan::Color held = page.pixel(x, y);
        ASSERT_EQ(qRed(shown), scan::redOf(held)) << x << "," << y;
        ASSERT_EQ(qGreen(shown), scan::greenOf(held));
        ASSERT_EQ(qBlue(shown), scan::blueOf(held));
      }
    // 300 dpi is 300 / 0.0254 = 11811.02 dots per metre, stored as a whole number. Going back
    // gives 299.9995, so the return trip must round to reach 300.
    EXPECT_EQ(picture.dotsPerMeterX(), 11811);
    const scan::Image back = documents::pageOfPicture(picture);
    EXPECT_EQ(back.format(), format);
    EXPECT_EQ(back.xDpi(), 300);
    EXPECT_TRUE(back == page);
  }
}
