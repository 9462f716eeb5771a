/*
 * Lets the user pick one registration from tbl_Ikt and writes its number into whichever form is
 * showing: the entry form Form33, or else Form69 or Form70. The table is shared with the rest of
 * the program, so showing the form saves its index and filter and closing it puts them back; in
 * between, the search box and the popup menu work directly on the table's current index. The
 * receiving form is looked up at the moment of choosing, not remembered from the opening.
 */
#include "app/registration/Unit35.h"

#include "app/registration/Unit33.h"

#include "app/shell/CommandTable.h"
#include "app/shell/Unit2.h"
#include "platform/db/DbError.h"

TForm35* Form35 = nullptr;

namespace {

const char16_t kWarning[] = u"Figyelem:";

// The form of that name when it is showing.
TForm* showingForm(const String& Name) {
  // The first match wins; null means that no form of that name is showing, and callers branch on
  // it.
  for (int i = 0; i < Application->FormCount(); ++i) {
    TForm* f = Application->Forms(i);
    if (f->Name() == Name && f->Showing()) return f;
  }
  return nullptr;
}

// The cast gives null both when the component is missing and when it is not a TEdit, so callers
// test the result.
TEdit* editOf(TForm& Form, const String& Name) { return dynamic_cast<TEdit*>(Form.FindComponent(Name)); }

// Dereferences DataModule2 without a test, so it may be called only once the data module exists.
client::TVuvTable& registrations() { return *DataModule2->tbl_Ikt; }

}  // namespace

