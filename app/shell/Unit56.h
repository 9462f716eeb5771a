#pragma once
// The report template "Tárolt iktató könyv adat": the registry book shown in its record view (filtered to it by the view).

#include "platform/report/QuickRep.h"

class TQuickReport56 : public TQuickRep {
 public:
  explicit TQuickReport56(TComponent* AOwner = nullptr);
  ~TQuickReport56() override;
  String ClassName() const override { return u"TQuickReport56"; }
};

extern TQuickReport56* QuickReport56;
