#pragma once
// The master-data editor of the towns with their postal codes and telephone area codes.

#include "app/shell/MasterDataForm.h"

class TForm15 : public TMasterDataForm {
 public:
  TRadioButton* RadioButton1;  // "Ir. szám": ordered by postal code
  TRadioButton* RadioButton2;  // "Település": ordered by town
  explicit TForm15(TComponent* AOwner = nullptr);
};

extern TForm15* Form15;
