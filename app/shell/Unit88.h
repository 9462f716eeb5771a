#pragma once
// The report template "Partner adatok listája": every partner.

#include "platform/report/QuickRep.h"

class TQuickReport88 : public TQuickRep {
 public:
  explicit TQuickReport88(TComponent* AOwner = nullptr);
  ~TQuickReport88() override;
  String ClassName() const override { return u"TQuickReport88"; }
};

extern TQuickReport88* QuickReport88;
