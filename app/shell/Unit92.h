#pragma once
// The report template "Iktatás adatok listája": the registrations of the chosen book, the card alone.

#include "platform/report/QuickRep.h"

class TQuickReport92 : public TQuickRep {
 public:
  explicit TQuickReport92(TComponent* AOwner = nullptr);
  ~TQuickReport92() override;
  String ClassName() const override { return u"TQuickReport92"; }
};

extern TQuickReport92* QuickReport92;
