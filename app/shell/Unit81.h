#pragma once
// The report template "Helyszín törzs adatainak listája": the place code table.

#include "platform/report/QuickRep.h"

class TQuickReport81 : public TQuickRep {
 public:
  explicit TQuickReport81(TComponent* AOwner = nullptr);
  ~TQuickReport81() override;
  String ClassName() const override { return u"TQuickReport81"; }
};

extern TQuickReport81* QuickReport81;
