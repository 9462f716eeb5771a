#pragma once
// Choosing the registry book in use.

#include "app/registration/BookListForm.h"

class TForm29 : public TBookListForm {
 public:
  explicit TForm29(TComponent* AOwner = nullptr);

  // Lists open and closed books.
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // "Kiválaszt": opens the selected book's four tables in the registration components.
  void BitBtn2Click(TObject* Sender);
};

extern TForm29* Form29;
