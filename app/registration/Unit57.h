#pragma once
// Finding a registration of the book in use by the registry number. The search index is set
// only by the first key typed, so the list first shows the order the registrations had.

#include "app/registration/RegistrationFinder.h"

class TForm57 : public TRegistrationFinder {
 public:
  explicit TForm57(TComponent* AOwner = nullptr);
};

extern TForm57* Form57;
