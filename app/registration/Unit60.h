#pragma once
// Finding a registration of the book in use by the search word.

#include "app/registration/RegistrationFinder.h"

class TForm60 : public TRegistrationFinder {
 public:
  explicit TForm60(TComponent* AOwner = nullptr);
};

extern TForm60* Form60;
