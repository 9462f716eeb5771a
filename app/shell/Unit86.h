#pragma once
// The report template "Ütemezés törzs adatainak listája": the schedule code table.

#include "platform/report/QuickRep.h"

class TQuickReport86 : public TQuickRep {
 public:
  explicit TQuickReport86(TComponent* AOwner = nullptr);
  ~TQuickReport86() override;
  String ClassName() const override { return u"TQuickReport86"; }
};

extern TQuickReport86* QuickReport86;
