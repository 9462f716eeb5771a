/*
 * Sets up the shared master-data form for tbl_T_Tovmod; table and data source must be chosen as a
 * matching pair.
 */
#include "app/shell/Unit7.h"

#include "app/shell/Unit2.h"

TForm7* Form7 = nullptr;

TForm7::TForm7(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form7", u"Továbbítás módja törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Tovmod; },
          [](TDataModule2& M) { return M.dsr_T_Tovmod; }, {{u"TOVMOD", u"Továbbítás módja"}}) {
  if (Form7 == nullptr) Form7 = this;
}
