/*
 * Builds a finder form from its Params and steers the data module's one registrations table with
 * it. Showing the form saves the table's index name, each change of the edit switches to the
 * search index and moves the table, and closing puts the saved name back. The grid holds no data
 * of its own: it follows the table through the shared data source. FormClose relies on FormShow
 * having run, and it restores the index but not the row the table stood on.
 */
#include "app/registration/RegistrationFinder.h"

#include "app/shell/CommandTable.h"
#include "app/shell/Unit2.h"
#include "platform/db/DbError.h"

namespace {

// Looked up at each call instead of being kept in the form, so the data module must exist whenever
// a handler uses it.
client::TVuvTable& registrations() { return *DataModule2->tbl_Ikt; }

struct Column {
  const char16_t* Field;
  const char16_t* Title;
};

// The order here is the order of the grid's columns.
const Column kColumns[] = {
    {u"ISZ", u"Iktató szám"},      {u"CIM", u"Cím"},
    {u"KSZO", u"Keresőszó"},       {u"PARTNER", u"Partner"},
    {u"TIP", u"Típus"},            {u"IRANY", u"Irány"},
    {u"ERKDAT", u"Érkezés dátuma"}, {u"HIVSZ", u"Hiv. szám"},
    {u"ELOIR", u"Előirat"},        {u"IRJEL", u"Irattári jel"},
    {u"HIDO", u"Határidő"},        {u"IRLEAD", u"Irattárba adás"},
    {u"TOVDAT", u"Továbbítás dát."},
};

}  // namespace

TRegistrationFinder::TRegistrationFinder(TComponent* AOwner, const Params& AParams)
    : TForm(AOwner, AParams.Name, AParams.Caption), FParams(AParams), FSearchIndex(AParams.SearchIndex) {
  SetBorderStyle(bsDialog);
  // Wide enough for the neighbourhood of the found registration with its first columns.
  SetClientWidth(760);
  SetClientHeight(420);
  Edit1 = Add<TEdit>(u"Edit1", AParams.SearchLabel);
  Edit1->SetMaxLength(AParams.MaxLength);
  Edit1->EnterAdvances = true;
  DBGrid1 = Add<TDBGrid>(u"DBGrid1");
  DBGrid1->SetReadOnly(true);
  for (const Column& c : kColumns) {
    TColumn* column = DBGrid1->Columns().Add();
    column->SetFieldName(c.Field);
    column->SetTitleCaption(c.Title);
  }
  DBNavigator1 = Add<TDBNavigator>(u"DBNavigator1");
  DBNavigator1->SetVisibleButtons(TButtonSet{nbRefresh});
  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Megtekint");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  Edit1->OnChange = [this](TObject* Sender) { Edit1Change(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  DBGrid1->OnDblClick = [this](TObject* Sender) { DBGrid1DblClick(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  // The data sources are attached in a callback that is handed the module, so the constructor
  // itself does not touch DataModule2.
  WhenDataModule2(this, [this](TDataModule2& Module) { Bind(Module); });
}

void TRegistrationFinder::Bind(TDataModule2& M) {
  DBGrid1->SetDataSource(M.dsr_Ikt);
  DBNavigator1->SetDataSource(M.dsr_Ikt);
}

void TRegistrationFinder::FormShow(TObject*) {
  client::TVuvTable& ikt = registrations();
  // The index is taken before anything can change it, and emptying the edit searches
  // nothing: the registrations keep the order they had until the first key is typed.
  FSavedIndexName = ikt.IndexName();
  FClearing = true;
  Edit1->Clear();
  FClearing = false;
  ikt.Refresh();
  // With IndexOnShow false the rows keep their order until the user types; the first change then
  // sets the index.
  if (FParams.IndexOnShow) ikt.SetIndexName(FSearchIndex);
}

void TRegistrationFinder::FormClose(TObject*, TCloseAction&) {
  registrations().SetIndexName(FSavedIndexName);
}

void TRegistrationFinder::Edit1Change(TObject*) {
  if (FClearing) return;
  try {
    client::TVuvTable& ikt = registrations();
    // The index is set on every change, not just the first, because FindNearest compares the text
    // with the key of the current index.
    ikt.SetIndexName(FSearchIndex);
    ikt.FindNearest({Variant(Edit1->Text())});
  } catch (EDatabaseError&) {
    Application->MessageBox(u"Hiba történt !!!", kFinderErrorCaption, MB_OK | MB_ICONSTOP);
  }
}

void TRegistrationFinder::showOverview() {
  // The form is found by its class name; if there is none, the click does nothing. No row is
  // passed along, so the table's current position is what tells which registration is meant.
  if (TForm* overview = CommandTargets().Form(u"TForm58")) overview->ShowModal();
}

void TRegistrationFinder::BitBtn2Click(TObject*) { showOverview(); }

void TRegistrationFinder::DBGrid1DblClick(TObject*) { showOverview(); }

void TRegistrationFinder::BitBtn1Click(TObject*) { Close(); }
