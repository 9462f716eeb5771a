#pragma once
// The master-data editor of the forwarding modes.

#include "app/shell/MasterDataForm.h"

class TForm7 : public TMasterDataForm {
 public:
  explicit TForm7(TComponent* AOwner = nullptr);
};

extern TForm7* Form7;
