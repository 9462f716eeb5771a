/*
 * Builds the full registration card. The builder receives the whole data module instead of one
 * table, because items and files come from tables of their own.
 */
#include "app/shell/Unit65.h"

#include "app/shell/ReportTemplates.h"

TQuickReport65* QuickReport65 = nullptr;

TQuickReport65::TQuickReport65(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport65") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildRegistrationCard(*this, dm, reports::rlFull, u"Tárolt iktatás adatai");
  });
  if (QuickReport65 == nullptr) QuickReport65 = this;
}

TQuickReport65::~TQuickReport65() {
  if (QuickReport65 == this) QuickReport65 = nullptr;
}
