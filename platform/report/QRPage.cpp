/*
 * Looks up paper dimensions in one fixed table and turns them into the width and length of the
 * page as it lies. The enum value of a paper size is its index in the table, so the lookup by name
 * and the page's own measurements both rest on the two lists having the same order.
 */
#include "platform/report/QRPage.h"

#include <algorithm>

namespace {

constexpr double kInch = 25.4;

// Portrait dimensions: ISO and JIS sizes in millimetres, North American sizes in inches.
const TQRPaperInfo kPapers[QRPaperSizeCount] = {
    {u"A2", 420, 594, 66},
    {u"A3", 297, 420, 8},
    {u"A3Extra", 322, 445, 63},
    {u"A3ExtraTrans", 322, 445, 68},
    {u"A3Trans", 297, 420, 67},
    {u"A4", 210, 297, 9},
    {u"A4Extra", 9.27 * kInch, 12.69 * kInch, 53},
    {u"A4Plus", 210, 330, 60},
    {u"A4Small", 210, 297, 10},
    {u"A4Trans", 210, 297, 55},
    {u"A5", 148, 210, 11},
    {u"A5Extra", 174, 235, 64},
    {u"A5Trans", 148, 210, 61},
    {u"B4", 257, 364, 12},
    {u"B4ISO", 250, 353, 42},
    {u"B5", 182, 257, 13},
    {u"B5Extra", 201, 276, 65},
    {u"B5Trans", 182, 257, 62},
    {u"Env10", 4.125 * kInch, 9.5 * kInch, 20},
    {u"Env11", 4.5 * kInch, 10.375 * kInch, 21},
    {u"Env12", 4.75 * kInch, 11 * kInch, 22},
    {u"Env14", 5 * kInch, 11.5 * kInch, 23},
    {u"Env9", 3.875 * kInch, 8.875 * kInch, 19},
    {u"EnvB4", 250, 353, 33},
    {u"EnvB5", 176, 250, 34},
    {u"EnvB6", 125, 176, 35},
    {u"EnvC3", 324, 458, 29},
    {u"EnvC4", 229, 324, 30},
    {u"EnvC5", 162, 229, 28},
    {u"EnvC6", 114, 162, 31},
    {u"EnvInvite", 220, 220, 47},
    {u"Executive", 7.25 * kInch, 10.5 * kInch, 7},
    {u"Legal", 8.5 * kInch, 14 * kInch, 5},
    {u"Letter", 8.5 * kInch, 11 * kInch, 1},
    {u"Tabloid", 11 * kInch, 17 * kInch, 3},
};

}  // namespace

// There is no range check: Size must be one of the enum's values. A size added to the enum needs
// its row at the same position and a higher QRPaperSizeCount, or later sizes get the wrong
// dimensions.
const TQRPaperInfo& QRPaperInfo(TQRPaperSize Size) { return kPapers[static_cast<int>(Size)]; }

// Size is left untouched when the name is not found.
bool QRPaperSizeByName(const String& Name, TQRPaperSize& Size) {
  for (int i = 0; i < QRPaperSizeCount; ++i)
    if (Name == kPapers[i].Name) {
      Size = static_cast<TQRPaperSize>(i);
      return true;
    }
  return false;
}

// Taking min or max makes the result independent of which side a row names first: A4 gives 210 in
// portrait and 297 in landscape.
double TQRPage::Width() const {
  const TQRPaperInfo& p = QRPaperInfo(FPaperSize);
  return FOrientation == poPortrait ? std::min(p.Width, p.Height) : std::max(p.Width, p.Height);
}

double TQRPage::Length() const {
  const TQRPaperInfo& p = QRPaperInfo(FPaperSize);
  return FOrientation == poPortrait ? std::max(p.Width, p.Height) : std::min(p.Width, p.Height);
}
