#include "app/shell/MasterDataForm.h"

#include "app/shell/Unit2.h"

TMasterDataForm::TMasterDataForm(TComponent* AOwner, const String& AName, const String& ACaption, TableOf Table,
                                 SourceOf Source, const std::vector<Column>& Columns)
    : TForm(AOwner, AName, ACaption), FTable(std::move(Table)) {
  SetBorderStyle(bsDialog);
  DBGrid1 = Add<TDBGrid>(u"DBGrid1");
  for (const Column& c : Columns) {
    TColumn* column = DBGrid1->Columns().Add();
    column->SetFieldName(c.Field);
    column->SetTitleCaption(c.Title);
  }
  DBNavigator1 = Add<TDBNavigator>(u"DBNavigator1");
  DBNavigator1->ConfirmDelete = false;
  DBNavigator1->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) {
    DBNavigator1BeforeAction(Sender, Button);
  };
  Label2 = Add<TLabel>(u"Label2", u"Tárolva");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  WhenDataModule2(this, [this, Source = std::move(Source)](TDataModule2& Module) {
    DBGrid1->SetDataSource(Source(Module));
    DBNavigator1->SetDataSource(Source(Module));
  });
}

client::TVuvTable* TMasterDataForm::Table() const { return FTable(*DataModule2); }

void TMasterDataForm::showCount() { Label2->SetCaption(IntToStr(Table()->RecordCount())); }

void TMasterDataForm::FormShow(TObject*) {
  if (BeforeShow) BeforeShow();
  showCount();
}

void TMasterDataForm::DBNavigator1BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  Table()->Refresh();
  showCount();
}
