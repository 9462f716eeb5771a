/*
 * Builds the UINT list from tbl_T_Uint through a WhenDataModule2 callback; the destructor clears
 * QuickReport82 only when it points at the report being destroyed.
 */
#include "app/shell/Unit82.h"

#include "app/shell/ReportTemplates.h"

TQuickReport82* QuickReport82 = nullptr;

TQuickReport82::TQuickReport82(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport82") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Uint, u"Ügyintéző törzs adatainak listája", u"UINT");
  });
  if (QuickReport82 == nullptr) QuickReport82 = this;
}

TQuickReport82::~TQuickReport82() {
  if (QuickReport82 == this) QuickReport82 = nullptr;
}
