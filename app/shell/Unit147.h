#pragma once
// The report template "Selejtezettként megjelölt iktatás adatok listája": the registrations marked disposed, with their descriptions and items.

#include "platform/report/QuickRep.h"

class TQuickReport147 : public TQuickRep {
 public:
  explicit TQuickReport147(TComponent* AOwner = nullptr);
  ~TQuickReport147() override;
  String ClassName() const override { return u"TQuickReport147"; }
};

extern TQuickReport147* QuickReport147;
