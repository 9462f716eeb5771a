/*
 * Lists the IRANY field of tbl_T_Irany. The builder runs inside the constructor if the data module
 * already exists, otherwise when one is made.
 */
#include "app/shell/Unit78.h"

#include "app/shell/ReportTemplates.h"

TQuickReport78* QuickReport78 = nullptr;

TQuickReport78::TQuickReport78(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport78") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Irany, u"Irány törzs adatainak listája", u"IRANY");
  });
  if (QuickReport78 == nullptr) QuickReport78 = this;
}

TQuickReport78::~TQuickReport78() {
  if (QuickReport78 == this) QuickReport78 = nullptr;
}
