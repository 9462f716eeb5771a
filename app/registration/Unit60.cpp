/*
 * Sets up the shared finder on KSZO, with the 25 that TForm35 uses too.
 */
#include "app/registration/Unit60.h"

TForm60* Form60 = nullptr;

TForm60::TForm60(TComponent* AOwner)
    : TRegistrationFinder(AOwner, {u"Form60", u"TForm60", u" Iktatás adatok keresése (keresőszó):", u"Keresőszó:", 25, u"KSZO", true}) {
  if (Form60 == nullptr) Form60 = this;
}
