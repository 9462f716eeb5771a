#pragma once
// The report template "Érkezés módja törzs adatainak listája": the arrival-mode code table.

#include "platform/report/QuickRep.h"

class TQuickReport79 : public TQuickRep {
 public:
  explicit TQuickReport79(TComponent* AOwner = nullptr);
  ~TQuickReport79() override;
  String ClassName() const override { return u"TQuickReport79"; }
};

extern TQuickReport79* QuickReport79;
