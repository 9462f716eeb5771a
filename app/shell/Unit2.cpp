/*
 * Holds the database, its tables and their data sources, and the rules that run when records
 * change. The constructor creates each table with its source, wires the shared event handlers,
 * publishes the module in DataModule2 and then runs the bindings of components made earlier. The
 * handlers reach the forms by name through showingForm and control, so a form that is not showing
 * is simply passed over. Twenty-seven tables have fixed names and are opened at start-up; the four
 * registration tables get no name here and stay out of that list.
 */
#include "app/shell/Unit2.h"

#include <filesystem>
#include <utility>

#include "app/shell/FilterTexts.h"
#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/StdCtrls.h"

TDataModule2* DataModule2 = nullptr;

namespace {

// The bindings waiting for the data module, each with the component it belongs to; a
// component that goes away takes its bindings with it.
class PendingBindings : public TComponent {
 public:
  PendingBindings() : TComponent(nullptr) {}
  struct Binding {
    TComponent* Owner;
    std::function<void(TDataModule2&)> Bind;
  };

  // Asks the owner to report its destruction, so that Notification can drop the binding. A null
  // owner is accepted; its binding then waits until run.
  void add(TComponent* Owner, std::function<void(TDataModule2&)> Bind) {
    if (Owner != nullptr) Owner->FreeNotification(this);
    FItems.push_back({Owner, std::move(Bind)});
  }
  void run(TDataModule2& Module) {
    // The list is moved out first, so the loop does not walk FItems while a binding may cause it
    // to change.
    std::vector<Binding> items = std::move(FItems);
    FItems.clear();
    for (Binding& b : items) {
      if (b.Owner != nullptr) b.Owner->RemoveFreeNotification(this);
      b.Bind(Module);
    }
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // Removes every binding of the dying component. They typically capture it, as the reports
    // capture this, and running one later would use a freed object.
    std::erase_if(FItems, [&](const Binding& b) { return b.Owner == AComponent; });
  }

 private:
  std::vector<Binding> FItems;
};

PendingBindings& pendingBindings() {
  // Created on first use, so components can register however early they are made.
  static PendingBindings bindings;
  return bindings;
}

}  // namespace

// With the module present, Bind has run by the time this returns; otherwise it runs at the end of
// the module's constructor. Callers therefore cannot count on bound controls straight after the
// call.
void WhenDataModule2(TComponent* Owner, std::function<void(TDataModule2&)> Bind) {
  if (DataModule2 != nullptr)
    Bind(*DataModule2);
  else
    pendingBindings().add(Owner, std::move(Bind));
}

// Creates a table and the data source that feeds controls from it, both owned by the module. The
// table is returned and the source is stored through the reference, so one call fills a matching
// tbl_ and dsr_ pair. Nothing is opened here.
TVuvTable* TDataModule2::table(const char16_t* Component, const char16_t* TableName, const char16_t* IndexName,
                               TDataSource*& Source, const char16_t* SourceName) {
  auto* t = new TVuvTable(this);
  t->SetName(Component);
  t->SetDatabaseName(u"VuvDatabase1");
  t->SetTableName(TableName);
  t->SetIndexName(IndexName);
  Source = new TDataSource(this);
  Source->SetName(SourceName);
  Source->SetDataSet(t);
  return t;
}

