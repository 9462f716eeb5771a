/*
 * Builds a dialog in which one table is edited through a grid and a navigator, with a label
 * showing its record count. The constructor makes the controls, and a callback given to
 * WhenDataModule2 binds them to their data source. Showing the form and pressing refresh both end
 * in showCount, which looks the table up anew through the stored function. The registration
 * function at the end pairs class names with functions that return the form pointers.
 */
#include "app/shell/MasterDataForm.h"

#include "app/shell/CommandTable.h"
#include "app/shell/Unit10.h"
#include "app/shell/Unit11.h"
#include "app/shell/Unit12.h"
#include "app/shell/Unit13.h"
#include "app/shell/Unit15.h"
#include "app/shell/Unit16.h"
#include "app/shell/Unit17.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit34.h"
#include "app/shell/Unit4.h"
#include "app/shell/Unit5.h"
#include "app/shell/Unit6.h"
#include "app/shell/Unit7.h"
#include "app/shell/Unit8.h"
#include "app/shell/Unit9.h"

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
  // The table's own events ask before a delete, so with this on the user would be asked twice.
  DBNavigator1->ConfirmDelete = false;
  DBNavigator1->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) {
    DBNavigator1BeforeAction(Sender, Button);
  };
  Label2 = Add<TLabel>(u"Label2", u"Tárolva");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  // Source is moved into the callback because it must still exist if the callback runs after the
  // constructor has returned.
  WhenDataModule2(this, [this, Source = std::move(Source)](TDataModule2& Module) {
    DBGrid1->SetDataSource(Source(Module));
    DBNavigator1->SetDataSource(Source(Module));
  });
}

// DataModule2 is dereferenced without a check, so it must exist before the form is shown or
// refreshed.
client::TVuvTable* TMasterDataForm::Table() const { return FTable(*DataModule2); }

void TMasterDataForm::showCount() { Label2->SetCaption(IntToStr(Table()->RecordCount())); }

void TMasterDataForm::FormShow(TObject*) {
  // The hook comes first so that the count reflects whatever it changes on the table. An unset
  // hook is skipped, since calling an empty std::function throws.
  if (BeforeShow) BeforeShow();
  showCount();
}

void TMasterDataForm::DBNavigator1BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  Table()->Refresh();
  showCount();
}

// Each lambda reads its form pointer when called, not at registration, so a form made or replaced
// later is still found.
void RegisterMasterDataForms() {
  TCommandTargets& targets = CommandTargets();
  targets.RegisterForm(u"TForm4", [] { return static_cast<TForm*>(Form4); });
  targets.RegisterForm(u"TForm5", [] { return static_cast<TForm*>(Form5); });
  targets.RegisterForm(u"TForm6", [] { return static_cast<TForm*>(Form6); });
  targets.RegisterForm(u"TForm7", [] { return static_cast<TForm*>(Form7); });
  targets.RegisterForm(u"TForm8", [] { return static_cast<TForm*>(Form8); });
  targets.RegisterForm(u"TForm9", [] { return static_cast<TForm*>(Form9); });
  targets.RegisterForm(u"TForm10", [] { return static_cast<TForm*>(Form10); });
  targets.RegisterForm(u"TForm11", [] { return static_cast<TForm*>(Form11); });
  targets.RegisterForm(u"TForm12", [] { return static_cast<TForm*>(Form12); });
  targets.RegisterForm(u"TForm13", [] { return static_cast<TForm*>(Form13); });
  targets.RegisterForm(u"TForm15", [] { return static_cast<TForm*>(Form15); });
  targets.RegisterForm(u"TForm16", [] { return static_cast<TForm*>(Form16); });
  targets.RegisterForm(u"TForm17", [] { return static_cast<TForm*>(Form17); });
  targets.RegisterForm(u"TForm34", [] { return static_cast<TForm*>(Form34); });
}
