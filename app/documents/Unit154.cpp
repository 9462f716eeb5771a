#include "app/documents/Unit154.h"

TForm154* Form154 = nullptr;

namespace {

// One screen pixel, in the report's millimetres.
constexpr double kPixel = 25.4 / 96;

}  // namespace

TForm154::TForm154(TComponent* AOwner) : TForm(AOwner, u"Form154") {
  QuickRep1 = Create<TQuickRep>(u"QuickRep1");
  TQRPage& page = QuickRep1->Page();
  page.SetPaperSize(TQRPaperSize::A4);
  page.SetOrientation(poPortrait);
  page.LeftMargin = page.RightMargin = page.TopMargin = page.BottomMargin = 0;
  page.Columns = 1;
  QuickRep1->PrintIfEmpty = true;
  QRBand1 = new TQRBand(QuickRep1, rbDetail, u"QRBand1");
  QRDBImage1 = new TQRImage(QRBand1, u"QRDBImage1");
  QRDBImage1->Stretch = true;
  LayOut();
  if (Form154 == nullptr) Form154 = this;
}

TForm154::~TForm154() {
  if (Form154 == this) Form154 = nullptr;
}

void TForm154::LayOut() {
  const TQRPage& page = QuickRep1->Page();
  // Nearly the whole page: a pixel's edge around the band and another inside it, so that one
  // band fills one page and the next goes to the next page.
  QRBand1->Height = page.Length() - 2 * kPixel;
  QRDBImage1->Left = 2 * kPixel;
  QRDBImage1->Top = 2 * kPixel;
  QRDBImage1->Height = QRBand1->Height - 2 * kPixel;
  QRDBImage1->Width = page.Width() - 2 * kPixel - 2 * kPixel;
}
