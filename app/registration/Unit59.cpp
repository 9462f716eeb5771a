/*
 * Sets up the shared finder on CIM, the title, with 60 as its limit.
 */
#include "app/registration/Unit59.h"

TForm59* Form59 = nullptr;

TForm59::TForm59(TComponent* AOwner)
    : TRegistrationFinder(AOwner, {u"Form59", u"TForm59", u" Iktatás adatok keresése (cím):", u"Cím:", 60, u"CIM", true}) {
  if (Form59 == nullptr) Form59 = this;
}
