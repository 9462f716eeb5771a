#pragma once
// The master-data editor of the name days.

#include "app/shell/MasterDataForm.h"

class TForm17 : public TMasterDataForm {
 public:
  TRadioButton* RadioButton1;  // "Dátum": ordered by date
  TRadioButton* RadioButton2;  // "Név": ordered by name
  explicit TForm17(TComponent* AOwner = nullptr);
};

extern TForm17* Form17;
