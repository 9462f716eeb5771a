#pragma once
// The master-data editor of the clerks.

#include "app/shell/MasterDataForm.h"

class TForm9 : public TMasterDataForm {
 public:
  explicit TForm9(TComponent* AOwner = nullptr);
};

extern TForm9* Form9;
