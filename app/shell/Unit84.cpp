/*
 * Builds the IRJEL list from tbl_T_Irjel through a WhenDataModule2 callback; destroying the report
 * held in QuickReport84 nulls it, without passing it to another instance.
 */
#include "app/shell/Unit84.h"

#include "app/shell/ReportTemplates.h"

TQuickReport84* QuickReport84 = nullptr;

TQuickReport84::TQuickReport84(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport84") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Irjel, u"Irattári jel törzs adatainak listája", u"IRJEL");
  });
  if (QuickReport84 == nullptr) QuickReport84 = this;
}

TQuickReport84::~TQuickReport84() {
  if (QuickReport84 == this) QuickReport84 = nullptr;
}
