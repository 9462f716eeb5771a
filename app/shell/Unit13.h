#pragma once
// The master-data editor of the schedules.

#include "app/shell/MasterDataForm.h"

class TForm13 : public TMasterDataForm {
 public:
  explicit TForm13(TComponent* AOwner = nullptr);
};

extern TForm13* Form13;
