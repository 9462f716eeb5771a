#pragma once
// The report template "Iktató könyv adatok listája": every registry book.

#include "platform/report/QuickRep.h"

class TQuickReport90 : public TQuickRep {
 public:
  explicit TQuickReport90(TComponent* AOwner = nullptr);
  ~TQuickReport90() override;
  String ClassName() const override { return u"TQuickReport90"; }
};

extern TQuickReport90* QuickReport90;
