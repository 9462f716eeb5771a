#pragma once
// Closing a registry book: it stays searchable and listable, but nothing registers in it.

#include "app/registration/BookListForm.h"

class TForm27 : public TBookListForm {
 public:
  explicit TForm27(TComponent* AOwner = nullptr);

  // Lists the open books only.
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // "Lezárás": closes the selected book after asking; closing the book in use also closes
  // its four tables.
  void BitBtn2Click(TObject* Sender);
};

extern TForm27* Form27;
