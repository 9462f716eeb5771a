#pragma once
// The pages of a prepared report: what each page draws, in millimetres from the paper's
// top-left corner, independent of any device. A report is laid out once into these pages;
// the preview, the printer and the PDF export then paint the same pages, so that what the
// user sees is what is printed.
//
// This header needs neither the dataset framework nor the user-interface layer, so both
// sides (the report and the preview window) can use it.

#include <vector>

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "platform/rtl/RtlString.h"

class QPainter;

// One drawing step of a page.
struct TQRDrawOp {
  enum Kind { Text, HorLine, VertLine, Rectangle, Image };
  Kind Op = Text;
  QRectF Rect;                 // mm, page coordinates
  QString Str;                 // Text: one line
  QFont Font;                  // Text: point-sized font
  int Align = 0;               // Text: Qt alignment flags inside Rect
  Qt::PenStyle Pen = Qt::SolidLine;
  double PenWidth = 0.25;      // mm
  QByteArray ImageData;        // Image: the picture's encoded bytes (decoded when painted)
  QImage Picture;              // Image: the picture itself, when it is not given as bytes
  bool Stretch = true;         // Image: fills Rect; otherwise natural size, clipped
  bool Center = false;         // Image (not stretched): centred in Rect
};

struct TQRPreparedPage {
  QSizeF Size;                 // mm, as the paper lies (landscape: wider than high)
  std::vector<TQRDrawOp> Ops;
};

namespace report {

// Paints a page on a painter whose device has its origin at the paper's top-left corner,
// DotsPerMM device units to the millimetre. Fonts are point sized, so the device's own
// resolution must match DotsPerMM (a printer, a PDF writer, an image with its dots per
// metre set).
void paintPage(QPainter& Painter, const TQRPreparedPage& Page, double DotsPerMM);

// The page as a picture at Dpi dots per inch, on white paper.
QImage renderPage(const TQRPreparedPage& Page, double Dpi);

// Decodes an image from its bytes (BMP, PNG, JPEG, TIFF where Qt can read it); a null
// image when the bytes hold none.
QImage decodeImage(const QByteArray& Data);

}  // namespace report

namespace report {

// Output of prepared pages (implemented beside the preview window, on the user-interface
// layer): the modal print preview, from which the user prints, and printing on the
// program's printer (the one printer set-up chooses).
void showPreview(const std::vector<TQRPreparedPage>& Pages, const String& Title);
void printPages(const std::vector<TQRPreparedPage>& Pages, const String& Title);

// The paper of a page for a printer or a PDF writer: its size (a standard size where the
// dimensions are one) and orientation, without margins.
QPageLayout pageLayout(const TQRPreparedPage& Page);

}  // namespace report
