/*
 * Moves images between memory and JPEG, BMP and TIFF files, reporting failure by throwing through
 * the three fail helpers. A save first checks the image and its options, then writes to a
 * ReplacingFile and commits it after the file has been closed; an appending TIFF save instead
 * writes straight into the existing file. JPEG errors leave the library by longjmp, so the libjpeg
 * calls sit in two functions that answer true or false, and the exception is thrown by their
 * callers. TIFF errors arrive through a handler that stores the text per thread, where saveTiff
 * and loadTiff pick it up. BMP files are built and parsed byte by byte, with sizes and offsets
 * checked before pixels are touched.
 */
#include "platform/scan/ImageCodecs.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include <jpeglib.h>
#include <tiffio.h>

#include "platform/rtl/SysUtils.h"

namespace scan {

namespace {

// Backslashes become slashes on a copy, so callers may pass Windows-style paths; the caller's own
// string, used in error messages, keeps its form.
std::string osName(const String& fileName) {
  String s = fileName;
  for (auto& ch : s)
    if (ch == u'\\') ch = u'/';
  return rtl::toUtf8(s);
}

[[noreturn]] void failCreate(const String& fileName, const std::string& why) {
  throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + rtl::fromUtf8(why));
}
[[noreturn]] void failOpen(const String& fileName, const std::string& why) {
  throw EFOpenError(u"Cannot open file \"" + fileName + u"\". " + rtl::fromUtf8(why));
}
[[noreturn]] void failRead(const String& fileName, const std::string& why) {
  throw EReadError(u"Cannot read image file \"" + fileName + u"\". " + rtl::fromUtf8(why));
}

// The result of fclose is dropped here, which suits reading and error paths. The savers release
// the pointer and close by hand, because a failed close can mean lost data.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A file written under a temporary name beside its target and renamed over it once complete,
// so that a failed write never destroys the file it was to replace.
class ReplacingFile {
 public:
  // FTemp is built from FTarget, so FTarget must stay declared before it. For target page.bmp and
  // process 42 the temporary name is page.bmp.tmp42, in the same directory, which keeps the rename
  // within one file system.
  explicit ReplacingFile(const String& fileName)
      : FName(fileName), FTarget(osName(fileName)),
        FTemp(FTarget + ".tmp" + std::to_string(::getpid())) {}
  ~ReplacingFile() {
    // Runs on each path that did not commit, including a thrown exception. The file handle should
    // be declared after this object, or in an inner scope, so that it is closed before the
    // removal.
    if (!FDone) std::remove(FTemp.c_str());
  }
  const std::string& tempName() const { return FTemp; }
  void commit() {
    // If the rename fails, FDone stays false and the destructor still removes the temporary file.
    // The caller must have closed the file first, so that its buffered bytes are on their way to
    // disk.
    if (std::rename(FTemp.c_str(), FTarget.c_str()) != 0) failCreate(FName, std::strerror(errno));
    FDone = true;
  }

