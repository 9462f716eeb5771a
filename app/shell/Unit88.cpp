/*
 * Builds partner cards from tbl_T_Partner through a WhenDataModule2 callback; destroying a later
 * instance leaves QuickReport88 pointing at the first one.
 */
#include "app/shell/Unit88.h"

#include "app/shell/ReportTemplates.h"

TQuickReport88* QuickReport88 = nullptr;

TQuickReport88::TQuickReport88(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport88") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildPartnerCard(*this, dm.tbl_T_Partner, u"Partner adatok listája");
  });
  if (QuickReport88 == nullptr) QuickReport88 = this;
}

TQuickReport88::~TQuickReport88() {
  if (QuickReport88 == this) QuickReport88 = nullptr;
}
