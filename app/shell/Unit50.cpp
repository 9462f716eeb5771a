/*
 * Builds the partner card over tbl_T_Partner when the data module is available; the layout itself
 * comes from the shared card builder in reports.
 */
#include "app/shell/Unit50.h"

#include "app/shell/ReportTemplates.h"

TQuickReport50* QuickReport50 = nullptr;

TQuickReport50::TQuickReport50(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport50") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildPartnerCard(*this, dm.tbl_T_Partner, u"Tárolt partner adat");
  });
  if (QuickReport50 == nullptr) QuickReport50 = this;
}

TQuickReport50::~TQuickReport50() {
  if (QuickReport50 == this) QuickReport50 = nullptr;
}