 private:
  String FName;
  std::string FTarget;
  std::string FTemp;
  bool FDone = false;
};

// Two decimals hide the loss of whole-number units in files: 300 dpi is stored in a BMP as 11811
// pixels per metre, which reads back as 299.9994 and rounds to 300.
double roundDpi(double v) { return std::round(v * 100) / 100; }

// ---- JPEG ----------------------------------------------------------------

struct JpegError {
  // Must stay the first member: the library hands back a pointer to mgr, and jpegErrorExit casts
  // it to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  // The library requires that error_exit does not return. The text is formatted into the struct
  // first, since the jump abandons the frames in between.
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}
// Replaces the library's message output. Warnings about damaged data also end here, so a call
// fails only on errors that reach error_exit.
void jpegQuiet(j_common_ptr, int) {}

// Runs the compressor; answers false with the library's text on failure. Kept free of
// objects with destructors because the library leaves through longjmp.
bool compressJpeg(std::FILE* f, const Image& img, const std::uint8_t* rows, std::size_t stride,
                  int quality, char* why) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegQuiet;
  // Set before the first library call that can fail. A later error comes back here with value 1,
  // and the text is copied out because err dies with this frame.
  if (setjmp(err.jump)) {
    std::strcpy(why, err.text);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(img.width());
  cinfo.image_height = static_cast<JDIMENSION>(img.height());
  const bool colour = img.format() == PixelFormat::Rgb24;
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space to be set already, and resets the density fields, so the resolution has
  // to be filled in after this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (img.xDpi() > 0 && img.yDpi() > 0) {
    cinfo.density_unit = 1;  // dots per inch
    // The JPEG header holds densities in 16 bits, so larger values are capped at 65535 before the
    // conversion. Without a known resolution the library's default of no unit stays.
    cinfo.X_density = static_cast<UINT16>(std::lround(std::min(img.xDpi(), 65535.0)));
    cinfo.Y_density = static_cast<UINT16>(std::lround(std::min(img.yDpi(), 65535.0)));
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const, but the compressor only reads the row. Passing one row
    // at a time lets the stride stay outside the library, and next_scanline advances by itself.
    JSAMPROW row = const_cast<JSAMPROW>(rows + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct JpegHeader {
  int width = 0, height = 0, components = 0;
  double xDpi = 0, yDpi = 0;
};

bool decompressJpeg(std::FILE* f, JpegHeader* hdr, Image* out, char* why) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegQuiet;
  if (setjmp(err.jump)) {
    std::strcpy(why, err.text);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Grey files stay grey and everything else is requested as RGB. The choice has to be made
  // between reading the header and starting the decompressor; a colour space the library cannot
  // convert ends in jpegErrorExit.
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  hdr->width = static_cast<int>(cinfo.output_width);
  hdr->height = static_cast<int>(cinfo.output_height);
  hdr->components = cinfo.output_components;
  // Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 becomes 299.72 dpi. With
  // another unit the numbers give only an aspect ratio, and the resolution stays 0, meaning
  // unknown.
  if (cinfo.density_unit == 1) {
    hdr->xDpi = cinfo.X_density, hdr->yDpi = cinfo.Y_density;
  } else if (cinfo.density_unit == 2) {
    hdr->xDpi = roundDpi(cinfo.X_density * 2.54), hdr->yDpi = roundDpi(cinfo.Y_density * 2.54);
  }
  *out = Image(hdr->width, hdr->height, gray ? PixelFormat::Gray8 : PixelFormat::Rgb24, hdr->xDpi, hdr->yDpi);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are decoded straight into the image. This works because image rows have no padding: 100
    // RGB pixels take 300 bytes on both sides.
    JSAMPROW row = out->row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- BMP -----------------------------------------------------------------

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// Each byte is widened to unsigned before the shift, since shifting a promoted int by 24 could run
// into its sign bit.
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// ---- TIFF ----------------------------------------------------------------

thread_local std::string tiffLastError;

// The handler is set for the whole process, but the text is thread-local, so threads working on
// different files do not mix messages. A newer message replaces the older one, and text beyond 511
// characters is cut.
void tiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiffLastError = module ? std::string(module) + ": " + buf : std::string(buf);
}
void tiffWarning(const char*, const char*, va_list) {}

void installTiffHandlers() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together, so calling this at the start of each TIFF function costs little.
  static const bool once = [] {
    TIFFSetErrorHandler(tiffError);
    TIFFSetWarningHandler(tiffWarning);
    return true;
  }();
  (void)once;
}

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace

// ---- JPEG ----------------------------------------------------------------

void saveJpeg(const Image& image, const String& fileName, int quality) {
  // Options are checked before the temporary file exists, so a refused call leaves nothing on disk
  // to tidy up.
  if (image.empty()) failCreate(fileName, "The image is empty.");
  if (quality < 1 || quality > 100) failCreate(fileName, "The JPEG quality must lie between 1 and 100.");
  // The compressor takes whole bytes per sample, so packed bits are widened to grey first. For
  // other formats gray stays empty and src refers to the caller's image without a copy; gray must
  // therefore live as long as src.
  const Image gray = image.format() == PixelFormat::BlackWhite ? image.convert(PixelFormat::Gray8) : Image();
  const Image& src = gray.empty() ? image : gray;
  ReplacingFile target(fileName);
  char why[JMSG_LENGTH_MAX + 1] = {};
  {
    // The inner scope ends the life of the handle before commit. When something throws inside it,
    // the file is likewise closed before target removes it.
    FilePtr f(std::fopen(target.tempName().c_str(), "wb"));
    if (!f) failCreate(fileName, std::strerror(errno));
    if (!compressJpeg(f.get(), src, src.data().data(), src.stride(), quality, why)) failCreate(fileName, why);
    // Writes are buffered, so a full disk may show up only at the flush or the close. Both are
    // tested before the rename, otherwise an incomplete file could replace a good one.
    if (std::fflush(f.get()) != 0 || std::ferror(f.get())) failCreate(fileName, std::strerror(errno));
    // Ownership is released before closing so that the deleter does not close the same file a
    // second time.
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0) failCreate(fileName, std::strerror(errno));
  }
  target.commit();
}

Image loadJpeg(const String& fileName) {
  FilePtr f(std::fopen(osName(fileName).c_str(), "rb"));
  if (!f) failOpen(fileName, std::strerror(errno));
  JpegHeader hdr;
  Image out;
  char why[JMSG_LENGTH_MAX + 1] = {};
  // On failure out may hold a partly decoded picture; the exception drops it.
  if (!decompressJpeg(f.get(), &hdr, &out, why)) failRead(fileName, why);
  return out;
}

// ---- BMP -----------------------------------------------------------------

void saveBmp(const Image& image, const String& fileName) {
  if (image.empty()) failCreate(fileName, "The image is empty.");
  const int w = image.width(), h = image.height();
  int bits = 24, colours = 0;
  if (image.format() == PixelFormat::BlackWhite) bits = 1, colours = 2;
  if (image.format() == PixelFormat::Gray8) bits = 8, colours = 256;
  // BMP rows are padded to a multiple of four bytes. A width of 10 at 24 bits gives (240 + 31) /
  // 32 = 8 words, so 32 bytes; at 1 bit it gives 4 bytes.
  const std::size_t rowSize = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  // File header, info header and four bytes per palette entry: 62 bytes for 1 bit, 1078 for 8 bits
  // and 54 for 24 bits. The pixels start right behind.
  const std::size_t headerSize = 14 + 40 + 4 * static_cast<std::size_t>(colours);
  const std::size_t imageSize = rowSize * h;
  // The size fields of the format are 32 bits wide; the sum is formed in size_t and checked before
  // it is narrowed.
  if (headerSize + imageSize > 0xFFFFFFFFull) failCreate(fileName, "The image is too large for a BMP file.");

  std::vector<std::uint8_t> head(headerSize, 0);
  head[0] = 'B', head[1] = 'M';
  put32(head, 2, static_cast<std::uint32_t>(headerSize + imageSize));
  put32(head, 10, static_cast<std::uint32_t>(headerSize));
  put32(head, 14, 40);
  put32(head, 18, static_cast<std::uint32_t>(w));
  put32(head, 22, static_cast<std::uint32_t>(h));  // positive: rows bottom-up
  put16(head, 26, 1);
  put16(head, 28, static_cast<std::uint32_t>(bits));
  put32(head, 30, 0);  // uncompressed
  put32(head, 34, static_cast<std::uint32_t>(imageSize));
  // The format stores pixels per metre. 300 dpi becomes 11811, and an unknown resolution of 0
  // stays 0.
  put32(head, 38, static_cast<std::uint32_t>(std::lround(image.xDpi() / 0.0254)));
  put32(head, 42, static_cast<std::uint32_t>(std::lround(image.yDpi() / 0.0254)));
  put32(head, 46, static_cast<std::uint32_t>(colours));
  for (int i = 0; i < colours; ++i) {
    // Grey ramp; for 1 bit entry 0 is black and entry 1 white.
    const std::uint8_t v = colours == 2 ? (i ? 255 : 0) : static_cast<std::uint8_t>(i);
    // Entries are blue, green, red and a reserved byte; the reserved one keeps the zero from the
    // vector's initialisation.
    head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = v;
  }

  ReplacingFile target(fileName);
  FilePtr f(std::fopen(target.tempName().c_str(), "wb"));
  if (!f) failCreate(fileName, std::strerror(errno));
  bool ok = std::fwrite(head.data(), 1, head.size(), f.get()) == head.size();
  // Zeroed once and reused: the row code overwrites just the pixel bytes, so the padding at the
  // end stays zero.
  std::vector<std::uint8_t> line(rowSize, 0);
  // Starts with the last row because a positive height announces bottom-up storage. A failed write
  // stops the loop through ok.
  for (int y = h - 1; ok && y >= 0; --y) {
    const std::uint8_t* src = image.row(y);
    switch (image.format()) {
      case PixelFormat::BlackWhite:
        // Our set bit is black, which is palette entry 0 here.
        for (std::size_t i = 0; i < image.stride(); ++i) line[i] = static_cast<std::uint8_t>(~src[i]);
        // The inversion also turned the unused bits of the last byte into ones. For width 10, w &
        // 7 is 2 and the mask becomes 0xC0, keeping the two real pixels.
        if (w & 7) line[image.stride() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w & 7));
        break;
      case PixelFormat::Gray8: std::memcpy(line.data(), src, w); break;
      case PixelFormat::Rgb24:
        // The file wants blue, green, red, so the outer two bytes change places.
        for (int x = 0; x < w; ++x) {
          line[3 * x] = src[3 * x + 2];
          line[3 * x + 1] = src[3 * x + 1];
          line[3 * x + 2] = src[3 * x];
        }
        break;
    }
    ok = std::fwrite(line.data(), 1, rowSize, f.get()) == rowSize;
  }
  if (!ok || std::fflush(f.get()) != 0) failCreate(fileName, std::strerror(errno));
  if (std::fclose(f.release()) != 0) failCreate(fileName, std::strerror(errno));
  target.commit();
}

