#pragma once
// The report template "Tárolt határidő napló bejegyzés": one deadline-journal entry, whose texts the journal record view puts into the labels and the memo.

#include "platform/report/QuickRep.h"

class TQuickReport76 : public TQuickRep {
 public:
  // Filled by the journal record view before previewing: the date, the time, whether
  // it is done, the registry number, the text and the lines of the description.
  TQRLabel* QRLabel5 = nullptr;
  TQRLabel* QRLabel6 = nullptr;
  TQRLabel* QRLabel8 = nullptr;
  TQRLabel* QRLabel10 = nullptr;
  TQRLabel* QRLabel14 = nullptr;
  TQRMemo* QRMemo1 = nullptr;
  explicit TQuickReport76(TComponent* AOwner = nullptr);
  ~TQuickReport76() override;
  String ClassName() const override { return u"TQuickReport76"; }
};

extern TQuickReport76* QuickReport76;
