/*
 * Sets up the shared finder on ELOIR, with the same 27 as registry numbers.
 */
#include "app/registration/Unit62.h"

TForm62* Form62 = nullptr;

TForm62::TForm62(TComponent* AOwner)
    : TRegistrationFinder(AOwner, {u"Form62", u"TForm62", u" Iktatás adatok keresése (előirat):", u"Előirat:", 27, u"ELOIR", true}) {
  if (Form62 == nullptr) Form62 = this;
}
