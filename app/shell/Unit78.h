#pragma once
// The report template "Irány törzs adatainak listája": the direction code table.

#include "platform/report/QuickRep.h"

class TQuickReport78 : public TQuickRep {
 public:
  explicit TQuickReport78(TComponent* AOwner = nullptr);
  ~TQuickReport78() override;
  String ClassName() const override { return u"TQuickReport78"; }
};

extern TQuickReport78* QuickReport78;
