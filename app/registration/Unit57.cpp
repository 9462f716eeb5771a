/*
 * Sets up the shared finder on ISZ, with the 27 that TForm35 uses too.
 */
#include "app/registration/Unit57.h"

TForm57* Form57 = nullptr;

TForm57::TForm57(TComponent* AOwner)
    : TRegistrationFinder(AOwner, {u"Form57", u"TForm57", u" Iktatás adatok keresése (iktató szám):", u"Iktató szám:", 27, u"ISZ", false}) {
  if (Form57 == nullptr) Form57 = this;
}
