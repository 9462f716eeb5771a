#pragma once
// The master-data editor of the file marks.

#include "app/shell/MasterDataForm.h"

class TForm11 : public TMasterDataForm {
 public:
  explicit TForm11(TComponent* AOwner = nullptr);
};

extern TForm11* Form11;
