// The scanning control on SANE's test device (SANE_CONFIG_DIR names only the "test" backend).

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/scan/ImageCodecs.h"
#include "platform/scan/Twain.h"
#include "tests/platform/scan/TestPages.h"

using namespace scan;

namespace {

// The scanner interface finds only the test device of the project's own configuration,
// also when the program is started by hand (ctest names the same folder).
const bool kSaneConfig =
    ::setenv("SANE_CONFIG_DIR", (testsupport::sourceDir() / "tests/platform/scan/sane").c_str(), 0) == 0;

// A control started and opened on test device 0, recording its OnPostScan flags.
struct OpenControl {
  // Declared before the vectors its handler fills, but that handler runs only during an
  // acquisition, when they already exist.
  TTwain twain;
  std::vector<int> flags;
  // numImages() as read inside the event, which shows whether the page was already in the buffer
  // when its event fired.
  std::vector<int> countsSeen;
  // Uses EXPECT_ because gtest's ASSERT_ macros return from the function and don't compile in a
  // constructor. A failed open is therefore reported and the test still goes on.
  OpenControl() {
    EXPECT_EQ(twain.StartDevice(), 1);
    twain.setSourceIndex(0);
    EXPECT_EQ(twain.OpenDataSource(), 1) << rtl::toUtf8(twain.errorString());
    // The handler captures this, so the object has to stay where it was built: a copy's handler
    // would still write into the original's vectors.
    twain.OnPostScan = [this](TTwain* sender, int flag) {
      flags.push_back(flag);
      countsSeen.push_back(sender->numImages());
    };
  }
};

}  // namespace

TEST(ScanControl, ListsTheTestDevices) {
  TTwain twain;
  // Before StartDevice the list counts as empty, and errorCode() tells that apart from a machine
  // with no devices.
  EXPECT_EQ(twain.sourcesCount(), 0);
  EXPECT_EQ(twain.errorCode(), teNotStarted);
  ASSERT_EQ(twain.StartDevice(), 1);
  ASSERT_EQ(twain.sourcesCount(), 2);
  EXPECT_EQ(twain.GetSourceProductName(0), u"Noname frontend-tester (test:0)");
  EXPECT_EQ(twain.GetSourceProductName(1), u"Noname frontend-tester (test:1)");
  EXPECT_EQ(twain.errorCode(), teNone);
  // Indexes are zero-based, so 2 is the first one past the two devices. It gives an empty name and
  // sets the error instead of failing harder.
  EXPECT_EQ(twain.GetSourceProductName(2), u"");
  EXPECT_EQ(twain.errorCode(), teNoSuchSource);

  // The out-of-range index shows up as a failed open. The same control then opens device 1, so a
  // failure does not spoil it for later calls.
  twain.setSourceIndex(5);
  EXPECT_EQ(twain.OpenDataSource(), 0);
  EXPECT_EQ(twain.errorCode(), teNoSuchSource);
  twain.setSourceIndex(1);
  EXPECT_EQ(twain.OpenDataSource(), 1);
  EXPECT_TRUE(twain.isSourceOpen());
  EXPECT_EQ(twain.CloseDataSource(), 1);
  EXPECT_FALSE(twain.isSourceOpen());
  // With the source closed the getter answers -1, and errorCode() holds the reason.
  EXPECT_EQ(twain.pixelType(), -1);
  EXPECT_EQ(twain.errorCode(), teSourceNotOpen);
}

