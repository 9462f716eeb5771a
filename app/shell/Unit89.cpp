/*
 * Builds contact cards from tbl_T_Partner_Ui, passing false as the builder's last argument,
 * through a WhenDataModule2 callback; QuickReport89 is filled only while null.
 */
#include "app/shell/Unit89.h"

#include "app/shell/ReportTemplates.h"

TQuickReport89* QuickReport89 = nullptr;

TQuickReport89::TQuickReport89(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport89") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildContactCard(*this, dm.tbl_T_Partner_Ui, u"Partner ügyintéző adatok listája", false);
  });
  if (QuickReport89 == nullptr) QuickReport89 = this;
}

TQuickReport89::~TQuickReport89() {
  if (QuickReport89 == this) QuickReport89 = nullptr;
}
