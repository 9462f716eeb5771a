/*
 * Shows the identifier and description of the book row on which the shared table stands, in two
 * read-only bound controls; the form selects no row itself, so the table must be on the wanted
 * book beforehand.
 */
#include "app/registration/Unit28.h"

#include "app/shell/Unit2.h"

TForm28* Form28 = nullptr;

TForm28::TForm28(TComponent* AOwner) : TForm(AOwner, u"Form28", u"Iktató könyv megjegyzése:") {
  SetBorderStyle(bsDialog);
  DBEdit1 = Add<TDBEdit>(u"DBEdit1", u"Azonosító");
  DBEdit1->SetDataField(u"AZ");
  DBEdit1->SetReadOnly(true);
  DBMemo1 = Add<TDBMemo>(u"DBMemo1", u"Megjegyzés");
  DBMemo1->SetDataField(u"LEIR");
  DBMemo1->SetReadOnly(true);
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  WhenDataModule2(this, [this](TDataModule2& Module) {
    DBEdit1->SetDataSource(Module.dsr_Iktkonyv);
    DBMemo1->SetDataSource(Module.dsr_Iktkonyv);
  });
  if (Form28 == nullptr) Form28 = this;
}
