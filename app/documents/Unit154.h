#pragma once
// The page template of the PDF documents made from scanned pages: one report whose detail
// band fills the page with one picture, stretched to the band; the band repeats once per page
// handed to the report.

#include "platform/report/QuickRep.h"
#include "platform/ui/Forms.h"

class TForm154 : public TForm {
 public:
  TQuickRep* QuickRep1;
  TQRBand* QRBand1;
  // The picture of the page being printed.
  TQRImage* QRDBImage1;

  explicit TForm154(TComponent* AOwner = nullptr);
  ~TForm154() override;

  // Lays the band and the picture out over the page of the report's paper and orientation.
  void LayOut();
};

extern TForm154* Form154;
