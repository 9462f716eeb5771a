#pragma once
// The report template "Státusz törzs adatainak listája": the status code table.

#include "platform/report/QuickRep.h"

class TQuickReport83 : public TQuickRep {
 public:
  explicit TQuickReport83(TComponent* AOwner = nullptr);
  ~TQuickReport83() override;
  String ClassName() const override { return u"TQuickReport83"; }
};

extern TQuickReport83* QuickReport83;
