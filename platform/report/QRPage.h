#pragma once
// The page of a report: paper size, orientation, margins and columns, in millimetres.
//
// The paper sizes are the 35 the program offers by name ("A4", "Letter", "EnvC5", ...),
// each with its standard dimensions and the printer paper code it stands for.

#include "platform/rtl/RtlString.h"

enum class TQRPaperSize {
  A2, A3, A3Extra, A3ExtraTrans, A3Trans, A4, A4Extra, A4Plus, A4Small, A4Trans, A5, A5Extra,
  A5Trans, B4, B4ISO, B5, B5Extra, B5Trans, Env10, Env11, Env12, Env14, Env9, EnvB4, EnvB5,
  EnvB6, EnvC3, EnvC4, EnvC5, EnvC6, EnvInvite, Executive, Legal, Letter, Tabloid
};
constexpr int QRPaperSizeCount = 35;

enum TPrinterOrientation { poPortrait, poLandscape };

// Name, portrait dimensions (mm) and printer paper code of a paper size.
struct TQRPaperInfo {
  const char16_t* Name;
  double Width;
  double Height;
  int Code;
};
const TQRPaperInfo& QRPaperInfo(TQRPaperSize Size);
// The paper size of that exact name (letter case counts); false when there is none.
bool QRPaperSizeByName(const String& Name, TQRPaperSize& Size);

class TQRPage {
 public:
  TPrinterOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TPrinterOrientation Value) { FOrientation = Value; }
  TQRPaperSize PaperSize() const { return FPaperSize; }
  void SetPaperSize(TQRPaperSize Value) { FPaperSize = Value; }

  // Margins in millimetres (10 on every side unless set).
  double LeftMargin = 10;
  double RightMargin = 10;
  double TopMargin = 10;
  double BottomMargin = 10;
  // Columns of detail bands; the program's reports use one.
  int Columns = 1;

  // The paper as it lies: width and length in millimetres after the orientation.
  double Width() const;
  double Length() const;
  // The printable area between the margins.
  double UsableWidth() const { return Width() - LeftMargin - RightMargin; }
  double UsableLength() const { return Length() - TopMargin - BottomMargin; }

 private:
  TPrinterOrientation FOrientation = poPortrait;
  TQRPaperSize FPaperSize = TQRPaperSize::A4;
};
