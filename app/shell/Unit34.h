#pragma once
// The master-data chooser: opens an editor (or the new-partner or new-contact form) by the
// name typed or picked in its combo box.

#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm34 : public TForm {
 public:
  TComboBox* ComboBox1;  // "Eljárás"
  TBitBtn* BitBtn2;      // "Végrehajt"
  TBitBtn* BitBtn1;      // "Befejezés"

  explicit TForm34(TComponent* AOwner = nullptr);

  // Opens the form of the entry that matches the text exactly (letter case included).
  void BitBtn2Click(TObject* Sender);
};

extern TForm34* Form34;
