/*
 * Builds registration cards at level rlSimple; title and builder match the rlFull and rlMedium
 * reports, so level and subtitle set it apart, and QuickReport92 tracks it.
 */
#include "app/shell/Unit92.h"

#include "app/shell/ReportTemplates.h"

TQuickReport92* QuickReport92 = nullptr;

TQuickReport92::TQuickReport92(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport92") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlSimple, u"Iktatás adatok listája", u"/Egyszerűsített lista/");
  });
  if (QuickReport92 == nullptr) QuickReport92 = this;
}

TQuickReport92::~TQuickReport92() {
  if (QuickReport92 == this) QuickReport92 = nullptr;
}
