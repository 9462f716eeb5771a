#pragma once
// Picking the folder that the relocation of linked files writes into.

#include "platform/ui/Buttons.h"
#include "platform/ui/FileCtrl.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm67 : public TForm {
 public:
  TDirectoryListBox* DirectoryListBox1;
  TLabel* Label3;    // the chooser's current folder
  TBitBtn* BitBtn2;  // "Választ"
  TBitBtn* BitBtn1;  // "Befejezés"

  explicit TForm67(TComponent* AOwner = nullptr);

  void FormShow(TObject* Sender);
  // Copies the chosen folder into the relocation form's folder; the form stays open.
  void BitBtn2Click(TObject* Sender);
};

extern TForm67* Form67;
