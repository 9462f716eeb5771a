#pragma once
// Finding a registration of the book in use by the partner.

#include "app/registration/RegistrationFinder.h"

class TForm61 : public TRegistrationFinder {
 public:
  explicit TForm61(TComponent* AOwner = nullptr);
};

extern TForm61* Form61;
