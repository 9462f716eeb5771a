#pragma once
// The master-data editor of the places.

#include "app/shell/MasterDataForm.h"

class TForm8 : public TMasterDataForm {
 public:
  explicit TForm8(TComponent* AOwner = nullptr);
};

extern TForm8* Form8;