TDataModule2::TDataModule2(TComponent* AOwner) : TDataModule(AOwner, u"DataModule2") {
  VuvDatabase1 = new TVuvDatabase(this, u"VuvDatabase1");
  VuvDatabase1->SetDatabaseName(u"VuvDatabase1");
  VuvDatabase1->SetDatabaseType(client::dbtDirectory);
  VuvDatabase1->SetExclusive(false);
  VuvDatabase1->SetReadOnly(false);
  VuvDatabase1->SetFlushMode(client::tfmDefault);
  VuvDatabase1->SetIndexPageSize(4096);
  VuvDatabase1->SetBlobBlockSize(512);

  tbl_Cimtar = table(u"tbl_Cimtar", u"Cimtar", u"NEV", dsr_Cimtar, u"dsr_Cimtar");
  tbl_Cimtar_Tmp = table(u"tbl_Cimtar_Tmp", u"Cimtar_Tmp", u"", dsr_Cimtar_tmp, u"dsr_Cimtar_tmp");
  tbl_Irsz = table(u"tbl_Irsz", u"Irsz", u"IRSZ", dsr_Irsz, u"dsr_Irsz");
  tbl_Nevnap = table(u"tbl_Nevnap", u"Nevn", u"NEV", dsr_Nevnap, u"dsr_Nevnap");
  tbl_Orsz = table(u"tbl_Orsz", u"Orsz", u"MEGNEV", dsr_Orsz, u"dsr_Orsz");
  tbl_T_Erkmod = table(u"tbl_T_Erkmod", u"Erkmod", u"ERKMOD", dsr_T_Erkmod, u"dsr_T_Erkmod");
  tbl_T_Helysz = table(u"tbl_T_Helysz", u"Helysz", u"HELYSZ", dsr_T_Helysz, u"dsr_T_Helysz");
  tbl_T_Irany = table(u"tbl_T_Irany", u"Irany", u"IRANY", dsr_T_Irany, u"dsr_T_Irany");
  tbl_T_Irjel = table(u"tbl_T_Irjel", u"Irjel", u"IRJEL", dsr_T_Irjel, u"dsr_T_Irjel");
  tbl_T_Mido = table(u"tbl_T_Mido", u"Mido", u"MIDO", dsr_T_Mido, u"dsr_T_Mido");
  tbl_T_Partner = table(u"tbl_T_Partner", u"Partner", u"NEV", dsr_T_Partner, u"dsr_T_Partner");
  tbl_T_Partner_Ui = table(u"tbl_T_Partner_Ui", u"Partner_uint", u"NEV", dsr_T_Partner_Ui, u"dsr_T_Partner_Ui");
  tbl_T_Statusz = table(u"tbl_T_Statusz", u"Statusz", u"STATUSZ", dsr_T_Statusz, u"dsr_T_Statusz");
  tbl_T_Tip = table(u"tbl_T_Tip", u"Tip", u"TIP", dsr_T_Tip, u"dsr_T_Tip");
  tbl_T_Tovmod = table(u"tbl_T_Tovmod", u"Tovmod", u"TOVMOD", dsr_T_Tovmod, u"dsr_T_Tovmod");
  tbl_T_Uint = table(u"tbl_T_Uint", u"Uint", u"UINT", dsr_T_Uint, u"dsr_T_Uint");
  tbl_T_Utem = table(u"tbl_T_Utem", u"Utem", u"UTEM", dsr_T_Utem, u"dsr_T_Utem");
  tbl_Exp_tmp = table(u"tbl_Exp_tmp", u"Exp_tmp", u"", dsr_Exp_tmp, u"dsr_Exp_tmp");
  tbl_Config = table(u"tbl_Config", u"Config", u"", dsr_Config, u"dsr_Config");
  tbl_M_naplo = table(u"tbl_M_naplo", u"M_naplo", u"DAT", dsr_M_naplo, u"dsr_M_naplo");
  tbl_S_Naplo = table(u"tbl_S_Naplo", u"S_naplo", u"SDAT", dsr_S_Naplo, u"dsr_S_Naplo");
  tbl_Stat_tmp = table(u"tbl_Stat_tmp", u"Stat_tmp", u"SZOV", dsr_Stat_tmp, u"dsr_Stat_tmp");
  tbl_HInaplo = table(u"tbl_HInaplo", u"Hinapl", u"DAT", dsr_HInaplo, u"dsr_HInaplo");
  tbl_Ikt_Tet_tmp = table(u"tbl_Ikt_Tet_tmp", u"Ikt_tet_tmp", u"", dsr_Ikt_Tet_tmp, u"dsr_Ikt_Tet_tmp");
  tbl_Ikt_All_tmp = table(u"tbl_Ikt_All_tmp", u"Ikt_all_tmp", u"", dsr_Ikt_All_tmp, u"dsr_Ikt_All_tmp");
  tbl_Ikt_Ball_tmp = table(u"tbl_Ikt_Ball_tmp", u"Ikt_ball_tmp", u"", dsr_Ikt_Ball_tmp, u"dsr_Ikt_Ball_tmp");
  tbl_Iktkonyv = table(u"tbl_Iktkonyv", u"Iktkonyv", u"AZ", dsr_Iktkonyv, u"dsr_Iktkonyv");

  // These four start without a table name, so a name has to be set before they can be opened;
  // FixedTables leaves them out for that reason.
  tbl_Ikt = table(u"tbl_Ikt", u"", u"ISZ", dsr_Ikt, u"dsr_Ikt");
  tbl_Ikt->AutoCalcFields = false;
  tbl_Ikt_All = table(u"tbl_Ikt_All", u"", u"ISZ", dsr_Ikt_All, u"dsr_Ikt_All");
  tbl_Ikt_Ball = table(u"tbl_Ikt_Ball", u"", u"ISZ", dsr_Ikt_Ball, u"dsr_Ikt_Ball");
  tbl_Ikt_Tet = table(u"tbl_Ikt_Tet", u"", u"ISZ", dsr_Ikt_Tet, u"dsr_Ikt_Tet");
  // Links the three detail tables to the registration by ISZ: when tbl_Ikt moves to another row,
  // they show the rows with that row's ISZ.
  for (TVuvTable* detail : {tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet}) {
    detail->SetMasterSource(dsr_Ikt);
    detail->SetMasterFields(u"ISZ");
  }

  // Must follow the creation of all tables, because it goes through AllTables and dereferences
  // each pointer.
  wireEvents();
  OnCreate = [this](TObject* Sender) { DataModuleCreate(Sender); };
  // The global is set before the waiting bindings run, so a binding that itself calls
  // WhenDataModule2 is served at once. A further instance neither replaces the global nor runs the
  // bindings.
  if (DataModule2 == nullptr) DataModule2 = this;
  if (DataModule2 == this) {
    // Forms made before the module bind their controls now.
    pendingBindings().run(*this);
  }
}

