#pragma once
// Relocation of linked files: every linked file of the book in use gets a new folder.

#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// count * 100 / whole rounded to the nearest whole number, a half going to the even
// neighbour (0 when whole is 0).
int RoundedPercent(int Count, int Whole);

class TForm66 : public TForm {
 public:
  TEdit* Edit1;              // the new folder
  TSpeedButton* SpeedButton1;  // picks the folder
  TLabel* Label2;            // registrations of the book
  TLabel* Label4;            // linked files of the book
  TLabel* Label6;            // rows rewritten
  TLabel* Label8;            // percentage
  TProgressBar* ProgressBar1;
  TBitBtn* BitBtn2;  // "Indul"
  TBitBtn* BitBtn1;  // "Befejezés"

  explicit TForm66(TComponent* AOwner = nullptr);

  // Detaches the linked files from their registration, so that all of the book's are
  // listed, and counts them.
  void FormShow(TObject* Sender);
  // Attaches the linked files to their registrations again.
  void FormClose(TObject* Sender, TCloseAction& Action);
  void SpeedButton1Click(TObject* Sender);
  // "Indul": writes the folder into every linked file of the book.
  void BitBtn2Click(TObject* Sender);

 private:
  int FRewritten = 0;
};

extern TForm66* Form66;
