#pragma once
// The report template "Tárolt címtár adat": the address-book entry shown in its record view.

#include "platform/report/QuickRep.h"

class TQuickReport237 : public TQuickRep {
 public:
  explicit TQuickReport237(TComponent* AOwner = nullptr);
  ~TQuickReport237() override;
  String ClassName() const override { return u"TQuickReport237"; }
};

extern TQuickReport237* QuickReport237;
