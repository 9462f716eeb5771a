#pragma once
// Finding a registration of the book in use by the predecessor.

#include "app/registration/RegistrationFinder.h"

class TForm62 : public TRegistrationFinder {
 public:
  explicit TForm62(TComponent* AOwner = nullptr);
};

extern TForm62* Form62;
