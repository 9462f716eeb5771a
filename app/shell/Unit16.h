#pragma once
// The master-data editor of the countries.

#include "app/shell/MasterDataForm.h"

class TForm16 : public TMasterDataForm {
 public:
  explicit TForm16(TComponent* AOwner = nullptr);
};

extern TForm16* Form16;