Image loadBmp(const String& fileName) {
  FilePtr f(std::fopen(osName(fileName).c_str(), "rb"));
  if (!f) failOpen(fileName, std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  {
    std::uint8_t buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.insert(bytes.end(), buf, buf + got);
    if (std::ferror(f.get())) failRead(fileName, std::strerror(errno));
  }
  // 54 bytes cover both headers, so the fixed offsets read below stay inside the buffer.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') failRead(fileName, "Not a BMP file.");
  const std::uint32_t offset = get32(&bytes[10]);
  const std::uint32_t infoSize = get32(&bytes[14]);
  if (infoSize < 40 || 14 + infoSize > bytes.size()) failRead(fileName, "Unsupported BMP header.");
  const std::int32_t w = static_cast<std::int32_t>(get32(&bytes[18]));
  std::int32_t hRaw = static_cast<std::int32_t>(get32(&bytes[22]));
  const int bits = static_cast<int>(get16(&bytes[28]));
  const std::uint32_t compression = get32(&bytes[30]);
  const double xDpi = roundDpi(static_cast<std::int32_t>(get32(&bytes[38])) * 0.0254);
  const double yDpi = roundDpi(static_cast<std::int32_t>(get32(&bytes[42])) * 0.0254);
  std::uint32_t colours = get32(&bytes[46]);
  const bool topDown = hRaw < 0;
  // Widened to 64 bits before negating, because the smallest 32-bit value has no positive
  // counterpart. A negative height means that the first stored row is the top one.
  const std::int64_t h = topDown ? -static_cast<std::int64_t>(hRaw) : hRaw;
  if (w <= 0 || h <= 0 || w > 1000000 || h > 1000000) failRead(fileName, "Bad BMP size.");
  if (compression != 0 && !(compression == 3 && bits == 32)) failRead(fileName, "Compressed BMP files are not supported.");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) failRead(fileName, "Unsupported BMP colour depth.");
  const std::size_t rowSize = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  // The offset is compared first so that the subtraction cannot wrap. After this test each row
  // read in the pixel loop lies within the buffer.
  if (offset > bytes.size() || rowSize * h > bytes.size() - offset) failRead(fileName, "The BMP file is truncated.");

  std::vector<Color> palette;
  if (bits <= 8) {
    // Zero stands for a full palette, and a count too large for the depth is brought down to it: 4
    // bits give at most 16 entries.
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    const std::size_t pal = 14 + infoSize;
    // The palette must end before the pixels start, and offset is already known to lie inside the
    // file, so the entry reads below are in range.
    if (pal + 4 * colours > offset) failRead(fileName, "The BMP palette is truncated.");
    for (std::uint32_t i = 0; i < colours; ++i)
      palette.push_back(rgb(bytes[pal + 4 * i + 2], bytes[pal + 4 * i + 1], bytes[pal + 4 * i]));
  }
  bool grayPalette = true;
  for (Color c : palette) grayPalette = grayPalette && redOf(c) == greenOf(c) && greenOf(c) == blueOf(c);
  // A 1-bit file with a coloured palette becomes Rgb24 instead. For grey palettes setPixel decides
  // by brightness, so files with white as entry 0 and files with black as entry 0 both come out
  // right.
  bool twoTone = bits == 1 && grayPalette;
  PixelFormat fmt = PixelFormat::Rgb24;
  if (twoTone)
    fmt = PixelFormat::BlackWhite;
  else if (bits <= 8 && grayPalette)
    fmt = PixelFormat::Gray8;

  Image out(w, static_cast<int>(h), fmt, xDpi, yDpi);
  for (std::int64_t y = 0; y < h; ++y) {
    // The output runs top to bottom either way. In a bottom-up file of three rows, output row 0
    // takes stored row 2.
    const std::uint8_t* src = &bytes[offset + rowSize * (topDown ? y : h - 1 - y)];
    const int oy = static_cast<int>(y);
    for (int x = 0; x < w; ++x) {
      Color c;
      if (bits == 24 || bits == 32) {
        // 32-bit pixels advance by four bytes, and the fourth byte is ignored.
        const std::uint8_t* p = src + x * (bits / 8);
        c = rgb(p[2], p[1], p[0]);
      } else {
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 5 is the low half of byte 2;
        // at 1 bit, x = 10 is byte 1 shifted right by 5.
        unsigned idx;
        if (bits == 8) idx = src[x];
        else if (bits == 4) idx = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
        // A short palette may leave indexes without an entry; those pixels turn black.
        c = idx < palette.size() ? palette[idx] : 0;
      }
      out.setPixel(x, oy, c);
    }
  }
  return out;
}

