#pragma once
// The master-data editor of the retention times with their days.

#include "app/shell/MasterDataForm.h"

class TForm12 : public TMasterDataForm {
 public:
  explicit TForm12(TComponent* AOwner = nullptr);
};

extern TForm12* Form12;
