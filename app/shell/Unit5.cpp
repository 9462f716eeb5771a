/*
 * Sets up the shared master-data form for tbl_T_Irany, picked by functions that run only with a
 * data module.
 */
#include "app/shell/Unit5.h"

#include "app/shell/Unit2.h"

TForm5* Form5 = nullptr;

TForm5::TForm5(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form5", u"Irány törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Irany; },
          [](TDataModule2& M) { return M.dsr_T_Irany; }, {{u"IRANY", u"Irány"}}) {
  if (Form5 == nullptr) Form5 = this;
}