// ---- TIFF ----------------------------------------------------------------

bool isTiffCompression(int code) {
  // The codes 0 to 6 are contiguous and 10 stands apart, so 7 to 9 are refused.
  return (code >= tcNone && code <= tcPackBits) || code == tcAuto;
}

void saveTiff(const Image& image, const String& fileName, int compression, bool append) {
  installTiffHandlers();
  if (image.empty()) failCreate(fileName, "The image is empty.");
  if (!isTiffCompression(compression)) failCreate(fileName, "Unknown TIFF compression " + std::to_string(compression) + ".");
  const bool bw = image.format() == PixelFormat::BlackWhite;
  // Resolved before the checks below, so they and the tag switch see a concrete scheme.
  if (compression == tcAuto) compression = bw ? tcCcittGroup4 : tcLzw;
  if ((compression == tcCcittGroup3 || compression == tcCcittGroup4) && !bw)
    failCreate(fileName, "CCITT compression needs a black-and-white page.");
  if (compression == tcJpeg && bw) failCreate(fileName, "JPEG compression needs a grey or colour page.");

  // Stays null when appending, since the page then goes into the real file. It is declared before
  // tif so that, on an exception, the TIFF closes before the temporary file is removed.
  std::unique_ptr<ReplacingFile> target;
  std::string path = osName(fileName);
  if (!append) {
    target = std::make_unique<ReplacingFile>(fileName);
    path = target->tempName();
  }
  // Old text must go, because the string decides after the close whether the save succeeded.
  tiffLastError.clear();
  TiffPtr tif(TIFFOpen(path.c_str(), append ? "a" : "w"));
  if (!tif) failCreate(fileName, tiffLastError.empty() ? std::strerror(errno) : tiffLastError);
  TIFF* t = tif.get();
  const int spp = image.format() == PixelFormat::Rgb24 ? 3 : 1;
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bw ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // A set bit is black in the image, which is what MINISWHITE means, so the packed rows go out
  // without inversion.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               bw ? PHOTOMETRIC_MINISWHITE : (spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (image.xDpi() > 0 && image.yDpi() > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(image.xDpi()));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(image.yDpi()));
  }
  int tag = COMPRESSION_NONE;
  switch (compression) {
    case tcCcittGroup3: tag = COMPRESSION_CCITTFAX3; break;
    case tcCcittGroup4: tag = COMPRESSION_CCITTFAX4; break;
    case tcLzw: tag = COMPRESSION_LZW; break;
    case tcJpeg: tag = COMPRESSION_JPEG; break;
    case tcZip: tag = COMPRESSION_ADOBE_DEFLATE; break;
    case tcPackBits: tag = COMPRESSION_PACKBITS; break;
    default: break;
  }
  if (TIFFSetField(t, TIFFTAG_COMPRESSION, tag) != 1) failCreate(fileName, tiffLastError);
  // The predictor and JPEG quality tags belong to the codec and exist only once the compression is
  // set, hence the order. The predictor stores differences between neighbouring samples and needs
  // whole-byte samples, so bit pages go without it.
  if ((tag == COMPRESSION_LZW || tag == COMPRESSION_ADOBE_DEFLATE) && !bw)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (tag == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, kDefaultJpegQuality);
  // The default depends on the width and sample layout set above. For JPEG it is rounded up to a
  // multiple of 16 because the codec wants whole blocks of rows: 21 becomes 32.
  const std::uint32_t rowsPerStrip =
      tag == COMPRESSION_JPEG ? 16 * ((TIFFDefaultStripSize(t, 0) + 15) / 16) : TIFFDefaultStripSize(t, 0);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // The library may encode a row in place (the predictor does), so it gets a copy.
  std::vector<std::uint8_t> line(image.stride());
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(line.data(), image.row(y), line.size());
    if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0) failCreate(fileName, tiffLastError);
  }
  if (!TIFFWriteDirectory(t)) failCreate(fileName, tiffLastError);
  // TIFFClose returns nothing, so failures while closing are visible only as handler text. That is
  // why the handle is released, closed here and the text tested before commit.
  TIFFClose(tif.release());
  if (!tiffLastError.empty()) failCreate(fileName, tiffLastError);
  if (target) target->commit();
}

