/*
 * Points the shared TMasterDataForm at tbl_T_Utem and its one column UTEM; the first instance made
 * becomes Form13.
 */
#include "app/shell/Unit13.h"

#include "app/shell/Unit2.h"

TForm13* Form13 = nullptr;

TForm13::TForm13(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form13", u"Ütemezés törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Utem; },
          [](TDataModule2& M) { return M.dsr_T_Utem; }, {{u"UTEM", u"Ütemezés"}}) {
  if (Form13 == nullptr) Form13 = this;
}
