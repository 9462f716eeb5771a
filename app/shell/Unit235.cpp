/*
 * Fills the address-book list from tbl_Cimtar once the data module exists. Passing this as owner
 * drops a waiting binding if the report is destroyed first.
 */
#include "app/shell/Unit235.h"

#include "app/shell/ReportTemplates.h"

TQuickReport235* QuickReport235 = nullptr;

TQuickReport235::TQuickReport235(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport235") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildAddressCard(*this, dm.tbl_Cimtar, u"Címtár adatok listája", true);
  });
  if (QuickReport235 == nullptr) QuickReport235 = this;
}

TQuickReport235::~TQuickReport235() {
  if (QuickReport235 == this) QuickReport235 = nullptr;
}
