#pragma once
// The report template "Továbbítás módja törzs adatainak listája": the forwarding-mode code table.

#include "platform/report/QuickRep.h"

class TQuickReport80 : public TQuickRep {
 public:
  explicit TQuickReport80(TComponent* AOwner = nullptr);
  ~TQuickReport80() override;
  String ClassName() const override { return u"TQuickReport80"; }
};

extern TQuickReport80* QuickReport80;
