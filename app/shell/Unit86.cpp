/*
 * Builds the UTEM list from tbl_T_Utem through a WhenDataModule2 callback; the callback captures
 * the report itself, and QuickReport86 tracks the first live instance.
 */
#include "app/shell/Unit86.h"

#include "app/shell/ReportTemplates.h"

TQuickReport86* QuickReport86 = nullptr;

TQuickReport86::TQuickReport86(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport86") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Utem, u"Ütemezés törzs adatainak listája", u"UTEM");
  });
  if (QuickReport86 == nullptr) QuickReport86 = this;
}

TQuickReport86::~TQuickReport86() {
  if (QuickReport86 == this) QuickReport86 = nullptr;
}
