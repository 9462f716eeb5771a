/*
 * Lays out the address card over tbl_Cimtar_Tmp, not the full address book, as soon as the data
 * module is there.
 */
#include "app/shell/Unit237.h"

#include "app/shell/ReportTemplates.h"

TQuickReport237* QuickReport237 = nullptr;

TQuickReport237::TQuickReport237(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport237") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildAddressCard(*this, dm.tbl_Cimtar_Tmp, u"Tárolt címtár adat", false);
  });
  if (QuickReport237 == nullptr) QuickReport237 = this;
}

TQuickReport237::~TQuickReport237() {
  // Destroying a later instance leaves the global pointing at the first.
  if (QuickReport237 == this) QuickReport237 = nullptr;
}
