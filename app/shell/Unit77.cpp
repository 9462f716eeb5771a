/*
 * Lists the TIP field of tbl_T_Tip through the shared one-field builder, at once or when the data
 * module is made.
 */
#include "app/shell/Unit77.h"

#include "app/shell/ReportTemplates.h"

TQuickReport77* QuickReport77 = nullptr;

TQuickReport77::TQuickReport77(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport77") {
  WhenDataModule2(this, [this](TDataModule2& dm) {
    reports::buildOneFieldList(*this, dm.tbl_T_Tip, u"Típus törzs adatainak listája", u"TIP");
  });
  if (QuickReport77 == nullptr) QuickReport77 = this;
}

TQuickReport77::~TQuickReport77() {
  // Only the registered instance clears the global.
  if (QuickReport77 == this) QuickReport77 = nullptr;
}
