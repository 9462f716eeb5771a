#pragma once
// The report template "Típus törzs adatainak listája": the type code table.

#include "platform/report/QuickRep.h"

class TQuickReport77 : public TQuickRep {
 public:
  explicit TQuickReport77(TComponent* AOwner = nullptr);
  ~TQuickReport77() override;
  String ClassName() const override { return u"TQuickReport77"; }
};

extern TQuickReport77* QuickReport77;
