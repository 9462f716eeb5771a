#pragma once
// The report template "Tárolt partner ügyintéző adat": the contact person shown in its record view (filtered to it by the view).

#include "platform/report/QuickRep.h"

class TQuickReport53 : public TQuickRep {
 public:
  // The meaning of the name day, set by the contact-person view before previewing.
  TQRLabel* QRLabel21 = nullptr;
  explicit TQuickReport53(TComponent* AOwner = nullptr);
  ~TQuickReport53() override;
  String ClassName() const override { return u"TQuickReport53"; }
};

extern TQuickReport53* QuickReport53;
