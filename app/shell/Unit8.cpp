/*
 * Sets up the shared master-data form for tbl_T_Helysz with the single field HELYSZ; later
 * instances leave Form8 unchanged.
 */
#include "app/shell/Unit8.h"

#include "app/shell/Unit2.h"

TForm8* Form8 = nullptr;

TForm8::TForm8(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form8", u"Helyszín törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Helysz; },
          [](TDataModule2& M) { return M.dsr_T_Helysz; }, {{u"HELYSZ", u"Helyszín"}}) {
  if (Form8 == nullptr) Form8 = this;
}
