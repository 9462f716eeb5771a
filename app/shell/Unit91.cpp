/*
 * Builds registration cards at level rlFull; the builder receives the whole data module, not one
 * table, and QuickReport91 holds the first live instance.
 */
#include "app/shell/Unit91.h"

#include "app/shell/ReportTemplates.h"

TQuickReport91* QuickReport91 = nullptr;

TQuickReport91::TQuickReport91(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport91") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlFull, u"Iktatás adatok listája", u"/Teljes lista/");
  });
  if (QuickReport91 == nullptr) QuickReport91 = this;
}

TQuickReport91::~TQuickReport91() {
  if (QuickReport91 == this) QuickReport91 = nullptr;
}
