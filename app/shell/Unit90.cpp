/*
 * Builds book cards from tbl_Iktkonyv, supplying the closing-date label, through a WhenDataModule2
 * callback; QuickReport90 holds the first instance and is nulled with it.
 */
#include "app/shell/Unit90.h"

#include "app/shell/ReportTemplates.h"

TQuickReport90* QuickReport90 = nullptr;

TQuickReport90::TQuickReport90(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport90") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildBookCard(*this, dm.tbl_Iktkonyv, u"Iktató könyv adatok listája", u"Lezárás dátuma:");
  });
  if (QuickReport90 == nullptr) QuickReport90 = this;
}

TQuickReport90::~TQuickReport90() {
  if (QuickReport90 == this) QuickReport90 = nullptr;
}
