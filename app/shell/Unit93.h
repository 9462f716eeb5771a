#pragma once
// The report template "Iktatás adatok listája": the registrations of the chosen book with their descriptions and items.

#include "platform/report/QuickRep.h"

class TQuickReport93 : public TQuickRep {
 public:
  explicit TQuickReport93(TComponent* AOwner = nullptr);
  ~TQuickReport93() override;
  String ClassName() const override { return u"TQuickReport93"; }
};

extern TQuickReport93* QuickReport93;
