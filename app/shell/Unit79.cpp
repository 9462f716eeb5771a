/*
 * Lists the ERKMOD field of tbl_T_Erkmod; table, title and field name are all that set it apart
 * from the other one-field lists.
 */
#include "app/shell/Unit79.h"

#include "app/shell/ReportTemplates.h"

TQuickReport79* QuickReport79 = nullptr;

TQuickReport79::TQuickReport79(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport79") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Erkmod, u"Érkezés módja törzs adatainak listája", u"ERKMOD");
  });
  if (QuickReport79 == nullptr) QuickReport79 = this;
}

TQuickReport79::~TQuickReport79() {
  if (QuickReport79 == this) QuickReport79 = nullptr;
}
