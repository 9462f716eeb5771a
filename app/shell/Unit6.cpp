/*
 * Sets up the shared master-data form for tbl_T_Erkmod and its data source, showing ERKMOD under
 * the title Érkezés módja.
 */
#include "app/shell/Unit6.h"

#include "app/shell/Unit2.h"

TForm6* Form6 = nullptr;

TForm6::TForm6(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form6", u"Érkezés módja törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Erkmod; },
          [](TDataModule2& M) { return M.dsr_T_Erkmod; }, {{u"ERKMOD", u"Érkezés módja"}}) {
  if (Form6 == nullptr) Form6 = this;
}
