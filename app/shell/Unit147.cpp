/*
 * Builds the medium-level list of disposed registrations as soon as WhenDataModule2 can supply the
 * data module.
 */
#include "app/shell/Unit147.h"

#include "app/shell/ReportTemplates.h"

TQuickReport147* QuickReport147 = nullptr;

TQuickReport147::TQuickReport147(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport147") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlMedium, u"Selejtezettként megjelölt iktatás adatok listája", u"/Közép szintű lista/");
  });
  if (QuickReport147 == nullptr) QuickReport147 = this;
}

// The comparison keeps the global intact when an instance other than the registered one is freed.
TQuickReport147::~TQuickReport147() {
  if (QuickReport147 == this) QuickReport147 = nullptr;
}
