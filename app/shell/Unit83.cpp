/*
 * Builds the STATUSZ list from tbl_T_Statusz through a WhenDataModule2 callback; a second report
 * created while QuickReport83 is set leaves that pointer unchanged.
 */
#include "app/shell/Unit83.h"

#include "app/shell/ReportTemplates.h"

TQuickReport83* QuickReport83 = nullptr;

TQuickReport83::TQuickReport83(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport83") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Statusz, u"Státusz törzs adatainak listája", u"STATUSZ");
  });
  if (QuickReport83 == nullptr) QuickReport83 = this;
}

TQuickReport83::~TQuickReport83() {
  if (QuickReport83 == this) QuickReport83 = nullptr;
}
