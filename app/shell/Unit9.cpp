/*
 * Sets up the shared master-data form with tbl_T_Uint, its data source and one column; Form9 is
 * filled only while null.
 */
#include "app/shell/Unit9.h"

#include "app/shell/Unit2.h"

TForm9* Form9 = nullptr;

TForm9::TForm9(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form9", u"Ügyintéző törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Uint; },
          [](TDataModule2& M) { return M.dsr_T_Uint; }, {{u"UINT", u"Ügyintéző"}}) {
  if (Form9 == nullptr) Form9 = this;
}