TDataModule2::~TDataModule2() {
  // The tables close before the database; every component goes with the module.
  for (TVuvTable* t : AllTables()) t->Close();
  VuvDatabase1->Close();
  if (DataModule2 == this) DataModule2 = nullptr;
}

// Places the database in the folder that is current when the module is created. It has to run
// before FormShow of the main window opens the database.
void TDataModule2::DataModuleCreate(TObject*) {
  VuvDatabase1->SetLocation(rtl::fromUtf8(std::filesystem::current_path().string()));
  VuvDatabase1->SetLockingTimeout(10);
}

// The tables whose names are set in the constructor. The main window opens them in this order, so
// a new table with a fixed name has to be added here too.
std::vector<TVuvTable*> TDataModule2::FixedTables() const {
  return {tbl_Cimtar,      tbl_Cimtar_Tmp,  tbl_Irsz,         tbl_Nevnap,   tbl_Orsz,        tbl_T_Erkmod,
          tbl_T_Helysz,    tbl_T_Irany,     tbl_T_Irjel,      tbl_T_Mido,   tbl_T_Partner,   tbl_T_Partner_Ui,
          tbl_T_Statusz,   tbl_T_Tip,       tbl_T_Tovmod,     tbl_T_Uint,   tbl_T_Utem,      tbl_Exp_tmp,
          tbl_Config,      tbl_M_naplo,     tbl_S_Naplo,      tbl_Stat_tmp, tbl_HInaplo,     tbl_Ikt_Tet_tmp,
          tbl_Ikt_All_tmp, tbl_Ikt_Ball_tmp, tbl_Iktkonyv};
}

// Used for wiring the events and for closing. A table missing from this list would get no shared
// error handlers and would not be closed explicitly with the others.
std::vector<TVuvTable*> TDataModule2::AllTables() const {
  std::vector<TVuvTable*> all = FixedTables();
  for (TVuvTable* t : {tbl_Ikt, tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet}) all.push_back(t);
  return all;
}

