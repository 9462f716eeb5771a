/*
 * Sets up the shared finder on PARTNER and keeps the first instance in Form61.
 */
#include "app/registration/Unit61.h"

TForm61* Form61 = nullptr;

TForm61::TForm61(TComponent* AOwner)
    : TRegistrationFinder(AOwner, {u"Form61", u"TForm61", u" Iktatás adatok keresése (partner):", u"Partner:", 35, u"PARTNER", true}) {
  if (Form61 == nullptr) Form61 = this;
}
