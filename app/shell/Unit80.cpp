/*
 * Lists the TOVMOD field of tbl_T_Tovmod once the data module exists. The first instance holds
 * QuickReport80, and its destructor resets the pointer to null.
 */
#include "app/shell/Unit80.h"

#include "app/shell/ReportTemplates.h"

TQuickReport80* QuickReport80 = nullptr;

TQuickReport80::TQuickReport80(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport80") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Tovmod, u"Továbbítás módja törzs adatainak listája", u"TOVMOD");
  });
  if (QuickReport80 == nullptr) QuickReport80 = this;
}

TQuickReport80::~TQuickReport80() {
  if (QuickReport80 == this) QuickReport80 = nullptr;
}
