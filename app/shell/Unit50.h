#pragma once
// The report template "Tárolt partner adat": the partner shown in the partner record view (filtered to it by the view).

#include "platform/report/QuickRep.h"

class TQuickReport50 : public TQuickRep {
 public:
  explicit TQuickReport50(TComponent* AOwner = nullptr);
  ~TQuickReport50() override;
  String ClassName() const override { return u"TQuickReport50"; }
};

extern TQuickReport50* QuickReport50;
