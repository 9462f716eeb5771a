/*
 * Lets the user browse to a folder and hands it to Form66 through a label: the directory list
 * keeps Label3 up to date, and BitBtn2Click copies that caption into the edit field.
 */
#include "app/documents/Unit67.h"

#include "app/documents/Unit30.h"
#include "app/documents/Unit66.h"

TForm67* Form67 = nullptr;

TForm67::TForm67(TComponent* AOwner) : TForm(AOwner, u"Form67", u"Elérési útvonal kiválasztása:") {
  SetBorderStyle(bsDialog);
  Label3 = Add<TLabel>(u"Label3", u"Útvonal");
  DirectoryListBox1 = Add<TDirectoryListBox>(u"DirectoryListBox1");
  DirectoryListBox1->SetDirLabel(Label3);
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Választ");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  if (Form67 == nullptr) Form67 = this;
}

void TForm67::FormShow(TObject*) { PlaceOnStorageFolder(*DirectoryListBox1, false); }

void TForm67::BitBtn2Click(TObject*) {
  // Changes just the text; Form66 checks the folder later, when its own start button is pressed.
  if (Form66 != nullptr) Form66->Edit1->SetText(Label3->Caption());
}
