#pragma once
// The report template "Tárolt iktatás adatai": the registration shown in the overview (filtered to it by the caller), with its items, linked files and stored files.

#include "platform/report/QuickRep.h"

class TQuickReport65 : public TQuickRep {
 public:
  explicit TQuickReport65(TComponent* AOwner = nullptr);
  ~TQuickReport65() override;
  String ClassName() const override { return u"TQuickReport65"; }
};

extern TQuickReport65* QuickReport65;