namespace {

// The application's form of that name when it is showing, else nullptr.
TForm* showingForm(const char16_t* Name) {
  // FindComponent looks among the components Application owns, so a form with another owner is not
  // found.
  auto* f = dynamic_cast<TForm*>(Application->FindComponent(Name));
  return f != nullptr && f->Showing() ? f : nullptr;
}

// Accepts a null form and gives null for a missing control or one of another type, so callers can
// chain it with showingForm and test once.
template <class T>
T* control(TForm* Form, const char16_t* Name) {
  return Form == nullptr ? nullptr : dynamic_cast<T*>(Form->FindComponent(Name));
}

// The count of Table's records in the label of each of Forms that is showing.
void showCount(TDataSet& Table, std::initializer_list<const char16_t*> Forms, const char16_t* Label) {
  for (const char16_t* name : Forms)
    if (auto* label = control<TLabel>(showingForm(name), Label)) label->SetCaption(IntToStr(Table.RecordCount()));
}

bool askYes(const String& Text, const String& Caption) {
  return Application->MessageBox(Text, Caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// After an edit or post the user gave up on: the batch operations that were running say
// that they did not finish.
void batchNotice() {
  for (const char16_t* name : {u"Form151", u"Form152", u"Form66"}) {
    if (showingForm(name) == nullptr) continue;
    // The batch may have left the hourglass on; the normal cursor returns before the user has to
    // answer the message.
    Screen->SetCursor(crDefault);
    Application->MessageBox(u"Az eljárás nem, vagy csak részben hajtódott végre !", u"Figyelem", MB_OK | MB_ICONWARNING);
  }
  // For these two forms the text also asks the user to run the operation again.
  for (const char16_t* name : {u"Form108", u"Form87"}) {
    if (showingForm(name) == nullptr) continue;
    Screen->SetCursor(crDefault);
    Application->MessageBox(u"Az eljárás nem, vagy csak részben hajtódott végre (hajtsa végre újra) !", u"Figyelem",
                            MB_OK | MB_ICONWARNING);
  }
}

// The fields of a registration that a cancelled or disposed registration shows read-only.
const char16_t* const kLockedFields[] = {
    u"CIM",   u"HIVSZ", u"PARTNER", u"PARTNERUI", u"TIP",    u"IRANY",  u"ERKDAT", u"ERKMOD", u"IRJEL", u"TARGYA",
    u"TARGYB", u"TARGYC", u"KMEGA",  u"KMEGB",     u"KMEGC",  u"KSZO",   u"HELYSZ", u"UINT",   u"STATUSZ", u"MIDO",
    u"IRLEAD", u"DOSSZA", u"DOSSZB", u"DOSSZC",    u"TOVDAT", u"UTEM",   u"TOVMOD", u"LEIR"};

// The comparison is exact, including case, so a control's DataField has to be spelled as in
// kLockedFields to be locked.
bool isLockedField(const String& Field) {
  for (const char16_t* f : kLockedFields)
    if (Field == f) return true;
  return false;
}

// Tries the four kinds of data control in turn; a component of another kind is left as it is.
void setDataControlReadOnly(TComponent* Component, bool ReadOnly) {
  if (auto* c = dynamic_cast<TDBEdit*>(Component)) return c->SetReadOnly(ReadOnly);
  if (auto* c = dynamic_cast<TDBMemo*>(Component)) return c->SetReadOnly(ReadOnly);
  if (auto* c = dynamic_cast<TDBCheckBox*>(Component)) return c->SetReadOnly(ReadOnly);
  if (auto* c = dynamic_cast<TDBLookupComboBox*>(Component)) return c->SetReadOnly(ReadOnly);
}

}  // namespace

// Supplies the ISZ for new temporary items. While it is empty, tbl_Ikt_Tet_tmpBeforePost leaves
// the field untouched.
std::function<String()> CurrentEntrySession;

// Each event property holds one handler, and a later assignment replaces the earlier one. A
// counter must therefore not be given an event that the assignments at the end also use:
// tbl_T_Partner_Ui, for instance, counts on kDelete only, since its AfterScroll is needed for the
// name day.
void TDataModule2::wireEvents() {
  using namespace std::placeholders;
  for (TVuvTable* t : AllTables()) {
    t->OnDeleteError = [this](TDataSet* d, EDatabaseError& e, TDataAction& a) { tbl_T_ErkmodDeleteError(d, e, a); };
    t->OnEditError = [this](TDataSet* d, EDatabaseError& e, TDataAction& a) { tbl_T_ErkmodEditError(d, e, a); };
    t->OnPostError = [this](TDataSet* d, EDatabaseError& e, TDataAction& a) { tbl_T_ErkmodPostError(d, e, a); };
  }
  auto confirm = [this](TDataSet* d) { tbl_T_ErkmodBeforeDelete(d); };
  for (TVuvTable* t : {tbl_Cimtar, tbl_T_Tip, tbl_T_Irany, tbl_T_Erkmod, tbl_T_Tovmod, tbl_T_Helysz, tbl_T_Uint,
                       tbl_T_Statusz, tbl_T_Irjel, tbl_T_Mido, tbl_T_Utem, tbl_Irsz, tbl_Orsz, tbl_Nevnap, tbl_T_Partner,
                       tbl_T_Partner_Ui, tbl_Ikt_Tet_tmp, tbl_Ikt_All_tmp, tbl_Ikt_Ball_tmp})
    t->BeforeDelete = confirm;
  // The saved detail tables ask for confirmation only while Form150 is showing.
  for (TVuvTable* t : {tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet})
    t->BeforeDelete = [this](TDataSet* d) { tbl_Ikt_TetBeforeDelete(d); };

  // Record counters of the forms that show a table: after which events, on which label.
  enum : unsigned { kInsert = 1, kPost = 2, kDelete = 4, kScroll = 8 };
  auto counter = [](TVuvTable* t, unsigned Events, std::initializer_list<const char16_t*> Forms,
                    const char16_t* Label) {
    // Copies the names into a vector, because the array behind an initializer list ends with the
    // call while the handler lives on. The names themselves are string literals and stay valid.
    std::vector<const char16_t*> forms(Forms);
    auto show = [forms, Label](TDataSet* d) {
      for (const char16_t* name : forms) showCount(*d, {name}, Label);
    };
    // Events is a bit mask: kPost | kDelete is 6, which sets AfterPost and AfterDelete and leaves
    // AfterInsert and AfterScroll alone.
    if (Events & kInsert) t->AfterInsert = show;
    if (Events & kPost) t->AfterPost = show;
    if (Events & kDelete) t->AfterDelete = show;
    if (Events & kScroll) t->AfterScroll = show;
  };
  const unsigned all = kInsert | kPost | kDelete | kScroll;
  counter(tbl_Cimtar, kDelete, {u"Form234"}, u"Label2");
  counter(tbl_T_Tip, kPost | kDelete | kScroll, {u"Form4"}, u"Label2");
  counter(tbl_T_Irany, all, {u"Form5"}, u"Label2");
  counter(tbl_T_Erkmod, all, {u"Form6"}, u"Label2");
  counter(tbl_T_Tovmod, all, {u"Form7"}, u"Label2");
  counter(tbl_T_Helysz, all, {u"Form8"}, u"Label2");
  counter(tbl_T_Uint, all, {u"Form9"}, u"Label2");
  counter(tbl_T_Statusz, all, {u"Form10"}, u"Label2");
  counter(tbl_T_Irjel, all, {u"Form11"}, u"Label2");
  counter(tbl_T_Mido, all, {u"Form12"}, u"Label2");
  counter(tbl_T_Utem, kPost | kDelete, {u"Form13"}, u"Label2");
  counter(tbl_Irsz, all, {u"Form15"}, u"Label2");
  counter(tbl_Orsz, all, {u"Form16"}, u"Label2");
  counter(tbl_Nevnap, all, {u"Form17"}, u"Label2");
  counter(tbl_T_Partner, kDelete, {u"Form21"}, u"Label2");
  counter(tbl_T_Partner_Ui, kDelete, {u"Form25"}, u"Label2");
  counter(tbl_Ikt_Tet_tmp, kPost | kDelete, {u"Form33"}, u"Label4");
  counter(tbl_Ikt_All_tmp, kPost | kDelete, {u"Form33"}, u"Label6");
  counter(tbl_Ikt_Ball_tmp, kPost | kDelete, {u"Form33"}, u"Label8");
  const std::initializer_list<const char16_t*> views = {u"Form150", u"Form145", u"Form58", u"Form36"};
  counter(tbl_Ikt_All, kPost | kDelete | kScroll, views, u"Label6");
  counter(tbl_Ikt_Ball, kPost | kDelete | kScroll, views, u"Label8");
  counter(tbl_Ikt_Tet, kPost | kDelete | kScroll, views, u"Label4");

  tbl_T_Mido->BeforePost = [this](TDataSet* d) { tbl_T_MidoBeforePost(d); };
  tbl_Nevnap->BeforePost = [this](TDataSet* d) { tbl_NevnapBeforePost(d); };
  tbl_Ikt_Tet_tmp->BeforePost = [this](TDataSet* d) { tbl_Ikt_Tet_tmpBeforePost(d); };
  tbl_T_Partner_Ui->AfterScroll = [this](TDataSet* d) { tbl_T_Partner_UiAfterScroll(d); };
  tbl_Ikt->AfterScroll = [this](TDataSet* d) { tbl_IktAfterScroll(d); };
  tbl_Ikt->AfterEdit = [this](TDataSet* d) { tbl_IktAfterEdit(d); };
  tbl_Ikt->AfterCancel = [this](TDataSet* d) { tbl_IktAfterCancel(d); };
}

// Shared by all tables despite its name. Yes repeats the delete, and any other answer gives it up.
void TDataModule2::tbl_T_ErkmodDeleteError(TDataSet*, EDatabaseError&, TDataAction& Action) {
  Action = askYes(u"Adatrekord nem törölhető (másik felhasználó zárolta) ! Megpróbáljuk újra ?", u"Figyelem:")
               ? daRetry
               : daAbort;
}

// A refused retry first lets batchNotice tell the user about a batch form that is showing, then
// ends the edit.
void TDataModule2::tbl_T_ErkmodEditError(TDataSet*, EDatabaseError&, TDataAction& Action) {
  if (askYes(u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?", u"Figyelem:")) {
    Action = daRetry;
    return;
  }
  batchNotice();
  Action = daAbort;
}

void TDataModule2::tbl_T_ErkmodPostError(TDataSet*, EDatabaseError&, TDataAction& Action) {
  if (askYes(u"Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk újra ?",
             u"Figyelem:")) {
    Action = daRetry;
    return;
  }
  batchNotice();
  Action = daAbort;
}

void TDataModule2::tbl_T_ErkmodBeforeDelete(TDataSet*) {
  // Abort raises the silent exception that stops the delete before the record is touched.
  if (!askYes(u"Biztosan törölhető ?", u"Törlés jóváhagyás:")) Abort();
}

void TDataModule2::tbl_Ikt_TetBeforeDelete(TDataSet* DataSet) {
  // Without Form150 on screen the delete goes ahead unasked, so code can remove detail rows
  // without a question for each.
  if (showingForm(u"Form150") != nullptr) tbl_T_ErkmodBeforeDelete(DataSet);
}

void TDataModule2::tbl_T_MidoBeforePost(TDataSet*) {
  TField* days = tbl_T_Mido->FieldByName(u"NAPSZ");
  // A missing number and a zero are both refused, and Abort keeps the row from being posted.
  if (days->IsNull() || days->AsInteger() == 0) {
    Application->MessageBox(u"Napok számának megadása kötelező !!!", u"Hiba történt", MB_OK | MB_ICONSTOP);
    Abort();
  }
}

void TDataModule2::tbl_NevnapBeforePost(TDataSet*) {
  if (tbl_Nevnap->FieldByName(u"DAT")->AsString().empty() || tbl_Nevnap->FieldByName(u"NEV")->AsString().empty()) {
    Application->MessageBox(u"Név és dátum megadása kötelező !!!", u"Hiba történt", MB_OK | MB_ICONSTOP);
    Abort();
  }
}

void TDataModule2::tbl_Ikt_Tet_tmpBeforePost(TDataSet*) {
  // Stamps the row just before it is stored, but only during entry on Form33 and when a session
  // function has been set.
  if (showingForm(u"Form33") == nullptr || !CurrentEntrySession) return;
  tbl_Ikt_Tet_tmp->FieldByName(u"ISZ")->SetAsString(CurrentEntrySession());
}

void TDataModule2::tbl_T_Partner_UiAfterScroll(TDataSet*) {
  // The given name of the contact person the table stands on, as stored: a form's control
  // may show another row or none.
  const String given = tbl_T_Partner_Ui->Active() && !tbl_T_Partner_Ui->IsEmpty()
                           ? Trim(tbl_T_Partner_Ui->FieldByName(u"KNEV")->AsString())
                           : String();
  // Closing through AllTables shuts tbl_Nevnap before tbl_T_Partner_Ui, so a scroll can arrive
  // when there is nothing left to search.
  if (!tbl_Nevnap->Active()) return;
  // The filter stays on after this method, so tbl_Nevnap remains narrowed to this name until other
  // code changes it.
  tbl_Nevnap->SetFilter(u"NEV=" + FilterLiteral(given));
  tbl_Nevnap->SetFiltered(true);
  const struct {
    const char16_t* Form;
    const char16_t* Label;
  } targets[] = {{u"Form52", u"Label11"}, {u"Form23", u"Label8"}, {u"Form25", u"Label8"}};
  for (const auto& t : targets) {
    auto* label = control<TLabel>(showingForm(t.Form), t.Label);
    if (label == nullptr) continue;
    // Cleared first, so the previous person's text does not remain when no name day matches. With
    // several matches the row the table stands on is shown.
    label->SetCaption(String());
    if (tbl_Nevnap->RecordCount() > 0) label->SetCaption(tbl_Nevnap->FieldByName(u"LEIR")->AsString());
  }
}

// Sets the controls of Form150 to suit the registration just reached. It works both ways: moving
// from a locked registration to an open one enables them again.
void TDataModule2::tbl_IktAfterScroll(TDataSet*) {
  TForm* f = showingForm(u"Form150");
  if (f == nullptr) return;
  // A field that is absent or null counts as false, so neither case locks the registration.
  auto flag = [this](const char16_t* Name) {
    TField* field = tbl_Ikt->FindField(Name);
    return field != nullptr && !field->IsNull() && field->AsBoolean();
  };
  // Either flag is enough: STORNO true with SVE null still locks.
  const bool locked = flag(u"STORNO") || flag(u"SVE");
  for (const char16_t* name : {u"DBNavigator1", u"DBNavigator2", u"DBNavigator3"})
    if (auto* n = control<TDBNavigator>(f, name)) n->SetEnabled(!locked);
  if (auto* g = control<TDBGrid>(f, u"DBGrid1")) g->SetReadOnly(locked);
  // Goes through the form's components and picks those bound to a locked field, so a new control
  // on such a field is covered without a change here.
  for (int i = 0; i < f->ComponentCount(); ++i) {
    TComponent* c = f->Components(i);
    auto* bound = dynamic_cast<TDBControlBinding*>(c);
    if (bound != nullptr && isLockedField(bound->DataField())) setDataControlReadOnly(c, locked);
  }
  for (const char16_t* name : {u"BitBtn4", u"BitBtn6"})
    if (auto* b = control<TControl>(f, name)) b->SetEnabled(!locked);
}

// Enables the two buttons once editing has begun; with Form150 not showing, control returns null
// and nothing happens.
void TDataModule2::tbl_IktAfterEdit(TDataSet*) {
  TForm* f = showingForm(u"Form150");
  for (const char16_t* name : {u"BitBtn3", u"BitBtn2"})
    if (auto* b = control<TControl>(f, name)) b->SetEnabled(true);
}

// Undoes tbl_IktAfterEdit when the edit is cancelled.
void TDataModule2::tbl_IktAfterCancel(TDataSet*) {
  TForm* f = showingForm(u"Form150");
  for (const char16_t* name : {u"BitBtn3", u"BitBtn2"})
    if (auto* b = control<TControl>(f, name)) b->SetEnabled(false);
}
