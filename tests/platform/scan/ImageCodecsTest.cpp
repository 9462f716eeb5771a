/*
 * Saves generated test pages as BMP, JPEG and TIFF, loads them back and compares pixels, size and
 * resolution, exactly for lossless formats and by average brightness for lossy ones. It also
 * checks that failed saves keep the old file and that PageBuffer returns its stored pages
 * unchanged. The tests write real files through workFile, and some look at the raw bytes as well,
 * so that a matching mistake in saving and loading can't hide.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"
#include "platform/scan/ImageCodecs.h"
#include "platform/scan/PageBuffer.h"
#include "tests/platform/scan/TestPages.h"

using namespace scan;
using scantest::patternPage;
using scantest::workFile;

namespace {

const PixelFormat kFormats[] = {PixelFormat::BlackWhite, PixelFormat::Gray8, PixelFormat::Rgb24};

// Average brightness difference per pixel. Both images must have the same size, because b is read
// at a's coordinates, and a must not be empty, or the division has no meaning.
double meanDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) sum += std::abs(a.luminance(x, y) - b.luminance(x, y));
  return sum / (a.width() * a.height());
}

// A file that can't be opened gives an empty string, so callers check the size before they index
// into it.
std::string fileBytes(const String& name) {
  std::ifstream in(rtl::toUtf8(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ImageCodecs, BmpKeepsEveryPixelSizeAndResolution) {
  for (PixelFormat f : kFormats) {
    SCOPED_TRACE(int(f));
    // BMP rows are padded to a multiple of 4 bytes. At 83 pixels a row needs 11, 83 or 249 bytes,
    // stored as 12, 84 and 252, so padding is needed in all three formats.
    const Image page = patternPage(83, 41, f, 300);  // odd width: row padding
    const String name = workFile("page.bmp");
    saveBmp(page, name);
    const Image back = loadBmp(name);
    EXPECT_EQ(back, page);
    EXPECT_EQ(back.xDpi(), 300);
    EXPECT_EQ(back.yDpi(), 300);
    const std::string bytes = fileBytes(name);
    // The two BMP headers take 14 + 40 = 54 bytes; byte 28 below is the low byte of the bits per
    // pixel.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), f == PixelFormat::BlackWhite ? 1 : f == PixelFormat::Gray8 ? 8 : 24);
  }
}

TEST(ImageCodecs, JpegKeepsSizeResolutionAndThePicture) {
  for (PixelFormat f : kFormats) {
    SCOPED_TRACE(int(f));
    const Image page = patternPage(120, 90, f, 200);
    const String name = workFile("page.jpg");
    saveJpeg(page, name);
    const Image back = loadJpeg(name);
    EXPECT_EQ(back.width(), 120);
    EXPECT_EQ(back.height(), 90);
    EXPECT_EQ(back.xDpi(), 200);
    // JPEG has no one-bit form, so a black and white page comes back as gray.
    EXPECT_EQ(back.format(), f == PixelFormat::Rgb24 ? PixelFormat::Rgb24 : PixelFormat::Gray8);
    EXPECT_LT(meanDifference(back, page), 12.0);
    EXPECT_EQ(fileBytes(name).substr(0, 3), "\xFF\xD8\xFF");
  }
}

TEST(ImageCodecs, TiffRoundTripsWithEveryCompression) {
  struct Case {
    int compression;
    PixelFormat format;
    bool lossless;
  };
  // Lossless rows must come back pixel for pixel. The JPEG rows are only held to a small average
  // difference, and black and white isn't among them because saveTiff refuses that pair.
  const Case cases[] = {
      {tcNone, PixelFormat::BlackWhite, true}, {tcNone, PixelFormat::Gray8, true},
      {tcNone, PixelFormat::Rgb24, true},      {tcCcittGroup3, PixelFormat::BlackWhite, true},
      {tcCcittGroup4, PixelFormat::BlackWhite, true}, {tcLzw, PixelFormat::Gray8, true},
      {tcLzw, PixelFormat::Rgb24, true},       {tcLzw, PixelFormat::BlackWhite, true},
      {tcJpeg, PixelFormat::Gray8, false},     {tcJpeg, PixelFormat::Rgb24, false},
      {tcZip, PixelFormat::Rgb24, true},       {tcPackBits, PixelFormat::Gray8, true},
      {tcAuto, PixelFormat::BlackWhite, true}, {tcAuto, PixelFormat::Rgb24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << " format " << int(c.format));
    const Image page = patternPage(97, 64, c.format, 300);
    const String name = workFile("page.tif");
    saveTiff(page, name, c.compression, false);
    const std::vector<Image> back = loadTiff(name);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].width(), 97);
    EXPECT_EQ(back[0].height(), 64);
    EXPECT_EQ(back[0].xDpi(), 300);
    EXPECT_EQ(back[0].yDpi(), 300);
    if (c.lossless)
      EXPECT_EQ(back[0], page);
    else
      EXPECT_LT(meanDifference(back[0], page), 12.0);
  }
}

TEST(ImageCodecs, TiffAppendMakesAMultiPageFile) {
  const String name = workFile("batch.tif");
  // A file left by an earlier run would add its pages to the count, since the saves below append.
  std::remove(rtl::toUtf8(name).c_str());
  const Image pages[] = {patternPage(50, 70, PixelFormat::BlackWhite, 200), patternPage(60, 40, PixelFormat::Gray8, 300),
                         patternPage(30, 30, PixelFormat::Rgb24, 150)};
  for (const Image& p : pages) saveTiff(p, name, tcAuto, true);
  std::vector<Image> back = loadTiff(name);
  // Stops the test here if pages are missing, as the loop would read past the end of the vector.
  ASSERT_EQ(back.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i], pages[i]);
    EXPECT_EQ(back[i].xDpi(), pages[i].xDpi());
  }
  // Without append the file holds the one new page.
  saveTiff(pages[1], name, tcLzw, false);
  back = loadTiff(name);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], pages[1]);
}

TEST(ImageCodecs, FailuresRaiseAndLeaveTheOldFile) {
  const String name = workFile("keep.tif");
  const Image gray = patternPage(20, 20, PixelFormat::Gray8);
  saveTiff(gray, name, tcLzw, false);
  const std::string before = fileBytes(name);
  EXPECT_THROW(saveTiff(gray, name, tcCcittGroup4, false), EFCreateError);
  EXPECT_THROW(saveTiff(gray, name, 7, false), EFCreateError);
  EXPECT_THROW(saveTiff(patternPage(20, 20, PixelFormat::BlackWhite), name, tcJpeg, false), EFCreateError);
  // The three refused saves above must not have touched a single byte of the existing file.
  EXPECT_EQ(fileBytes(name), before);

  EXPECT_THROW(loadTiff(workFile("missing.tif")), EFOpenError);
  EXPECT_THROW(loadJpeg(workFile("missing.jpg")), EFOpenError);
  const String junk = workFile("junk.bin");
  std::ofstream(rtl::toUtf8(junk)) << "this is not a picture at all, but long enough to look at it..............";
  // A file that exists but can't be decoded raises a different exception from a missing one.
  EXPECT_THROW(loadJpeg(junk), EReadError);
  EXPECT_THROW(loadBmp(junk), EReadError);
  EXPECT_THROW(loadTiff(junk), EStreamError);
  EXPECT_THROW(saveBmp(gray, workFile("no/such/folder/x.bmp")), EFCreateError);
}

TEST(PageBuffer, KeepsPagesCompactAndInOrder) {
  PageBuffer buffer;
  // A "text page" at 300 dpi: white A4 with lines of dark blocks.
  Image text(2480, 3508, PixelFormat::Gray8, 300, 300);
  // Draws 40 lines of 12 blocks, each 120 x 30 pixels. The last one ends at (2190, 3255), inside
  // the page.
  for (int line = 0; line < 40; ++line)
    for (int word = 0; word < 12; ++word)
      scantest::paint(text, 200 + word * 170, 300 + line * 75, 200 + word * 170 + 120, 300 + line * 75 + 30,
                      rgb(30, 30, 30));
  const Image pages[] = {text, patternPage(64, 48, PixelFormat::Rgb24), patternPage(33, 7, PixelFormat::BlackWhite)};
  for (const Image& p : pages) buffer.add(p);
  ASSERT_EQ(buffer.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer.get(i), pages[i]);
  EXPECT_EQ(buffer.get(0).xDpi(), 300);
  // The text page alone takes 2480 x 3508 bytes, about 8.7 million, so all three stored pages
  // together must stay below about 435,000.
  EXPECT_LT(buffer.storedBytes(), text.data().size() / 20);

  buffer.replace(1, pages[2]);
  EXPECT_EQ(buffer.get(1), pages[2]);
  // Later pages move down by one: the page put at index 1 above is now at index 0, and index 2 is
  // out of range.
  buffer.remove(0);
  ASSERT_EQ(buffer.count(), 2);
  EXPECT_EQ(buffer.get(0), pages[2]);
  EXPECT_THROW(buffer.get(2), std::out_of_range);
  EXPECT_THROW(buffer.remove(-1), std::out_of_range);
  buffer.clear();
  EXPECT_EQ(buffer.count(), 0);
}
