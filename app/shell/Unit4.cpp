/*
 * Sets up the shared master-data form for tbl_T_Tip with the single field TIP; the first instance
 * becomes Form4.
 */
#include "app/shell/Unit4.h"

#include "app/shell/Unit2.h"

TForm4* Form4 = nullptr;

TForm4::TForm4(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form4", u"Típus törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Tip; },
          [](TDataModule2& M) { return M.dsr_T_Tip; }, {{u"TIP", u"Típus"}}) {
  if (Form4 == nullptr) Form4 = this;
}
