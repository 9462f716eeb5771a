/*
 * Builds the simple list of disposed registrations once the data module exists, at once or later
 * through WhenDataModule2.
 */
#include "app/shell/Unit146.h"

#include "app/shell/ReportTemplates.h"

TQuickReport146* QuickReport146 = nullptr;

TQuickReport146::TQuickReport146(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport146") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlSimple, u"Selejtezettként megjelölt iktatás adatok listája", u"/Egyszerűsített lista/");
  });
  if (QuickReport146 == nullptr) QuickReport146 = this;
}

// Only the instance behind the global clears it, so freeing another leaves it valid.
TQuickReport146::~TQuickReport146() {
  if (QuickReport146 == this) QuickReport146 = nullptr;
}
