/*
 * Sets up the shared TMasterDataForm for tbl_T_Irjel with the one column IRJEL; the first instance
 * made becomes Form11.
 */
#include "app/shell/Unit11.h"

#include "app/shell/Unit2.h"

TForm11* Form11 = nullptr;

TForm11::TForm11(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form11", u"Irattári jel törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_T_Irjel; },
          [](TDataModule2& M) { return M.dsr_T_Irjel; }, {{u"IRJEL", u"Irattári jel"}}) {
  if (Form11 == nullptr) Form11 = this;
}
