#pragma once
// The report template "Ügyintéző törzs adatainak listája": the clerk code table.

#include "platform/report/QuickRep.h"

class TQuickReport82 : public TQuickRep {
 public:
  explicit TQuickReport82(TComponent* AOwner = nullptr);
  ~TQuickReport82() override;
  String ClassName() const override { return u"TQuickReport82"; }
};

extern TQuickReport82* QuickReport82;