TEST(ScanControl, AcquiresAFlatbedPage) {
  OpenControl c;
  TTwain& t = c.twain;
  EXPECT_EQ(t.feederEnabled(), 0);
  t.setPixelType(ptGray);
  t.setResolution(100);
  t.setPageSize(13);  // A6, 105 x 148 mm
  ASSERT_EQ(t.errorCode(), teNone) << rtl::toUtf8(t.errorString());
  // Reading the values back catches a setting the device took but changed to something else.
  EXPECT_EQ(t.pixelType(), ptGray);
  EXPECT_EQ(t.resolution(), 100);
  EXPECT_EQ(t.pageSize(), 13);

  ASSERT_EQ(t.Acquire(), 1) << rtl::toUtf8(t.errorString());
  // Flag 0 goes with a delivered page. The count of 1 seen inside the event means the page is
  // stored first and announced afterwards, so a handler can already fetch it.
  EXPECT_EQ(c.flags, std::vector<int>{0});
  EXPECT_EQ(c.countsSeen, std::vector<int>{1});
  ASSERT_EQ(t.numImages(), 1);
  const Image page = t.GetCurrentImageAsHBitmap();
  EXPECT_EQ(page.format(), PixelFormat::Gray8);
  // A6 at 100 dpi: 105 / 25.4 * 100 = 413.4 pixels wide and 148 / 25.4 * 100 = 582.7 high. The
  // tolerance of 1.5 covers rounding to whole pixels and device steps.
  EXPECT_NEAR(page.width(), 105 / 25.4 * 100, 1.5);
  EXPECT_NEAR(page.height(), 148 / 25.4 * 100, 1.5);
  EXPECT_EQ(page.xDpi(), 100);
  // The grid test picture: both black and white pixels.
  int dark = 0;
  // Counts the dark pixels of one row, a third of the way down; the comparison adds 1 or 0. A
  // blank or solid page would give 0 or the full width and fail below.
  for (int x = 0; x < page.width(); ++x) dark += page.luminance(x, page.height() / 3) < 128;
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, page.width());

  // One page per acquisition on the flatbed, whatever the transfer count.
  t.setPixelType(ptBW);
  t.setXferCount(5);
  ASSERT_EQ(t.Acquire(), 1);
  // The new page joins the grey one already in the buffer: 1 + 1 = 2, although the transfer count
  // asked for 5.
  EXPECT_EQ(t.numImages(), 2);
  EXPECT_EQ(t.GetCurrentImageAsHBitmap().format(), PixelFormat::BlackWhite);
  t.setPixelType(ptRGB);
  ASSERT_EQ(t.Acquire(), 1);
  // Indexes start at 0, so the third page is number 2.
  EXPECT_EQ(t.GetImageAsHBitmap(2).format(), PixelFormat::Rgb24);
  EXPECT_EQ(c.flags, (std::vector<int>{0, 0, 0}));
}

TEST(ScanControl, AcquiresATenPageFeederBatchAndSeesTheFeederEmpty) {
  OpenControl c;
  TTwain& t = c.twain;
  ASSERT_EQ(t.feederPresent(), 1);
  t.setMaxImages(100);
  t.setAutoCleanBuffer(1);
  t.setTiffMultiPage(1);
  t.setTiffCompression(10);
  t.setFeederEnabled(1);
  ASSERT_EQ(t.errorCode(), teNone) << rtl::toUtf8(t.errorString());
  EXPECT_EQ(t.feederEnabled(), 1);
  // 0 means a one-sided feeder, which is why enabling duplex on this device is refused in a later
  // test.
  EXPECT_EQ(t.duplex(), 0);
  EXPECT_EQ(t.feederLoaded(), 1);
  // -1 sets no limit on the number of pages, so the batch runs until the feeder has no more.
  t.setXferCount(-1);
  t.setAutoFeed(1);
  t.setResolution(75);
  t.setPixelType(ptRGB);

  // Running out of paper after at least one page is the normal end of an unlimited batch: the
  // result is 1, no error remains and no event with flag 1 is sent.
  ASSERT_EQ(t.Acquire(), 1) << rtl::toUtf8(t.errorString());
  EXPECT_EQ(c.flags, std::vector<int>(10, 0));
  // The count rises by one from event to event, so pages are announced as they arrive and not
  // together at the end of the batch.
  EXPECT_EQ(c.countsSeen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(t.numImages(), 10);
  EXPECT_EQ(t.errorCode(), teNone);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t.GetImageAsHBitmap(i).format(), PixelFormat::Rgb24);

  // The test device refills its feeder once it has reported it empty; a batch of exactly
  // ten pages leaves it empty, and the next acquisition fails with that error.
  t.setXferCount(10);
  ASSERT_EQ(t.Acquire(), 1);
  // 20 and not 10: setting AutoCleanBuffer to 1 does not empty the buffer between acquisitions,
  // and the second batch is added to the first.
  EXPECT_EQ(t.numImages(), 20);
  // Clears the twenty zeros of the two batches, so the single 1 below belongs to the failing call
  // alone.
  c.flags.clear();
  EXPECT_EQ(t.Acquire(), 0);
  EXPECT_EQ(c.flags, std::vector<int>{1});
  EXPECT_EQ(t.errorCode(), teFeederEmpty);
  EXPECT_EQ(t.errorString(), u"Document feeder out of documents");
  // A failed acquisition leaves the pages of earlier ones in place.
  EXPECT_EQ(t.numImages(), 20);
}

