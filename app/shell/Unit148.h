#pragma once
// The report template "Selejtezettként megjelölt iktatás adatok listája": the registrations marked disposed, with their items, linked files and stored files.

#include "platform/report/QuickRep.h"

class TQuickReport148 : public TQuickRep {
 public:
  explicit TQuickReport148(TComponent* AOwner = nullptr);
  ~TQuickReport148() override;
  String ClassName() const override { return u"TQuickReport148"; }
};

extern TQuickReport148* QuickReport148;
