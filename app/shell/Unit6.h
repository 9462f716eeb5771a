#pragma once
// The master-data editor of the arrival modes.

#include "app/shell/MasterDataForm.h"

class TForm6 : public TMasterDataForm {
 public:
  explicit TForm6(TComponent* AOwner = nullptr);
};

extern TForm6* Form6;
