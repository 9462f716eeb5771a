#pragma once
// Creating a registry book: its row in Iktkonyv and its four tables.

#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm26 : public TForm {
 public:
  TEdit* Edit1;  // identifier AZ, at most 15 characters
  TEdit* Edit2;  // prefix ELOT, at most 5
  TEdit* Edit3;  // suffix UTOT, at most 5
  TMemo* Memo1;  // description LEIR
  TLabel* Label2;  // number of books
  TBitBtn* BitBtn2;  // "Tárol"
  TBitBtn* BitBtn3;  // "Alaphelyzet"
  TBitBtn* BitBtn1;  // "Befejezés"

  explicit TForm26(TComponent* AOwner = nullptr);

  void FormShow(TObject* Sender);
  // Creates the book from the inputs after its checks.
  void BitBtn2Click(TObject* Sender);
  // Clears the four inputs.
  void BitBtn3Click(TObject* Sender);
  void BitBtn1Click(TObject* Sender);

 private:
  void clearInputs();
  void showCount();
};

extern TForm26* Form26;
