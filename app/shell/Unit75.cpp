/*
 * Shows the deadline journal in a read-only grid with a row count above it. The grid is bound when
 * the data module appears, the count is read on showing, and a double-click is handed to a
 * callback.
 */
#include "app/shell/Unit75.h"

#include "app/shell/Unit2.h"
#include "platform/rtl/SysUtils.h"

TForm75* Form75 = nullptr;

TForm75::TForm75(TComponent* AOwner)
    : TForm(AOwner, u"Form75", u"Határidő napló szerinti aktuális feladatok:") {
  Label1 = Add<TLabel>(u"Label1");
  Label2 = Add<TLabel>(u"Label2", u"", ui::At::Beside);
  DBGrid1 = Add<TDBGrid>(u"DBGrid1");
  DBGrid1->SetReadOnly(true);
  const struct {
    const char16_t* Field;
    const char16_t* Title;
  } columns[] = {{u"DAT", u"Dátum"}, {u"TIME", u"Időpont"}, {u"SZOV", u"Szöveg"}, {u"ISZ", u"Iktató szám"}};
  for (const auto& c : columns) {
    TColumn* column = DBGrid1->Columns().Add();
    column->SetFieldName(c.Field);
    column->SetTitleCaption(c.Title);
  }
  DBGrid1->OnDblClick = [this](TObject* Sender) { DBGrid1DblClick(Sender); };
  BitBtn1 = Add<TBitBtn>(u"BitBtn1");
  BitBtn1->SetCaption(u"Befejezés");
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  WhenDataModule2(this, [this](TDataModule2& dm) { DBGrid1->SetDataSource(dm.dsr_HInaplo); });
  if (Form75 == nullptr) Form75 = this;
}

TForm75::~TForm75() {
  if (Form75 == this) Form75 = nullptr;
}

void TForm75::FormShow(TObject*) {
  // The count is read only here, so the caller has to set the filter before showing the form, and
  // the data module must exist by then.
  Label2->SetCaption(IntToStr(DataModule2->tbl_HInaplo->RecordCount()));
}

void TForm75::DBGrid1DblClick(TObject*) {
  // Calling an empty std::function throws, so a double-click does nothing until a callback is set.
  if (OpenEntryView) OpenEntryView();
}

void TForm75::BitBtn1Click(TObject*) { Close(); }
