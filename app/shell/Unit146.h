#pragma once
// The report template "Selejtezettként megjelölt iktatás adatok listája": the registrations marked disposed (the command narrows the table to them), the card alone.

#include "platform/report/QuickRep.h"

class TQuickReport146 : public TQuickRep {
 public:
  explicit TQuickReport146(TComponent* AOwner = nullptr);
  ~TQuickReport146() override;
  String ClassName() const override { return u"TQuickReport146"; }
};

extern TQuickReport146* QuickReport146;
