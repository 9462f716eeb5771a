/*
 * Builds the full list of disposed registrations, waiting through WhenDataModule2 if the data
 * module is not there yet.
 */
#include "app/shell/Unit148.h"

#include "app/shell/ReportTemplates.h"

TQuickReport148* QuickReport148 = nullptr;

TQuickReport148::TQuickReport148(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport148") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlFull, u"Selejtezettként megjelölt iktatás adatok listája", u"/Teljes lista/");
  });
  if (QuickReport148 == nullptr) QuickReport148 = this;
}

// A later instance was not entered in the global and so must not clear it.
TQuickReport148::~TQuickReport148() {
  if (QuickReport148 == this) QuickReport148 = nullptr;
}
