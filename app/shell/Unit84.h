#pragma once
// The report template "Irattári jel törzs adatainak listája": the archive-mark code table.

#include "platform/report/QuickRep.h"

class TQuickReport84 : public TQuickRep {
 public:
  explicit TQuickReport84(TComponent* AOwner = nullptr);
  ~TQuickReport84() override;
  String ClassName() const override { return u"TQuickReport84"; }
};

extern TQuickReport84* QuickReport84;
