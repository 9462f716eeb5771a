/*
 * Adapts the shared master-data form to the name days and adds two radio buttons that switch the
 * table's index between date and name.
 */
#include "app/shell/Unit17.h"

#include "app/shell/Unit2.h"

TForm17* Form17 = nullptr;

TForm17::TForm17(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form17", u"Névnap törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_Nevnap; },
          [](TDataModule2& M) { return M.dsr_Nevnap; }, {{u"NEV", u"Név"}, {u"DAT", u"Dátum"}, {u"LEIR", u"Leírás"}}) {
  RadioButton1 = Add<TRadioButton>(u"RadioButton1", u"Dátum");
  RadioButton2 = Add<TRadioButton>(u"RadioButton2", u"Név", ui::At::Beside);
  RadioButton1->OnClick = [this](TObject*) { Table()->SetIndexName(u"DAT"); };
  RadioButton2->OnClick = [this](TObject*) { Table()->SetIndexName(u"NEV"); };
  // The table is created with index NEV, so date order has to be set here along with its button.
  BeforeShow = [this] {
    RadioButton1->SetChecked(true);
    Table()->SetIndexName(u"DAT");
  };
  if (Form17 == nullptr) Form17 = this;
}