TEST(ScanControl, TransferCountAndBufferLimitBoundTheBatch) {
  OpenControl c;
  TTwain& t = c.twain;
  t.setFeederEnabled(1);
  t.setResolution(50);
  // The count stops the batch while the feeder still holds paper.
  t.setXferCount(3);
  ASSERT_EQ(t.Acquire(), 1);
  EXPECT_EQ(t.numImages(), 3);
  t.setAutoFeed(0);  // one page per acquisition
  ASSERT_EQ(t.Acquire(), 1);
  // The transfer count is still 3, but with AutoFeed off one page is taken: 3 + 1 = 4.
  EXPECT_EQ(t.numImages(), 4);

  // A full buffer stops the batch; nothing already scanned is dropped.
  t.setAutoFeed(1);
  t.setXferCount(-1);
  // The limit applies to the whole buffer, not to one batch. Four pages are there already, so two
  // more fit and give flag 0 twice; then the batch ends with flag 1 and result 0.
  t.setMaxImages(6);
  c.flags.clear();
  EXPECT_EQ(t.Acquire(), 0);
  EXPECT_EQ(c.flags, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(t.errorCode(), teBufferFull);
  EXPECT_EQ(t.numImages(), 6);
}

TEST(ScanControl, RefusedSettingsComeBackAsErrors) {
  OpenControl c;
  TTwain& t = c.twain;
  // Taken before the refused value is tried, so the check after the loop doesn't depend on the
  // device's default.
  const double openingResolution = t.resolution();
  // An accepted size first, so that the two refused page sizes have a known value to leave
  // untouched.
  t.setPageSize(13);
  struct Case {
    const char* what;
    std::function<void()> set;
    int error;
  };
  // The lambdas act on the same control, one after another. Layouts are in inches, the unit still
  // in force: 9 inches is 228.6 mm, more than the 200 mm glass. In the empty layout the right
  // edge, 1, lies left of the left edge, 2.
  const Case cases[] = {
      {"A3 is larger than the glass", [&] { t.setPageSize(11); }, teBadValue},
      {"page size code 8 does not exist", [&] { t.setPageSize(8); }, teBadValue},
      {"palette", [&] { t.setPixelType(ptPalette); }, teBadValue},
      {"resolution above the range", [&] { t.setResolution(5000); }, teBadValue},
      {"unit 6", [&] { t.setUnitOfMeasure(6); }, teBadValue},
      {"transfer mode 2", [&] { t.setTransferMode(2); }, teBadValue},
      {"layout beyond the glass", [&] { t.SetImageLayout(0, 0, 9, 9); }, teBadValue},
      {"empty layout", [&] { t.SetImageLayout(2, 2, 1, 3); }, teBadValue},
      {"duplex on a one-sided feeder", [&] { t.setDuplexEnabled(1); }, teBadValue},
      {"transfer count 0", [&] { t.setXferCount(0); }, teBadValue},
      {"TIFF compression 7", [&] { t.setTiffCompression(7); }, teBadValue},
  };
  for (const Case& k : cases) {
    // Names the failing row in gtest's output, since the checks share the same lines.
    SCOPED_TRACE(k.what);
    k.set();
    EXPECT_EQ(t.errorCode(), k.error);
    EXPECT_FALSE(t.errorString().empty());
  }
  // Nothing refused reached the device.
  EXPECT_EQ(t.pageSize(), 13);
  EXPECT_EQ(t.resolution(), openingResolution);
  // Pixel type, unit and TIFF compression were not set successfully in this test, so these are the
  // values the control opens with.
  EXPECT_EQ(t.pixelType(), ptGray);
  EXPECT_EQ(t.unitOfMeasure(), unInches);
  EXPECT_EQ(t.tiffCompression(), 10);

  // Acquiring without an open source reports through the event, no crash.
  t.CloseDataSource();
  c.flags.clear();
  // A failed Acquire sends one event with flag 1 as well as returning 0, so a caller that listens
  // only to the event still learns of it.
  EXPECT_EQ(t.Acquire(), 0);
  EXPECT_EQ(c.flags, std::vector<int>{1});
  EXPECT_EQ(t.errorCode(), teSourceNotOpen);
}

TEST(ScanControl, ImageLayoutInEveryUnit) {
  // 50 x 40 mm from (10 mm, 20 mm), written in each unit.
  struct Case {
    int unit;
    // How many of the unit make one millimetre, for example 1440 / 25.4 = 56.7 twips.
    double perMm;
  };
  // The factor for pixels assumes 100 dpi and has to change together with the resolution set
  // below.
  const Case cases[] = {{unInches, 1 / 25.4}, {unCentimeters, 0.1}, {unPicas, 6 / 25.4},
                        {unPoints, 72 / 25.4}, {unTwips, 1440 / 25.4}, {unPixels, 100 / 25.4}};
  OpenControl c;
  TTwain& t = c.twain;
  t.setResolution(100);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.unit);
    // The unit has to be set before the layout, whose numbers are read in it.
    t.setUnitOfMeasure(k.unit);
    // The arguments are edges, not sizes: left, top, right, bottom. From 10 to 60 mm is 50 mm
    // wide, and from 20 to 60 mm is 40 mm high.
    ASSERT_EQ(t.SetImageLayout(10 * k.perMm, 20 * k.perMm, 60 * k.perMm, 60 * k.perMm), 1)
        << rtl::toUtf8(t.errorString());
    // A layout of one's own takes the place of a standard page size, and the size code goes to 0.
    EXPECT_EQ(t.pageSize(), 0);
    ASSERT_EQ(t.Acquire(), 1);
    const Image page = t.GetCurrentImageAsHBitmap();
    // In each unit the page must come out at about 196.9 by 157.5 pixels.
    EXPECT_NEAR(page.width(), 50 / 25.4 * 100, 1.5);
    EXPECT_NEAR(page.height(), 40 / 25.4 * 100, 1.5);
  }
}

