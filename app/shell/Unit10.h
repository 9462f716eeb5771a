#pragma once
// The master-data editor of the statuses.

#include "app/shell/MasterDataForm.h"

class TForm10 : public TMasterDataForm {
 public:
  explicit TForm10(TComponent* AOwner = nullptr);
};

extern TForm10* Form10;
