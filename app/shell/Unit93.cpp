/*
 * Builds registration cards at level rlMedium from the whole data module through a WhenDataModule2
 * callback; QuickReport93 is filled when null and cleared by its own instance.
 */
#include "app/shell/Unit93.h"

#include "app/shell/ReportTemplates.h"

TQuickReport93* QuickReport93 = nullptr;

TQuickReport93::TQuickReport93(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport93") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlMedium, u"Iktatás adatok listája", u"/Közép szintű lista/");
  });
  if (QuickReport93 == nullptr) QuickReport93 = this;
}

TQuickReport93::~TQuickReport93() {
  if (QuickReport93 == this) QuickReport93 = nullptr;
}