TEST(ScanControl, AnswersCapabilityQueries) {
  OpenControl c;
  TTwain& t = c.twain;
  const double openingResolution = t.resolution();
  // Moved off the opening value so that the range query below can tell the current value from the
  // default one.
  t.setResolution(300);
  // A query goes in steps that share state in the control: choose the capability, choose the
  // container type, call GetCap, then read the cap... getters. They describe the most recent
  // query.
  t.setCapability(CAP_SUPPORTEDCAPS);
  t.setCapType(ctEnumeration);
  ASSERT_EQ(t.GetCap(), 1);
  EXPECT_EQ(t.capType(), ctEnumeration);
  ASSERT_GT(t.capNumItems(), 0);
  const auto items = t.capItems();
  ASSERT_TRUE(items);
  EXPECT_EQ(static_cast<int>(items->size()), t.capNumItems());
  // The items are doubles, but codes this small are held exactly, so comparing them with an int is
  // reliable.
  for (int code : {ICAP_PIXELTYPE, ICAP_XRESOLUTION, ICAP_UNITS, CAP_FEEDERENABLED, ICAP_SUPPORTEDSIZES})
    EXPECT_NE(std::find(items->begin(), items->end(), code), items->end()) << code;
  // The list follows the device: with a one-sided feeder, duplex is left out.
  EXPECT_EQ(std::find(items->begin(), items->end(), CAP_DUPLEXENABLED), items->end());

  // Container kinds: the resolution comes as a single value and as a range, not as an array.
  t.setCapability(ICAP_XRESOLUTION);
  EXPECT_EQ(t.IsCapSupported(), 1);
  std::vector<int> accepted;
  for (int type = 1; type <= 4; ++type) {
    t.setCapType(type);
    ASSERT_EQ(t.GetCap(), 1);
    // GetCap succeeds even for a container kind that doesn't fit and then reports another type.
    // Comparing capType() with the requested one is therefore the way to see whether the request
    // was met.
    if (t.capType() == type) accepted.push_back(type);
    if (type == ctRange) {
      EXPECT_EQ(t.capMinValue(), 1);
      EXPECT_EQ(t.capMaxValue(), 1200);
      EXPECT_EQ(t.capStepSize(), 1);
      // The current value is the 300 set above, while the default is still the one from opening.
      EXPECT_EQ(t.capValue(), 300);
      EXPECT_EQ(t.capDefValue(), openingResolution);
    }
  }
  EXPECT_EQ(accepted, (std::vector<int>{ctOneValue, ctRange}));

  // Pixel types as an enumeration.
  t.setCapability(ICAP_PIXELTYPE);
  t.setCapType(ctEnumeration);
  ASSERT_EQ(t.GetCap(), 1);
  // The order counts here, as the vectors are compared element by element.
  EXPECT_EQ(*t.capItems(), (std::vector<double>{ptBW, ptGray, ptRGB}));
  EXPECT_EQ(t.capValue(), ptGray);

  // Setting a capability as a single value reaches the device.
  t.setCapType(ctOneValue);
  t.setCapValue(ptRGB);
  // SetCap sends the value stored by setCapValue; the pixelType() getter then confirms the change
  // by another route.
  EXPECT_EQ(t.SetCap(), 1);
  EXPECT_EQ(t.pixelType(), ptRGB);

  // What SANE cannot express is "not supported"; read-only capabilities refuse a value.
  t.setCapability(CAP_INDICATORS);
  EXPECT_EQ(t.IsCapSupported(), 0);
  t.setCapValue(1);
  EXPECT_EQ(t.SetCap(), 0);
  EXPECT_EQ(t.errorCode(), teCapNotSupported);
  EXPECT_EQ(t.GetCap(), 0);
  // After a failed GetCap the type is 0, so results of the earlier query can't be mistaken for an
  // answer.
  EXPECT_EQ(t.capType(), 0);
  t.setCapability(CAP_DEVICEONLINE);
  t.setCapType(ctOneValue);
  // A capability that exists but can't be written gives teBadValue, which sets it apart from the
  // unsupported one above.
  EXPECT_EQ(t.SetCap(), 0);
  EXPECT_EQ(t.errorCode(), teBadValue);

  // The array-returning queries of the information form.
  EXPECT_EQ(*t.GetUnitsOfMeasure(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(*t.GetPixelTypes(), (std::vector<int>{ptBW, ptGray, ptRGB}));
  const auto res = t.GetResolutions();
  ASSERT_TRUE(res);
  // The first and last entries match the minimum and maximum of the range query.
  EXPECT_EQ(res->front(), 1);
  EXPECT_EQ(res->back(), 1200);
  EXPECT_NE(std::find(res->begin(), res->end(), 300), res->end());
  const auto sizes = t.GetPageSizes();
  ASSERT_TRUE(sizes);
  EXPECT_EQ(t.errorCode(), teNone);
  // Code 0, the one pageSize() reports after a custom layout, heads the list.
  EXPECT_EQ(sizes->front(), 0);
  EXPECT_NE(std::find(sizes->begin(), sizes->end(), 13), sizes->end());  // A6 fits the 200 mm glass
  EXPECT_EQ(std::find(sizes->begin(), sizes->end(), 1), sizes->end());   // A4 does not
}

TEST(ScanControl, CapabilityNamesFollowTheStandard) {
  EXPECT_EQ(capabilityNameCount(), 124);
  EXPECT_EQ(capabilityName(1), u"CAP_XFERCOUNT");
  EXPECT_EQ(capabilityName(256), u"ICAP_COMPRESSION");
  EXPECT_EQ(capabilityName(4096), u"CAP_AUTHOR");
  EXPECT_EQ(capabilityName(4101), u"CAP_SUPPORTEDCAPS");
  EXPECT_EQ(capabilityName(4107), u"CAP_INDICATORS");
  EXPECT_EQ(capabilityName(4352), u"ICAP_AUTOBRIGHT");
  EXPECT_EQ(capabilityName(4610), u"ACAP_XFERMECH");
  // An unknown code gives no name, which callers have to test for before using the result.
  EXPECT_FALSE(capabilityName(0x8001));
  EXPECT_EQ(pageSizeDimensions(1)->width, 210);
  // Codes have gaps: 8 is the one setPageSize refuses in an earlier test, and 52 is missing
  // although 53 exists.
  EXPECT_FALSE(pageSizeDimensions(8));
  EXPECT_FALSE(pageSizeDimensions(52));
  EXPECT_EQ(pageSizeDimensions(53)->width, 90);
}

// The scanner interface reads its configuration once per process, so a device configured
// otherwise runs in a child process of this test executable: the child runs the one test with
// VELORIN_SCAN_CHILD set, the parent checks that it passed.
bool runInChild(const std::string& configFolder, const std::string& testName) {
  // In the child this returns false and the caller runs its real test body. Without this check the
  // child would start a child of its own, and so on.
  if (std::getenv("VELORIN_SCAN_CHILD")) return false;
  const std::string dir = (testsupport::sourceDir() / "tests/platform/scan" / configFolder).string();
  const std::string log = (testsupport::workDir() / (testName + ".log")).string();
  // The number of this process is written out because /proc/self would mean the shell's side, not
  // the test program. The child keeps the given SANE_CONFIG_DIR, since kSaneConfig sets the
  // variable only when it is absent. A child stopped by timeout ends with a nonzero status.
  const std::string cmd = "SANE_CONFIG_DIR='" + dir + "' VELORIN_SCAN_CHILD=1 timeout 300 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=ScanControl." + testName + " > '" + log + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code, so both a normal end and code 0 are
  // checked.
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "the child's log is in " << log;
  // True even when the child failed: the failure is already recorded, and the parent must skip the
  // body, which needs the other configuration.
  return true;
}

TEST(ScanControl, ReportsAPaperJamFromTheDevice) {
  // The second argument becomes the gtest filter and has to stay equal to this test's name when it
  // is renamed.
  if (runInChild("sane-jam", "ReportsAPaperJamFromTheDevice")) return;
  OpenControl c;
  TTwain& t = c.twain;
  t.setFeederEnabled(1);
  t.setResolution(50);
  EXPECT_EQ(t.Acquire(), 0);
  EXPECT_EQ(c.flags, std::vector<int>{1});
  EXPECT_EQ(t.errorCode(), tePaperJam);
  EXPECT_EQ(t.errorString(), u"Document feeder jammed");
  // The jam comes before the first page is finished, so nothing is stored.
  EXPECT_EQ(t.numImages(), 0);
}

TEST(ScanControl, ReadsSixteenBitThreePassAndUnknownHeightFrames) {
  // A hand scanner (height unknown until the end) delivering 16-bit grey, and colour in three
  // frames of one colour each.
  if (runInChild("sane-frames", "ReadsSixteenBitThreePassAndUnknownHeightFrames")) return;
  OpenControl c;
  TTwain& t = c.twain;
  t.setResolution(50);
  ASSERT_EQ(t.Acquire(), 1) << rtl::toUtf8(t.errorString());
  const Image gray = t.GetCurrentImageAsHBitmap();
  ASSERT_EQ(gray.format(), PixelFormat::Gray8);
  EXPECT_NEAR(gray.width(), 110 / 25.4 * 50, 1.5);  // the hand scanner's fixed 11 cm
  // The height isn't known beforehand, so no exact figure is expected.
  EXPECT_GT(gray.height(), 0);
  int black = 0, white = 0;
  for (int y = 0; y < gray.height(); ++y)
    for (int x = 0; x < gray.width(); ++x) {
      black += gray.luminance(x, y) == 0;
      white += gray.luminance(x, y) == 255;
    }
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);
  // The two counts must cover the whole page, which rules out in-between greys: a 16-bit 65535 has
  // to become 255 and a 0 has to stay 0.
  EXPECT_EQ(black + white, gray.width() * gray.height());

  t.setPixelType(ptRGB);
  ASSERT_EQ(t.errorCode(), teNone);
  ASSERT_EQ(t.Acquire(), 1) << rtl::toUtf8(t.errorString());
  const Image colour = t.GetCurrentImageAsHBitmap();
  ASSERT_EQ(colour.format(), PixelFormat::Rgb24);
  // The loop reads the grey page at the colour page's x, so the widths must agree first. For the
  // height it stops at the shorter page.
  ASSERT_EQ(colour.width(), gray.width());
  // The grey grid again: all three frames landed in their channels.
  for (int y = 0; y < std::min(colour.height(), gray.height()); ++y)
    for (int x = 0; x < colour.width(); ++x) {
      const Color p = colour.pixel(x, y);
      ASSERT_EQ(redOf(p), greenOf(p));
      ASSERT_EQ(greenOf(p), blueOf(p));
      // Equal channels alone would also pass on a flat page; comparing with the grey scan proves
      // that the picture itself is right.
      ASSERT_EQ(redOf(p), gray.luminance(x, y)) << x << "," << y;
    }
}

TEST(ScanControl, PageOperationsAndTiffFilesThroughTheControl) {
  OpenControl c;
  TTwain& t = c.twain;
  t.setResolution(60);
  t.setPageSize(16);  // C6, 114 x 162 mm
  t.setFeederEnabled(1);
  t.setXferCount(3);
  ASSERT_EQ(t.Acquire(), 1);
  ASSERT_EQ(t.numImages(), 3);
  // Kept from before the rotations, as the reference for size and content.
  const Image first = t.GetImageAsHBitmap(0);

  // The page operations return 0 for success and -1 for failure, unlike Acquire and SetCap, where
  // 1 is success.
  EXPECT_EQ(t.RotateImage(0, 90, 0), 0);
  EXPECT_EQ(t.GetImageAsHBitmap(0).width(), first.height());
  EXPECT_EQ(t.RotateImage(0, 270, 0), 0);
  // 90 + 270 = 360 degrees, and quarter turns must bring back the identical image.
  EXPECT_EQ(t.GetImageAsHBitmap(0), first);
  EXPECT_EQ(t.RotateImage(0, 10, rgb(255, 255, 255)), 0);
  // A slanted page needs a wider frame to hold its corners. Image 0 stays like this for the rest
  // of the test.
  EXPECT_GT(t.GetImageAsHBitmap(0).width(), first.width());
  EXPECT_EQ(t.DetectImageBorder(1, 0, 5, 5), 0);
  EXPECT_EQ(t.DespeckleImage(1, 8, 400, 30, 25), 0);
  // A bad parameter and a bad index both return -1; errorCode() tells them apart.
  EXPECT_EQ(t.DespeckleImage(1, -8, 400, 30, 25), -1);
  EXPECT_EQ(t.errorCode(), teImageOperation);
  EXPECT_EQ(t.DetectImageBorder(3, 0, 5, 5), -1);
  EXPECT_EQ(t.errorCode(), teNoSuchImage);
  EXPECT_TRUE(t.GetImageAsHBitmap(7).empty());
  EXPECT_EQ(t.errorCode(), teNoSuchImage);

  // Multi-page: every SaveImage adds a page to the file.
  const String multi = scantest::workFile("control-multi.tif");
  // With multi-page on, a file left from an earlier run would be extended and the page count below
  // would be wrong.
  std::remove(rtl::toUtf8(multi).c_str());
  t.setTiffMultiPage(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.SaveImage(i, multi), 0) << rtl::toUtf8(t.errorString());
  const auto pages = loadTiff(multi);
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Compared with the buffer as it is now, because image 0 is no longer the page saved in first.
    EXPECT_EQ(pages[i], t.GetImageAsHBitmap(i));
    EXPECT_EQ(pages[i].xDpi(), 60);
  }
  // Single page: the file is replaced.
  t.setTiffMultiPage(0);
  ASSERT_EQ(t.SaveImage(2, multi), 0);
  EXPECT_EQ(loadTiff(multi).size(), 1u);
  EXPECT_EQ(t.SaveImage(0, scantest::workFile("no/such/dir/x.tif")), -1);
  EXPECT_EQ(t.errorCode(), teFileError);

  EXPECT_EQ(t.DeleteImage(1), 0);
  EXPECT_EQ(t.numImages(), 2);
  // Deleting closes the gap: with two images left, the indexes are 0 and 1, and 2 no longer
  // exists. For the same reason index 0 can be deleted twice below.
  EXPECT_EQ(t.DeleteImage(2), -1);
  EXPECT_EQ(t.DeleteImage(0), 0);
  EXPECT_EQ(t.DeleteImage(0), 0);
  EXPECT_EQ(t.numImages(), 0);
  EXPECT_TRUE(t.GetCurrentImageAsHBitmap().empty());
}

