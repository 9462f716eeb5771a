/*
 * Turns numeric scanning codes into something usable: a capability's name, a paper size in
 * millimetres, or the length of one unit of measure. The functions don't call each other and share
 * only constant tables, so they can be called in any order. Name and size lookups walk a table
 * from the front and answer an empty optional for a code that isn't in it. The list of page-size
 * codes is derived from the size table itself, so a code taken from that list can be looked up for
 * its dimensions.
 */
#include "platform/scan/TwainCaps.h"

#include <array>
#include <iterator>

namespace scan {

namespace {

// One row of the name table. The name points to a string literal, so the table owns nothing, and a
// String is built only when a lookup hits.
struct CapName {
  int code;
  const char16_t* name;
};

// The standard's capability codes and names, in its order.
constexpr CapName kCapNames[] = {
    {0x0001, u"CAP_XFERCOUNT"}, {0x0100, u"ICAP_COMPRESSION"}, {0x0101, u"ICAP_PIXELTYPE"},
    {0x0102, u"ICAP_UNITS"}, {0x0103, u"ICAP_XFERMECH"}, {0x1000, u"CAP_AUTHOR"},
    {0x1001, u"CAP_CAPTION"}, {0x1002, u"CAP_FEEDERENABLED"}, {0x1003, u"CAP_FEEDERLOADED"},
    {0x1004, u"CAP_TIMEDATE"}, {0x1005, u"CAP_SUPPORTEDCAPS"}, {0x1006, u"CAP_EXTENDEDCAPS"},
    {0x1007, u"CAP_AUTOFEED"}, {0x1008, u"CAP_CLEARPAGE"}, {0x1009, u"CAP_FEEDPAGE"},
    {0x100A, u"CAP_REWINDPAGE"}, {0x100B, u"CAP_INDICATORS"}, {0x100C, u"CAP_SUPPORTEDCAPSEXT"},
    {0x100D, u"CAP_PAPERDETECTABLE"}, {0x100E, u"CAP_UICONTROLLABLE"}, {0x100F, u"CAP_DEVICEONLINE"},
    {0x1010, u"CAP_AUTOSCAN"}, {0x1011, u"CAP_THUMBNAILSENABLED"}, {0x1012, u"CAP_DUPLEX"},
    {0x1013, u"CAP_DUPLEXENABLED"}, {0x1014, u"CAP_ENABLEDSUIONLY"}, {0x1015, u"CAP_CUSTOMDSDATA"},
    {0x1016, u"CAP_ENDORSER"}, {0x1017, u"CAP_JOBCONTROL"}, {0x1018, u"CAP_ALARMS"},
    {0x1019, u"CAP_ALARMVOLUME"}, {0x101A, u"CAP_AUTOMATICCAPTURE"}, {0x101B, u"CAP_TIMEBEFOREFIRSTCAPTURE"},
    {0x101C, u"CAP_TIMEBETWEENCAPTURES"}, {0x101D, u"CAP_CLEARBUFFERS"}, {0x101E, u"CAP_MAXBATCHBUFFERS"},
    {0x101F, u"CAP_DEVICETIMEDATE"}, {0x1020, u"CAP_POWERSUPPLY"}, {0x1021, u"CAP_CAMERAPREVIEWUI"},
    {0x1022, u"CAP_DEVICEEVENT"}, {0x1024, u"CAP_SERIALNUMBER"}, {0x1026, u"CAP_PRINTER"},
    {0x1027, u"CAP_PRINTERENABLED"}, {0x1028, u"CAP_PRINTERINDEX"}, {0x1029, u"CAP_PRINTERMODE"},
    {0x102A, u"CAP_PRINTERSTRING"}, {0x102B, u"CAP_PRINTERSUFFIX"}, {0x102C, u"CAP_LANGUAGE"},
    {0x102D, u"CAP_FEEDERALIGNMENT"}, {0x102E, u"CAP_FEEDERORDER"}, {0x1030, u"CAP_REACQUIREALLOWED"},
    {0x1032, u"CAP_BATTERYMINUTES"}, {0x1033, u"CAP_BATTERYPERCENTAGE"}, {0x1100, u"ICAP_AUTOBRIGHT"},
    {0x1101, u"ICAP_BRIGHTNESS"}, {0x1103, u"ICAP_CONTRAST"}, {0x1104, u"ICAP_CUSTHALFTONE"},
    {0x1105, u"ICAP_EXPOSURETIME"}, {0x1106, u"ICAP_FILTER"}, {0x1107, u"ICAP_FLASHUSED"},
    {0x1108, u"ICAP_GAMMA"}, {0x1109, u"ICAP_HALFTONES"}, {0x110A, u"ICAP_HIGHLIGHT"},
    {0x110C, u"ICAP_IMAGEFILEFORMAT"}, {0x110D, u"ICAP_LAMPSTATE"}, {0x110E, u"ICAP_LIGHTSOURCE"},
    {0x1110, u"ICAP_ORIENTATION"}, {0x1111, u"ICAP_PHYSICALWIDTH"}, {0x1112, u"ICAP_PHYSICALHEIGHT"},
    {0x1113, u"ICAP_SHADOW"}, {0x1114, u"ICAP_FRAMES"}, {0x1116, u"ICAP_XNATIVERESOLUTION"},
    {0x1117, u"ICAP_YNATIVERESOLUTION"}, {0x1118, u"ICAP_XRESOLUTION"}, {0x1119, u"ICAP_YRESOLUTION"},
    {0x111A, u"ICAP_MAXFRAMES"}, {0x111B, u"ICAP_TILES"}, {0x111C, u"ICAP_BITORDER"},
    {0x111D, u"ICAP_CCITTKFACTOR"}, {0x111E, u"ICAP_LIGHTPATH"}, {0x111F, u"ICAP_PIXELFLAVOR"},
    {0x1120, u"ICAP_PLANARCHUNKY"}, {0x1121, u"ICAP_ROTATION"}, {0x1122, u"ICAP_SUPPORTEDSIZES"},
    {0x1123, u"ICAP_THRESHOLD"}, {0x1124, u"ICAP_XSCALING"}, {0x1125, u"ICAP_YSCALING"},
    {0x1126, u"ICAP_BITORDERCODES"}, {0x1127, u"ICAP_PIXELFLAVORCODES"}, {0x1128, u"ICAP_JPEGPIXELTYPE"},
    {0x112A, u"ICAP_TIMEFILL"}, {0x112B, u"ICAP_BITDEPTH"}, {0x112C, u"ICAP_BITDEPTHREDUCTION"},
    {0x112D, u"ICAP_UNDEFINEDIMAGESIZE"}, {0x112E, u"ICAP_IMAGEDATASET"}, {0x112F, u"ICAP_EXTIMAGEINFO"},
    {0x1130, u"ICAP_MINIMUMHEIGHT"}, {0x1131, u"ICAP_MINIMUMWIDTH"}, {0x1136, u"ICAP_FLIPROTATION"},
    {0x1137, u"ICAP_BARCODEDETECTIONENABLED"}, {0x1138, u"ICAP_SUPPORTEDBARCODETYPES"},
    {0x1139, u"ICAP_BARCODEMAXSEARCHPRIORITIES"}, {0x113A, u"ICAP_BARCODESEARCHPRIORITIES"},
    {0x113B, u"ICAP_BARCODESEARCHMODE"}, {0x113C, u"ICAP_BARCODEMAXRETRIES"}, {0x113D, u"ICAP_BARCODETIMEOUT"},
    {0x113E, u"ICAP_ZOOMFACTOR"}, {0x113F, u"ICAP_PATCHCODEDETECTIONENABLED"},
    {0x1140, u"ICAP_SUPPORTEDPATCHCODETYPES"}, {0x1141, u"ICAP_PATCHCODEMAXSEARCHPRIORITIES"},
    {0x1142, u"ICAP_PATCHCODESEARCHPRIORITIES"}, {0x1143, u"ICAP_PATCHCODESEARCHMODE"},
    {0x1144, u"ICAP_PATCHCODEMAXRETRIES"}, {0x1145, u"ICAP_PATCHCODETIMEOUT"}, {0x1146, u"ICAP_FLASHUSED2"},
    {0x1147, u"ICAP_IMAGEFILTER"}, {0x1148, u"ICAP_NOISEFILTER"}, {0x1149, u"ICAP_OVERSCAN"},
    {0x1150, u"ICAP_AUTOMATICBORDERDETECTION"}, {0x1151, u"ICAP_AUTOMATICDESKEW"},
    {0x1152, u"ICAP_AUTOMATICROTATE"}, {0x1153, u"ICAP_JPEGQUALITY"}, {0x1201, u"ACAP_AUDIOFILEFORMAT"},
    {0x1202, u"ACAP_XFERMECH"},
};

// One row of the size table. The nested braces of a row fill the width first and then the height.
struct PageSize {
  int code;
  PageDimensions mm;
};

// Inch-based sizes are written as products of this constant: code 3 is 8.5 by 11 inches, which
// gives 215.9 by 279.4 mm.
constexpr double kInch = 25.4;

// Standard page sizes by code, width by height in millimetres.
constexpr PageSize kPageSizes[] = {
    {1, {210, 297}},   {2, {182, 257}},   {3, {8.5 * kInch, 11 * kInch}}, {4, {8.5 * kInch, 14 * kInch}},
    {5, {148, 210}},   {6, {250, 353}},   {7, {125, 176}},   {9, {11 * kInch, 17 * kInch}},
    {10, {7.25 * kInch, 10.5 * kInch}},   {11, {297, 420}},  {12, {353, 500}},  {13, {105, 148}},
    {14, {229, 324}},  {15, {162, 229}},  {16, {114, 162}},  {17, {1682, 2378}}, {18, {1189, 1682}},
    {19, {841, 1189}}, {20, {594, 841}},  {21, {420, 594}},  {22, {74, 105}},   {23, {52, 74}},
    {24, {37, 52}},    {25, {26, 37}},    {26, {1000, 1414}}, {27, {707, 1000}}, {28, {500, 707}},
    {29, {176, 250}},  {30, {88, 125}},   {31, {62, 88}},    {32, {44, 62}},    {33, {31, 44}},
    {34, {1030, 1456}}, {35, {728, 1030}}, {36, {515, 728}}, {37, {364, 515}}, {38, {257, 364}},
    {39, {128, 182}},  {40, {91, 128}},   {41, {64, 91}},    {42, {45, 64}},    {43, {32, 45}},
    {44, {917, 1297}}, {45, {648, 917}},  {46, {458, 648}},  {47, {324, 458}},  {48, {81, 114}},
    {49, {57, 81}},    {50, {40, 57}},    {51, {28, 40}},    {53, {90, 55}},
};

}  // namespace

// The scan stops at the first match, so a code entered twice would answer with its earlier row.
// The numbering has gaps: 0x1022 and 0x1024 have names, while 0x1023 falls through to the empty
// result.
std::optional<String> capabilityName(int code) {
  for (const CapName& c : kCapNames)
    if (c.code == code) return String(c.name);
  return std::nullopt;
}

// Taken from the array's own length, so it follows when rows are added or removed.
int capabilityNameCount() { return static_cast<int>(std::size(kCapNames)); }

// Code 1 gives 210 by 297. Codes 8 and 52 have no row and give nothing, so a caller counting
// through the codes must test the result.
std::optional<PageDimensions> pageSizeDimensions(int code) {
  for (const PageSize& p : kPageSizes)
    if (p.code == code) return p.mm;
  return std::nullopt;
}

// The count is written without a check, so the pointer must not be null. The returned array is
// static: the caller must not free it, and it stays valid for later calls.
const int* pageSizeCodes(int* count) {
  // Built once, on the first call; the language makes the initialization of a local static run
  // only once even when threads arrive together. The array's length comes from the size table, so
  // the two can't differ.
  static const auto codes = [] {
    std::array<int, std::size(kPageSizes)> a{};
    // Codes are copied in table order without sorting. The ascending order the header promises
    // therefore depends on keeping the table's rows ascending.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = kPageSizes[i].code;
    return a;
  }();
  *count = static_cast<int>(codes.size());
  return codes.data();
}

// Multiply a measure by the result to get millimetres. The resolution is read only for pixels; the
// other units ignore it, so any value will do there.
std::optional<double> millimetresPerUnit(int unit, double dpi) {
  switch (unit) {
    case unInches: return kInch;
    case unCentimeters: return 10.0;
    // Six picas, 72 points or 1440 twips make an inch, so one pica is about 4.233 mm, one point
    // about 0.353 mm and one twip about 0.0176 mm.
    case unPicas: return kInch / 6;
    case unPoints: return kInch / 72;
    case unTwips: return kInch / 1440;
    case unPixels:
      // The test keeps zero and negative resolutions out of the division. At 300 dpi a pixel is
      // 25.4 / 300, about 0.085 mm.
      if (dpi > 0) return kInch / dpi;
      return std::nullopt;
    // The unit arrives as a plain int, so numbers outside the enumeration can get here.
    default: return std::nullopt;
  }
}

}  // namespace scan
