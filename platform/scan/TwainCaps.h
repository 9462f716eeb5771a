#pragma once
// The codes the scanning control speaks: capability codes with their standard names,
// container kinds, pixel types, units of measure and the standard page sizes.

#include <optional>

#include "platform/rtl/RtlString.h"

namespace scan {

// Capability codes the control answers or that its callers set.
enum TwainCap : int {
  CAP_XFERCOUNT = 0x0001,
  ICAP_COMPRESSION = 0x0100,
  ICAP_PIXELTYPE = 0x0101,
  ICAP_UNITS = 0x0102,
  ICAP_XFERMECH = 0x0103,
  CAP_FEEDERENABLED = 0x1002,
  CAP_FEEDERLOADED = 0x1003,
  CAP_SUPPORTEDCAPS = 0x1005,
  CAP_AUTOFEED = 0x1007,
  CAP_INDICATORS = 0x100B,
  CAP_PAPERDETECTABLE = 0x100D,
  CAP_UICONTROLLABLE = 0x100E,
  CAP_DEVICEONLINE = 0x100F,
  CAP_DUPLEX = 0x1012,
  CAP_DUPLEXENABLED = 0x1013,
  ICAP_BRIGHTNESS = 0x1101,
  ICAP_CONTRAST = 0x1103,
  ICAP_PHYSICALWIDTH = 0x1111,
  ICAP_PHYSICALHEIGHT = 0x1112,
  ICAP_XRESOLUTION = 0x1118,
  ICAP_YRESOLUTION = 0x1119,
  ICAP_SUPPORTEDSIZES = 0x1122,
  ICAP_THRESHOLD = 0x1123,
  ICAP_BITDEPTH = 0x112B,
};

// Container kinds, numbered as the control's capType.
enum TwainContainer : int { ctOneValue = 1, ctArray = 2, ctRange = 3, ctEnumeration = 4 };

// Pixel types (pixelType) and units of measure (unitOfMeasure).
enum TwainPixelType : int { ptBW = 0, ptGray = 1, ptRGB = 2, ptPalette = 3 };
enum TwainUnit : int { unInches = 0, unCentimeters = 1, unPicas = 2, unPoints = 3, unTwips = 4, unPixels = 5 };

// The standard name of a capability code, or nothing for a code without one
// (124 codes, searched in the standard's order).
std::optional<String> capabilityName(int code);
// How many codes the name table holds.
int capabilityNameCount();

// The size of a standard page-size code (1 to 53 without 8 and 52), in millimetres.
struct PageDimensions {
  double width;
  double height;
};
std::optional<PageDimensions> pageSizeDimensions(int code);
// Every page-size code with a size, in code order.
const int* pageSizeCodes(int* count);

// Millimetres in one unit of measure; pixels need the resolution in dots per inch.
// Nothing for an unknown unit or a pixel unit without resolution.
std::optional<double> millimetresPerUnit(int unit, double dpi);

}  // namespace scan
