#pragma once
// The master-data editor of the directions.

#include "app/shell/MasterDataForm.h"

class TForm5 : public TMasterDataForm {
 public:
  explicit TForm5(TComponent* AOwner = nullptr);
};

extern TForm5* Form5;
