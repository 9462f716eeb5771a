#pragma once
// The note of a registry book: its identifier and description, read-only.

#include "platform/dbui/DBCtrls.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"

class TForm28 : public TForm {
 public:
  TDBEdit* DBEdit1;  // AZ
  TDBMemo* DBMemo1;  // LEIR
  TBitBtn* BitBtn1;  // "Befejezés"

  explicit TForm28(TComponent* AOwner = nullptr);
};

extern TForm28* Form28;