std::vector<Image> loadTiff(const String& fileName) {
  installTiffHandlers();
  tiffLastError.clear();
  TiffPtr tif(TIFFOpen(osName(fileName).c_str(), "r"));
  if (!tif) failOpen(fileName, tiffLastError.empty() ? std::strerror(errno) : tiffLastError);
  TIFF* t = tif.get();
  std::vector<Image> pages;
  // TIFFOpen has already read the first page's directory, so the body runs before
  // TIFFReadDirectory moves to the next page.
  do {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG, unit = RESUNIT_INCH;
    float xr = 0, yr = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies the standard's value for a missing tag. The plain getter
    // leaves the variable alone, so the initial values above then apply.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr);
    // The limit also keeps the later casts to int in range.
    if (w == 0 || h == 0 || w > 1000000 || h > 1000000) failRead(fileName, "Bad TIFF page size.");
    const double toDpi = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const double xDpi = unit == RESUNIT_NONE ? 0 : roundDpi(xr * toDpi);
    const double yDpi = unit == RESUNIT_NONE ? 0 : roundDpi(yr * toDpi);
    const bool plainGray = (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
                           spp == 1 && (bps == 1 || bps == 8);
    const bool plainRgb = photometric == PHOTOMETRIC_RGB && spp == 3 && bps == 8 && planar == PLANARCONFIG_CONTIG;
    // The fast path copies rows as they are stored, which needs strips and a layout matching one
    // of the image formats; the scanline reader does not handle tiles.
    if (!TIFFIsTiled(t) && (plainGray || plainRgb)) {
      const PixelFormat fmt = plainRgb ? PixelFormat::Rgb24 : bps == 1 ? PixelFormat::BlackWhite : PixelFormat::Gray8;
      Image page(static_cast<int>(w), static_cast<int>(h), fmt, xDpi, yDpi);
      std::vector<std::uint8_t> line(TIFFScanlineSize(t));
      // Our black-and-white bit is black and our grey byte is brightness.
      const bool invert = plainGray && (bps == 1) == (photometric == PHOTOMETRIC_MINISBLACK);
      for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) failRead(fileName, tiffLastError);
        std::uint8_t* dst = page.row(static_cast<int>(y));
        std::memcpy(dst, line.data(), page.stride());
        // Needed for 1-bit pages where 0 is black and for 8-bit pages where 0 is white; there a
        // stored 0 becomes 255.
        if (invert)
          for (std::size_t i = 0; i < page.stride(); ++i) dst[i] = static_cast<std::uint8_t>(~dst[i]);
        // Clears the bits behind the last pixel, whether they came from the file or from the
        // inversion.
        if (fmt == PixelFormat::BlackWhite && (w & 7)) dst[page.stride() - 1] &= static_cast<std::uint8_t>(0xFF00 >> (w & 7));
      }
      pages.push_back(std::move(page));
    } else {
      // Anything else goes through the library's general RGBA reader.
      std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
      // The library's plain RGBA call returns the bottom row first; asking for top-left
      // orientation makes raster index y * w + x match the image.
      if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) failRead(fileName, tiffLastError);
      Image page(static_cast<int>(w), static_cast<int>(h), PixelFormat::Rgb24, xDpi, yDpi);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
          // The alpha byte is dropped, and the page is colour whatever the file's own layout was.
          page.setPixel(static_cast<int>(x), static_cast<int>(y), rgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)));
        }
      pages.push_back(std::move(page));
    }
  } while (TIFFReadDirectory(t));
  return pages;
}

}  // namespace scan
