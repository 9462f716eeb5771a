/*
 * Shows the registration books of the shared tbl_Iktkonyv table in a read-only grid, with a count
 * and an action button captioned by the caller. showWithFilter narrows the table and restoreFilter
 * puts its earlier filter back, so the two calls belong together. A double click on the grid opens
 * Form28.
 */
#include "app/registration/BookListForm.h"

#include "app/registration/Unit28.h"
#include "app/shell/Unit2.h"

TBookListForm::TBookListForm(TComponent* AOwner, const String& AName, const String& ACaption, const String& Action)
    : TForm(AOwner, AName, ACaption) {
  SetBorderStyle(bsDialog);
  DBGrid1 = Add<TDBGrid>(u"DBGrid1");
  DBGrid1->SetReadOnly(true);
  struct Column {
    const char16_t* Field;
    const char16_t* Title;
  };
  for (const Column& c : {Column{u"AZ", u"Azonosító"}, Column{u"ELOT", u"Előtag"}, Column{u"UTOT", u"Utótag"},
                          Column{u"UTFOSZ", u"Utolsó főszám"}, Column{u"LEZVA", u"Lezárva"},
                          Column{u"LETRH", u"Létrehozva"}, Column{u"LEZVAD", u"LEZVAD"}}) {
    TColumn* column = DBGrid1->Columns().Add();
    column->SetFieldName(c.Field);
    column->SetTitleCaption(c.Title);
  }
  DBNavigator1 = Add<TDBNavigator>(u"DBNavigator1");
  DBNavigator1->SetVisibleButtons(TButtonSet{nbRefresh});
  Label2 = Add<TLabel>(u"Label2", u"Tárolva");
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", Action);
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn1->OnClick = [this](TObject*) { Close(); };
  DBGrid1->OnDblClick = [this](TObject* Sender) { DBGrid1DblClick(Sender); };
  // The table is refreshed before the count is read, so the label matches the new contents. The
  // button kind is ignored because only the refresh button is visible.
  DBNavigator1->BeforeAction = [this](TObject*, TNavigateBtn) {
    DataModule2->tbl_Iktkonyv->Refresh();
    showCount();
  };
  WhenDataModule2(this, [this](TDataModule2& Module) {
    DBGrid1->SetDataSource(Module.dsr_Iktkonyv);
    DBNavigator1->SetDataSource(Module.dsr_Iktkonyv);
  });
}

void TBookListForm::showCount() { Label2->SetCaption(IntToStr(DataModule2->tbl_Iktkonyv->RecordCount())); }

void TBookListForm::showWithFilter(const String& Filter) {
  TVuvTable& books = *DataModule2->tbl_Iktkonyv;
  // Both filter settings are saved before being changed. Calling this twice without restoreFilter
  // between would overwrite the saved state with the first call's filter.
  FSavedFilter = books.Filter();
  FSavedFiltered = books.Filtered();
  if (Filter.empty()) {
    // An empty filter only switches filtering off; the table's filter text stays as it was.
    books.SetFiltered(false);
  } else {
    books.SetFilter(Filter);
    books.SetFiltered(true);
  }
  BitBtn2->SetEnabled(books.RecordCount() > 0);
  showCount();
}

void TBookListForm::restoreFilter() {
  TVuvTable& books = *DataModule2->tbl_Iktkonyv;
  books.SetFilter(FSavedFilter);
  books.SetFiltered(FSavedFiltered);
}

void TBookListForm::DBGrid1DblClick(TObject*) {
  if (DataModule2->tbl_Iktkonyv->RecordCount() == 0) {
    Application->MessageBox(u"Nem hajtható végre !!!", u"Figyelem:", MB_OK | MB_ICONWARNING);
    return;
  }
  if (Form28 != nullptr) Form28->ShowModal();
}
