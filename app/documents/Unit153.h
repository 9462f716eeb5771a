#pragma once
// The PDF creation form: the scanning form's pages become one PDF document, one page each,
// on the paper and in the orientation chosen, under the name chosen in the scanning form's
// save dialog. The pages go from the scanning control's buffer straight into the document;
// no table is written, so workstations making documents at the same time never see each
// other's pages.

#include <vector>

#include <QImage>

#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm153 : public TForm {
 public:
  TComboBox* ComboBox1;  // orientation
  TComboBox* ComboBox2;  // paper size
  TLabel* Label9;        // number of pages
  TProgressBar* ProgressBar1;
  TLabel* Label7;        // progress in percent
  TBitBtn* BitBtn1;      // close
  TBitBtn* BitBtn2;      // create
  TBitBtn* BitBtn3;      // reset

  explicit TForm153(TComponent* AOwner = nullptr);
  ~TForm153() override;

  void FormShow(TObject* Sender);
  void BitBtn3Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void ComboBox1KeyPress(TObject* Sender, char16_t& Key);
  void ComboBox2KeyPress(TObject* Sender, char16_t& Key);

  // Whether a document was made since the form was shown or reset.
  bool Created() const { return FCreated; }

 private:
  void Reset();
  bool FCreated = false;
  std::vector<QImage> FPages;  // the pages of the document being made
  std::size_t FNextPage = 0;
};

// The progress of page Done of Total in whole percent, a half going to the even neighbour.
int ProgressPercent(int Done, int Total);

extern TForm153* Form153;
