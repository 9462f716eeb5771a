/*
 * Hands the shared TMasterDataForm its table, data source and single column STATUSZ; the first
 * instance made becomes Form10.
 */
#include "app/shell/Unit10.h"

#include "app/shell/Unit2.h"

TForm10* Form10 = nullptr;

TForm10::TForm10(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form10", u"Státusz törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Statusz; },
          [](TDataModule2& M) { return M.dsr_T_Statusz; }, {{u"STATUSZ", u"Státusz"}}) {
  if (Form10 == nullptr) Form10 = this;
}
