#pragma once
// The report template "Címtár adatok listája": every address-book entry.

#include "platform/report/QuickRep.h"

class TQuickReport235 : public TQuickRep {
 public:
  explicit TQuickReport235(TComponent* AOwner = nullptr);
  ~TQuickReport235() override;
  String ClassName() const override { return u"TQuickReport235"; }
};

extern TQuickReport235* QuickReport235;
