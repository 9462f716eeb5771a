#pragma once
// The report template "Iktatás adatok listája": the registrations of the chosen book with their items, linked files and stored files.

#include "platform/report/QuickRep.h"

class TQuickReport91 : public TQuickRep {
 public:
  explicit TQuickReport91(TComponent* AOwner = nullptr);
  ~TQuickReport91() override;
  String ClassName() const override { return u"TQuickReport91"; }
};

extern TQuickReport91* QuickReport91;
