/*
 * Builds a two-column list from tbl_T_Mido, MIDO beside NAPSZ, each with its own caption, through
 * a WhenDataModule2 callback; QuickReport85 keeps the first instance until its destruction.
 */
#include "app/shell/Unit85.h"

#include "app/shell/ReportTemplates.h"

TQuickReport85* QuickReport85 = nullptr;

TQuickReport85::TQuickReport85(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport85") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildTwoColumnList(*this, dm.tbl_T_Mido, u"Megőrzési idő törzs adatainak listája", u"MIDO", u"Megőrzési idő", u"NAPSZ",
                                 u"Napok száma");
  });
  if (QuickReport85 == nullptr) QuickReport85 = this;
}

TQuickReport85::~TQuickReport85() {
  if (QuickReport85 == this) QuickReport85 = nullptr;
}
