#pragma once
// The report template "Partner ügyintéző adatok listája": every contact person.

#include "platform/report/QuickRep.h"

class TQuickReport89 : public TQuickRep {
 public:
  explicit TQuickReport89(TComponent* AOwner = nullptr);
  ~TQuickReport89() override;
  String ClassName() const override { return u"TQuickReport89"; }
};

extern TQuickReport89* QuickReport89;