TForm35::TForm35(TComponent* AOwner) : TForm(AOwner, u"Form35", u"Előirat választása:") {
  DBGrid1 = Add<TDBGrid>(u"DBGrid1");
  DBGrid1->SetReadOnly(true);
  Edit1 = Add<TEdit>(u"Edit1", u"Keresés:");
  PopupMenu1 = Create<TPopupMenu>(u"PopupMenu1");
  N1 = PopupMenu1->Items()->Add(u"N1", u"Iktatási szám");
  N2 = PopupMenu1->Items()->Add(u"N2", u"Keresőszó");
  // As radio items the two show a single mark, which stands for the index the search runs on.
  for (TMenuItem* item : {N1, N2}) item->SetRadioItem(true);
  Edit1->SetPopupMenu(PopupMenu1);
  Label2 = Add<TLabel>(u"Label2", u"Iktatások száma:");
  SpeedButton1 = Add<TSpeedButton>(u"SpeedButton1", u"Kiválaszt");
  SpeedButton1->SetHint(u"Előiratként kiválaszt");
  SpeedButton2 = Add<TSpeedButton>(u"SpeedButton2", u"Szűrés");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  PopupMenu1->OnPopup = [this](TObject* Sender) { PopupMenu1Popup(Sender); };
  N1->OnClick = [this](TObject* Sender) { N1Click(Sender); };
  N2->OnClick = [this](TObject* Sender) { N2Click(Sender); };
  Edit1->OnChange = [this](TObject* Sender) { Edit1Change(Sender); };
  Edit1->EnterAdvances = true;
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  SpeedButton2->OnClick = [this](TObject* Sender) { SpeedButton2Click(Sender); };
  DBGrid1->OnDblClick = [this](TObject* Sender) { DBGrid1DblClick(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  if (Form35 == nullptr) Form35 = this;
  WhenDataModule2(this, [this](TDataModule2& Module) { Bind(Module); });
}

void TForm35::Bind(TDataModule2& M) {
  DBGrid1->SetDataSource(M.dsr_Ikt);
  const std::pair<const char16_t*, const char16_t*> columns[] = {
      {u"ISZ", u"Iktatási szám"}, {u"KSZO", u"Keresőszó"},      {u"CIM", u"Cím"},
      {u"PARTNER", u"Partner"},   {u"ERKDAT", u"Érkezés dátuma"}, {u"TARGYA", u"Tárgy - 1"},
      {u"TARGYB", u"Tárgy - 2"},  {u"TARGYC", u"Tárgy - 3"}};
  // Each pair is a field name of tbl_Ikt and the title shown over its column.
  for (const auto& [field, title] : columns) {
    TColumn* c = DBGrid1->Columns().Add();
    c->SetFieldName(field);
    c->SetTitleCaption(title);
  }
}

void TForm35::FormShow(TObject*) {
  if (Form33 != nullptr && Form33->Showing())
    SetCaption(u"Előirat választása:");
  else if (showingForm(u"Form69") != nullptr)
    SetCaption(u"Iktatás választása:");
  client::TVuvTable& ikt = registrations();
  ikt.Refresh();
  Label2->SetCaption(IntToStr(ikt.RecordCount()));
  // Saved before the index is switched to ISZ below; saved any later, FormClose would bring back
  // this form's order instead of the caller's.
  FSavedIndexName = ikt.IndexName();
  FSavedFilter = ikt.Filter();
  FSavedFiltered = ikt.Filtered();
  N1->SetChecked(true);
  ikt.SetIndexName(u"ISZ");
  Edit1->Clear();
  // 27 is the width of the ISZ fields in the schema, so a full registry number can be typed.
  Edit1->SetMaxLength(27);
  // With no row there is no number to hand over, so SpeedButton1Click is kept out of reach.
  SpeedButton1->SetEnabled(!ikt.IsEmpty());
  // The filter builder is offered only where the program has one.
  SpeedButton2->SetEnabled(CommandTargets().Has(u"TForm97"));
}

void TForm35::FormClose(TObject*, TCloseAction&) {
  client::TVuvTable& ikt = registrations();
  ikt.SetIndexName(FSavedIndexName);
  ikt.SetFilter(FSavedFilter);
  ikt.SetFiltered(FSavedFiltered);
}

void TForm35::PopupMenu1Popup(TObject*) {
  // This form sets only ISZ or KSZO, so an index other than ISZ is shown as the search word.
  if (registrations().IndexName() == u"ISZ")
    N1->SetChecked(true);
  else
    N2->SetChecked(true);
}

void TForm35::N1Click(TObject*) {
  registrations().SetIndexName(u"ISZ");
  Edit1->SetMaxLength(27);
  N1->SetChecked(true);
}

void TForm35::N2Click(TObject*) {
  registrations().SetIndexName(u"KSZO");
  // The limit changes together with the index: 25 characters for KSZO, 27 for ISZ.
  Edit1->SetMaxLength(25);
  N2->SetChecked(true);
}

void TForm35::Edit1Change(TObject*) {
  try {
    // The text is matched against the current index, so the same typing searches numbers or search
    // words depending on the menu.
    registrations().FindNearest({Variant(Edit1->Text())});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", u"Előirat keresés:", MB_OK | MB_ICONSTOP);
  }
}

void TForm35::SpeedButton1Click(TObject*) {
  client::TVuvTable& ikt = registrations();
  const String number = ikt.FieldByName(u"ISZ")->AsString();
  const bool cancelled = ikt.FieldByName(u"STORNO")->AsBoolean();
  if (Form33 != nullptr && Form33->Showing()) {
    // A cancelled registration is refused as a predecessor, before either edit is touched; the
    // branch for the other forms accepts it and only warns.
    if (cancelled) {
      Application->MessageBox(u"Sztornózott tétel nem választható előiratként !!!", kWarning, MB_OK | MB_ICONWARNING);
      return;
    }
    Form33->Edit14->SetText(number);
    Form33->Edit13->SetText(String());
    return;
  }
  // Form69 is tried before Form70 and the loop ends at the first one showing, so at most one form
  // receives the number.
  for (const char16_t* journal : {u"Form69", u"Form70"}) {
    if (TForm* form = showingForm(journal)) {
      if (TEdit* edit = editOf(*form, u"Edit2")) edit->SetText(number);
      if (cancelled)
        Application->MessageBox(u"Sztornózott iktatást választott !", kWarning, MB_OK | MB_ICONWARNING);
      return;
    }
  }
}

void TForm35::SpeedButton2Click(TObject*) {
  if (TForm* filter = CommandTargets().Form(u"TForm97")) filter->ShowModal();
}

void TForm35::DBGrid1DblClick(TObject*) {
  if (registrations().IsEmpty()) {
    Application->MessageBox(u"Nincsenek tárolt iktatás adatok !!!", kWarning, MB_OK | MB_ICONWARNING);
    return;
  }
  if (TForm* overview = CommandTargets().Form(u"TForm58")) overview->ShowModal();
}

void TForm35::BitBtn1Click(TObject*) { Close(); }
