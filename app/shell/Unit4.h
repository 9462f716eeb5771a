#pragma once
// The master-data editor of the document types.

#include "app/shell/MasterDataForm.h"

class TForm4 : public TMasterDataForm {
 public:
  explicit TForm4(TComponent* AOwner = nullptr);
};

extern TForm4* Form4;
