/*
 * Sets up the shared TMasterDataForm for tbl_Orsz with its code, name and mark columns; the first
 * instance made becomes Form16.
 */
#include "app/shell/Unit16.h"

#include "app/shell/Unit2.h"

TForm16* Form16 = nullptr;

TForm16::TForm16(TComponent* AOwner)
    : TMasterDataForm(
          AOwner, u"Form16", u"Ország törzs adatainak karbantartása:", [](TDataModule2& M) { return M.tbl_Orsz; },
          [](TDataModule2& M) { return M.dsr_Orsz; }, {{u"KOD", u"Kód"}, {u"MEGNEV", u"Ország"}, {u"JEL", u"Jelölés"}}) {
  if (Form16 == nullptr) Form16 = this;
}
