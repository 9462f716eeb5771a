#pragma once
// Image files of the scanned pages: JPEG (through libjpeg), BMP (our own writer and reader)
// and TIFF (through libtiff, one or more pages per file). Writers replace an existing file
// only once the new one is complete; failures raise the platform's stream exceptions.

#include <vector>

#include "platform/rtl/RtlString.h"
#include "platform/scan/Image.h"

namespace scan {

// TIFF compression codes of the scanning control's tiffCompression.
enum TiffCompression : int {
  tcNone = 0,
  tcCcittGroup3 = 1,  // black-and-white pages only
  tcCcittGroup4 = 2,  // black-and-white pages only
  tcLzw = 3,
  tcJpeg = 4,  // grey and colour pages only
  tcZip = 5,
  tcPackBits = 6,
  tcAuto = 10,  // Group 4 for black-and-white pages, LZW for the others
};
bool isTiffCompression(int code);

// The quality the JPEG files get unless told otherwise (the image class's default).
constexpr int kDefaultJpegQuality = 75;

// Black-and-white pages are written as grey JPEGs.
void saveJpeg(const Image& image, const String& fileName, int quality = kDefaultJpegQuality);
Image loadJpeg(const String& fileName);

// 1-bit (black-and-white), 8-bit grey-palette or 24-bit files, bottom-up, with resolution.
void saveBmp(const Image& image, const String& fileName);
// Reads uncompressed 1-, 4-, 8-, 24- and 32-bit files.
Image loadBmp(const String& fileName);

// Writes one page; with append the page is added behind the pages of an existing file
// (a missing file is created), otherwise the file holds this page alone.
void saveTiff(const Image& image, const String& fileName, int compression, bool append);
// Every page of the file, in order.
std::vector<Image> loadTiff(const String& fileName);

}  // namespace scan
