/*
 * Sets up the shared TMasterDataForm for tbl_T_Mido, whose BeforePost handler in TDataModule2
 * refuses a row without days in NAPSZ.
 */
#include "app/shell/Unit12.h"

#include "app/shell/Unit2.h"

TForm12* Form12 = nullptr;

TForm12::TForm12(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form12", u"Megőrzési idő törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Mido; },
          [](TDataModule2& M) { return M.dsr_T_Mido; }, {{u"MIDO", u"Megőrzési idő"}, {u"NAPSZ", u"Napok száma"}}) {
  if (Form12 == nullptr) Form12 = this;
}
