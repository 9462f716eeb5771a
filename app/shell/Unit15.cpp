/*
 * Adapts the shared master-data form to the towns and adds two radio buttons that switch the
 * table's index between postal code and town.
 */
#include "app/shell/Unit15.h"

#include "app/shell/Unit2.h"

TForm15* Form15 = nullptr;

TForm15::TForm15(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form15", u"Település törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_Irsz; },
          [](TDataModule2& M) { return M.dsr_Irsz; }, {{u"IRSZ", u"Ir. szám"}, {u"TELEP", u"Település"}, {u"TELK", u"Tel. körz."}}) {
  RadioButton1 = Add<TRadioButton>(u"RadioButton1", u"Ir. szám");
  RadioButton2 = Add<TRadioButton>(u"RadioButton2", u"Település", ui::At::Beside);
  RadioButton1->OnClick = [this](TObject*) { Table()->SetIndexName(u"IRSZ"); };
  RadioButton2->OnClick = [this](TObject*) { Table()->SetIndexName(u"TELEP"); };
  // Sets button and index together, so that both agree on postal-code order whatever was chosen
  // before.
  BeforeShow = [this] {
    RadioButton1->SetChecked(true);
    Table()->SetIndexName(u"IRSZ");
  };
  if (Form15 == nullptr) Form15 = this;
}
