/*
 * Hands WhenDataModule2 a callback that lays out a one-field list of HELYSZ from tbl_T_Helysz;
 * QuickReport81 is set by a constructor that finds it null.
 */
#include "app/shell/Unit81.h"

#include "app/shell/ReportTemplates.h"

TQuickReport81* QuickReport81 = nullptr;

TQuickReport81::TQuickReport81(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport81") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Helysz, u"Helyszín törzs adatainak listája", u"HELYSZ");
  });
  if (QuickReport81 == nullptr) QuickReport81 = this;
}

TQuickReport81::~TQuickReport81() {
  if (QuickReport81 == this) QuickReport81 = nullptr;
}