TEST(ScanControl, SourceEntriesAreClassified) {
  struct Case {
    const char* entry;
    bool feeder, duplex;
  };
  // The decision rests on the entry's text alone. Both the short and the long feeder names count,
  // and a duplex entry is a feeder too.
  const Case cases[] = {{"Flatbed", false, false}, {"Automatic Document Feeder", true, false},
                        {"ADF", true, false},       {"ADF Front", true, false},
                        {"ADF Duplex", true, true}, {"Transparency Adapter", false, false},
                        {"Document Feeder (both sides)", true, true}};
  for (const Case& k : cases) {
    const SourceKind s = classifySource(k.entry);
    EXPECT_EQ(s.feeder, k.feeder) << k.entry;
    EXPECT_EQ(s.duplex, k.duplex) << k.entry;
  }
}

TEST(ScanControl, FollowsTheScanningFormsSequence) {
  // The calls the scanning form makes for a two-sided feeder scan with a page size, unit and
  // layout, in its order; the indicator capability is refused and the form goes on.
  TTwain t;
  std::vector<int> flags;
  // Built without OpenControl because here the handler is set before StartDevice and the second
  // device is used.
  t.OnPostScan = [&](TTwain*, int flag) { flags.push_back(flag); };
  ASSERT_EQ(t.StartDevice(), 1);
  t.setSourceIndex(1);
  t.setShowUI(1);
  ASSERT_EQ(t.OpenDataSource(), 1);
  t.setCapability(CAP_INDICATORS);
  t.setCapType(ctOneValue);
  t.setCapValue(1.0);
  // A refused capability must not stop the settings that follow, which the page checks at the end
  // confirm.
  EXPECT_EQ(t.SetCap(), 0);
  t.setPixelType(ptBW);
  t.setTransferMode(1);
  t.setResolution(150);
  t.setPageSize(13);
  t.setUnitOfMeasure(unCentimeters);
  // Follows the page size and the unit on purpose: the later layout replaces A6, and its edges are
  // centimetres. The result is 8.5 - 0.5 = 8 cm wide and 10.5 - 0.5 = 10 cm high.
  ASSERT_EQ(t.SetImageLayout(0.5, 0.5, 8.5, 10.5), 1);
  t.setMaxImages(100);
  t.setAutoCleanBuffer(1);
  t.setTiffMultiPage(1);
  t.setTiffCompression(10);
  ASSERT_EQ(t.feederPresent(), 1);
  t.setFeederEnabled(1);
  // The check keeps the duplex setter away from a one-sided feeder such as this one.
  if (t.duplex() != 0) t.setDuplexEnabled(0);
  ASSERT_EQ(t.feederLoaded(), 1);
  t.setXferCount(-1);
  t.setAutoFeed(1);
  ASSERT_EQ(t.Acquire(), 1) << rtl::toUtf8(t.errorString());
  EXPECT_EQ(flags, std::vector<int>(10, 0));
  const Image page = t.GetCurrentImageAsHBitmap();
  EXPECT_EQ(page.format(), PixelFormat::BlackWhite);
  // 80 / 25.4 * 150 = 472.4 pixels wide and 100 / 25.4 * 150 = 590.6 high, so the layout won over
  // the page size.
  EXPECT_NEAR(page.width(), 80 / 25.4 * 150, 1.5);
  EXPECT_NEAR(page.height(), 100 / 25.4 * 150, 1.5);
  EXPECT_EQ(page.xDpi(), 150);
  const String name = scantest::workFile("feeder.tif");
  std::remove(rtl::toUtf8(name).c_str());
  // Multi-page is on, so the ten saves build one file of ten pages.
  for (int i = 0; i < t.numImages(); ++i) ASSERT_EQ(t.SaveImage(i, name), 0);
  EXPECT_EQ(loadTiff(name).size(), 10u);
}
