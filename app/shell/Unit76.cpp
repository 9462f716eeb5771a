/*
 * Lays out one journal entry without waiting for the data module, since no table feeds it. The
 * builder's labels and memo are kept in members for the caller to fill.
 */
#include "app/shell/Unit76.h"

#include "app/shell/ReportTemplates.h"

TQuickReport76* QuickReport76 = nullptr;

TQuickReport76::TQuickReport76(TComponent* AOwner) : TQuickRep(AOwner, u"QuickReport76") {
  const reports::TJournalCardItems items = reports::buildJournalCard(*this, u"Tárolt határidő napló bejegyzés");
  QRLabel5 = items.Date;
  QRLabel6 = items.Time;
  QRLabel8 = items.Done;
  QRLabel10 = items.Number;
  QRLabel14 = items.Text;
  QRMemo1 = items.Description;
  if (QuickReport76 == nullptr) QuickReport76 = this;
}

TQuickReport76::~TQuickReport76() {
  if (QuickReport76 == this) QuickReport76 = nullptr;
}
