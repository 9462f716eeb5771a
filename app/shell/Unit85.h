#pragma once
// The report template "Megőrzési idő törzs adatainak listája": the retention periods with their numbers of days.

#include "platform/report/QuickRep.h"

class TQuickReport85 : public TQuickRep {
 public:
  explicit TQuickReport85(TComponent* AOwner = nullptr);
  ~TQuickReport85() override;
  String ClassName() const override { return u"TQuickReport85"; }
};

extern TQuickReport85* QuickReport85;
