#pragma once
// Finding a registration of the book in use by the title.

#include "app/registration/RegistrationFinder.h"

class TForm59 : public TRegistrationFinder {
 public:
  explicit TForm59(TComponent* AOwner = nullptr);
};

extern TForm59* Form59;
