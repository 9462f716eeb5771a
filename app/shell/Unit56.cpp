/*
 * Builds the registry-book card over tbl_Iktkonyv, passing the closing-date caption to the shared
 * builder. QuickReport56 keeps the first instance until that one is destroyed.
 */
#include "app/shell/Unit56.h"

#include "app/shell/ReportTemplates.h"

TQuickReport56* QuickReport56 = nullptr;

TQuickReport56::TQuickReport56(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport56") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildBookCard(*this, dm.tbl_Iktkonyv, u"Tárolt iktató könyv adat", u"Lezárás dátuma");
  });
  if (QuickReport56 == nullptr) QuickReport56 = this;
}

TQuickReport56::~TQuickReport56() {
  if (QuickReport56 == this) QuickReport56 = nullptr;
}
