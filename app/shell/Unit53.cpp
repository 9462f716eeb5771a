/*
 * Builds the contact card over tbl_T_Partner_Ui. The builder gets the address of QRLabel21, which
 * stays null until the data module binding has run.
 */
#include "app/shell/Unit53.h"

#include "app/shell/ReportTemplates.h"

TQuickReport53* QuickReport53 = nullptr;

TQuickReport53::TQuickReport53(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport53") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildContactCard(*this, dm.tbl_T_Partner_Ui, u"Tárolt partner ügyintéző adat", true, &QRLabel21);
  });
  if (QuickReport53 == nullptr) QuickReport53 = this;
}

TQuickReport53::~TQuickReport53() {
  if (QuickReport53 == this) QuickReport53 = nullptr;
}
