/*
 * Registers a new document: the main data is typed into inputs, while items, linked files and
 * stored files gather in work tables under a session id. Storing checks the inputs, posts the
 * registration, copies the work rows under its number, then empties everything and starts a new
 * session. Discarding does the same without posting or copying. A session begins when the form
 * shows and ends when it closes, and the data module learns the current id through a hook that is
 * set only while the form is visible. The registration table's filter and index are saved on
 * showing and put back on closing.
 */
#include "app/registration/Unit33.h"

#include "app/registration/EntryFiles.h"
#include "app/registration/RegistrationStore.h"
#include "app/registration/RegistrationView.h"
#include "app/registration/RegistryBook.h"
#include "app/registration/Unit35.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DateTexts.h"
#include "app/shell/Unit1.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit34.h"
#include "platform/rtl/DateUtils.h"

TForm33* Form33 = nullptr;

// The lambda reads Form33 when the form is looked up, not when it is registered, so this may run
// before the form exists; until then the lookup yields null.
void RegisterEntryForm() {
  CommandTargets().RegisterForm(u"TForm33", [] { return static_cast<TForm*>(Form33); });
}

namespace {

const char16_t kWarning[] = u"Figyelem:";
const char16_t kError[] = u"Hiba történt:";
// The 1 keeps the dots in the text and the blank character is a space, so an untouched field reads
// as spaces and dots rather than as an empty string. That is why emptiness is tested with
// IsEmptyMaskedDate.
const char16_t kDateMask[] = u"9999.99.99;1; ";

int box(const String& Text, const String& Caption, int Flags = MB_OK) {
  return Application->MessageBox(Text, Caption, Flags);
}

// The text of a masked date field as stored: empty when the field counts as empty.
String dateFieldText(const TMaskEdit& Edit) { return IsEmptyMaskedDate(Edit.Text()) ? String() : Edit.Text(); }

// Whether a date text that passed the check names a day of the calendar ("2013.02.29" does not).
bool calendarDate(const String& Text) {
  // The format check comes first, because the loop below indexes fixed positions up to 9.
  if (!IsValidDateString(Text)) return false;
  int parts[3] = {0, 0, 0};
  // Year, month and day start at 0, 5 and 8, skipping the dots at 4 and 7. "2013.02.29" gives
  // 2013, 2 and 29, which TryEncodeDate refuses because that February has 28 days.
  const int starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < lengths[i]; ++k) {
      const char16_t c = Text[static_cast<size_t>(starts[i] + k)];
      if (c < u'0' || c > u'9') return false;
      // Decimal build-up: "2013" passes through 2, 20 and 201 to 2013.
      parts[i] = parts[i] * 10 + (c - u'0');
    }
  TDateTime unused;
  return TryEncodeDate(parts[0], parts[1], parts[2], unused);
}

void setCount(TLabel* Label, client::TVuvTable* Table) { Label->SetCaption(IntToStr(Table->RecordCount())); }

}  // namespace

TForm33::TForm33(TComponent* AOwner) : TForm(AOwner, u"Form33", u"Iktatási művelet:") {
  PageControl1 = Add<TPageControl>(u"PageControl1");
  TabSheet1 = PageControl1->Add<TTabSheet>(u"TabSheet1", u"Iktatási adatok");
  TabSheet2 = PageControl1->Add<TTabSheet>(u"TabSheet2", u"Egyéb iktatási tételek");
  TabSheet3 = PageControl1->Add<TTabSheet>(u"TabSheet3", u"Iktatáshoz társított fájlok");
  TabSheet4 = PageControl1->Add<TTabSheet>(u"TabSheet4", u"Belső adatállományban tárolandó fájlok");

  TTabSheet* p = TabSheet1;
  p->SetColumns(2);
  Edit13 = p->Add<TEdit>(u"Edit13", u"Iktató szám:");
  Edit13->SetReadOnly(true);
  Edit1 = p->Add<TEdit>(u"Edit1", u"Cím");
  Edit1->SetMaxLength(60);
  Edit2 = p->Add<TEdit>(u"Edit2", u"Hivatkozási szám:");
  Edit2->SetMaxLength(15);
  DBLookupComboBox3 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox3", u"Partner");
  DBLookupComboBox4 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox4", u"Partner ügyintéző");
  DBLookupComboBox1 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox1", u"Típus");
  DBLookupComboBox2 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox2", u"Irány");
  DateTimePicker1 = p->Add<TDateTimePicker>(u"DateTimePicker1", u"Érkezés dátuma");
  DBLookupComboBox5 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox5", u"Érkezés módja");
  DBLookupComboBox6 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox6", u"Irattári jel");
  Edit3 = p->Add<TEdit>(u"Edit3", u"Tárgy");
  Edit4 = p->Add<TEdit>(u"Edit4", u"", ui::At::Beside);
  Edit5 = p->Add<TEdit>(u"Edit5", u"", ui::At::Beside);
  Edit6 = p->Add<TEdit>(u"Edit6", u"Kapják még");
  Edit7 = p->Add<TEdit>(u"Edit7", u"", ui::At::Beside);
  Edit8 = p->Add<TEdit>(u"Edit8", u"", ui::At::Beside);
  for (TEdit* e : {Edit3, Edit4, Edit5}) e->SetMaxLength(60);
  for (TEdit* e : {Edit6, Edit7, Edit8}) e->SetMaxLength(35);
  Edit9 = p->Add<TEdit>(u"Edit9", u"Keresőszó");
  Edit9->SetMaxLength(25);
  DBLookupComboBox7 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox7", u"Helyszin");
  DBLookupComboBox8 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox8", u"Ügyintéző");
  Edit14 = p->Add<TEdit>(u"Edit14", u"Előirat");
  Edit14->SetReadOnly(true);
  SpeedButton3 = p->Add<TSpeedButton>(u"SpeedButton3", u"...", ui::At::Beside);
  SpeedButton3->SetHint(u"Előirat választása");
  SpeedButton4 = p->Add<TSpeedButton>(u"SpeedButton4", u"X", ui::At::Beside);
  SpeedButton4->SetHint(u"Előirat törlése");
  DBLookupComboBox9 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox9", u"Státusz");
  DBLookupComboBox10 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox10", u"Megőrzési idő");
  MaskEdit5 = p->Add<TMaskEdit>(u"MaskEdit5", u"Irattárba adás d.");
  Edit10 = p->Add<TEdit>(u"Edit10", u"Dosszié");
  Edit11 = p->Add<TEdit>(u"Edit11", u"", ui::At::Beside);
  Edit12 = p->Add<TEdit>(u"Edit12", u"", ui::At::Beside);
  for (TEdit* e : {Edit10, Edit11, Edit12}) e->SetMaxLength(5);
  DBLookupComboBox11 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox11", u"Ütemezés");
  MaskEdit3 = p->Add<TMaskEdit>(u"MaskEdit3", u"Határidő");
  DBLookupComboBox12 = p->Add<TDBLookupComboBox>(u"DBLookupComboBox12", u"Továbbítás módja");
  MaskEdit4 = p->Add<TMaskEdit>(u"MaskEdit4", u"Továbbítás dátuma");
  for (TMaskEdit* m : {MaskEdit5, MaskEdit3, MaskEdit4}) m->SetEditMask(kDateMask);
  Memo1 = p->Add<TMemo>(u"Memo1", u"Leírás");
  SpeedButton1 = p->Add<TSpeedButton>(u"SpeedButton1", u"Törzsadatok");
  SpeedButton1->SetHint(u"Törzsadatok felvétele / karbantartása");
  Label2 = p->Add<TLabel>(u"Label2", u"Iktatások száma:");

  DBGrid1 = TabSheet2->Add<TDBGrid>(u"DBGrid1");
  DBNavigator1 = TabSheet2->Add<TDBNavigator>(u"DBNavigator1");
  Label4 = TabSheet2->Add<TLabel>(u"Label4", u"Tételek száma:");

  BitBtn5 = TabSheet3->Add<TBitBtn>(u"BitBtn5", u"Társítandó fájlok kiválasztása", ui::At::Top);
  DBGrid2 = TabSheet3->Add<TDBGrid>(u"DBGrid2");
  DBGrid2->SetReadOnly(true);
  DBNavigator2 = TabSheet3->Add<TDBNavigator>(u"DBNavigator2");
  Label6 = TabSheet3->Add<TLabel>(u"Label6", u"Fájlok száma:");

  BitBtn6 = TabSheet4->Add<TBitBtn>(u"BitBtn6", u"Tárolandó fájlok kiválasztása", ui::At::Top);
  DBGrid3 = TabSheet4->Add<TDBGrid>(u"DBGrid3");
  DBGrid3->SetReadOnly(true);
  DBNavigator3 = TabSheet4->Add<TDBNavigator>(u"DBNavigator3");
  Label8 = TabSheet4->Add<TLabel>(u"Label8", u"Fájlok száma:");
  // No insert or edit button here: file rows come in through PickFiles, which reads their data
  // from the picked files, so the user can only browse and delete them. The items' navigator keeps
  // its default buttons, as items are typed by hand.
  const TButtonSet browseAndDelete{nbFirst, nbPrior, nbNext, nbLast, nbDelete};
  for (TDBNavigator* n : {DBNavigator2, DBNavigator3}) {
    n->SetVisibleButtons(browseAndDelete);
    n->ConfirmDelete = false;  // the data module asks before a work row is deleted
  }
  DBNavigator1->ConfirmDelete = false;

  BitBtn2 = Add<TBitBtn>(u"BitBtn2", u"Tárol");
  BitBtn3 = Add<TBitBtn>(u"BitBtn3", u"Elvet");
  BitBtn4 = Add<TBitBtn>(u"BitBtn4", u"Archiválás");
  BitBtn1 = Add<TBitBtn>(u"BitBtn1", u"Befejezés");

  OpenDialog1 = Create<TOpenDialog>(u"OpenDialog1");
  // PickFiles loops over Files, so one opening of the dialog can add several rows.
  OpenDialog1->Include(ofAllowMultiSelect);
  OpenDialog1->Include(ofHideReadOnly);
  OpenDialog1->Filter = RegistrationFileFilter();
  DiskInfo1 = Create<TDiskInfo>(u"DiskInfo1");

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
  OnHide = [this](TObject* Sender) { FormHide(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  BitBtn4->OnClick = [this](TObject* Sender) { BitBtn4Click(Sender); };
  BitBtn5->OnClick = [this](TObject* Sender) { BitBtn5Click(Sender); };
  BitBtn6->OnClick = [this](TObject* Sender) { BitBtn6Click(Sender); };
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  SpeedButton3->OnClick = [this](TObject* Sender) { SpeedButton3Click(Sender); };
  SpeedButton4->OnClick = [this](TObject* Sender) { SpeedButton4Click(Sender); };
  DBNavigator1->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator1BeforeAction(Sender, Button); };
  EnterAdvancesFocus(*this);

  // Only the first instance becomes the global one, and the destructor clears it only for that
  // same instance.
  if (Form33 == nullptr) Form33 = this;
  WhenDataModule2(this, [this](TDataModule2& Module) { Bind(Module); });
}

TForm33::~TForm33() {
  // Covers a form destroyed while still showing, when FormHide has not run: the hook captures this
  // and would otherwise point to a dead object. A form that did not set the hook leaves it alone.
  if (FEntryHookSet) CurrentEntrySession = nullptr;
  if (Form33 == this) Form33 = nullptr;
}

// Must run once per form: it appends columns to the three grids, so a second run would show each
// column twice.
void TForm33::Bind(TDataModule2& M) {
  BindRegistrationLookups(M, {DBLookupComboBox1, DBLookupComboBox2, DBLookupComboBox3, DBLookupComboBox4,
                              DBLookupComboBox5, DBLookupComboBox6, DBLookupComboBox7, DBLookupComboBox8,
                              DBLookupComboBox9, DBLookupComboBox10, DBLookupComboBox11, DBLookupComboBox12});
  DBGrid1->SetDataSource(M.dsr_Ikt_Tet_tmp);
  DBNavigator1->SetDataSource(M.dsr_Ikt_Tet_tmp);
  for (const char16_t* f : {u"A", u"B", u"C", u"D"}) {
    TColumn* c = DBGrid1->Columns().Add();
    c->SetFieldName(f);
    c->SetTitleCaption(u"Tétel - " + String(f));
  }
  DBGrid2->SetDataSource(M.dsr_Ikt_All_tmp);
  DBNavigator2->SetDataSource(M.dsr_Ikt_All_tmp);
  const std::pair<const char16_t*, const char16_t*> linked[] = {
      {u"FILE", u"Fájl"},          {u"ELUT", u"Elérési út"}, {u"FTIP", u"Fájl típus"},
      {u"FSIZE", u"Fájl méret [byte]"}, {u"DNAME", u"Lemez név"}, {u"UTMDAT", u"Utolsó módosítás dátuma"}};
  for (const auto& [field, title] : linked) {
    TColumn* c = DBGrid2->Columns().Add();
    c->SetFieldName(field);
    c->SetTitleCaption(title);
  }
  DBGrid3->SetDataSource(M.dsr_Ikt_Ball_tmp);
  DBNavigator3->SetDataSource(M.dsr_Ikt_Ball_tmp);
  const std::pair<const char16_t*, const char16_t*> stored[] = {
      {u"FILE", u"Fájl"}, {u"FTIP", u"Fájl típus"}, {u"FSIZE", u"Fájl méret [byte]"}};
  for (const auto& [field, title] : stored) {
    TColumn* c = DBGrid3->Columns().Add();
    c->SetFieldName(field);
    c->SetTitleCaption(title);
  }
}

// Gathers the data module's table pointers for the functions that work on several tables at once.
// The pointers are read afresh on each call, nothing is owned, and DataModule2 must exist.
TEntryTables TForm33::Tables() const {
  TDataModule2& m = *DataModule2;
  TEntryTables t;
  t.Config = m.tbl_Config;
  t.Iktkonyv = m.tbl_Iktkonyv;
  t.Ikt = m.tbl_Ikt;
  t.Ikt_Tet = m.tbl_Ikt_Tet;
  t.Ikt_All = m.tbl_Ikt_All;
  t.Ikt_Ball = m.tbl_Ikt_Ball;
  t.Ikt_Tet_tmp = m.tbl_Ikt_Tet_tmp;
  t.Ikt_All_tmp = m.tbl_Ikt_All_tmp;
  t.Ikt_Ball_tmp = m.tbl_Ikt_Ball_tmp;
  t.HInaplo = m.tbl_HInaplo;
  return t;
}

void TForm33::ClearInputs() {
  for (TEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13,
                   Edit14})
    e->Clear();
  Memo1->Clear();
  for (TDBLookupComboBox* b : {DBLookupComboBox1, DBLookupComboBox2, DBLookupComboBox3, DBLookupComboBox4,
                               DBLookupComboBox5, DBLookupComboBox6, DBLookupComboBox7, DBLookupComboBox8,
                               DBLookupComboBox9, DBLookupComboBox10, DBLookupComboBox11, DBLookupComboBox12})
    b->SetKeyValue(Variant::Null());
  for (TMaskEdit* m : {MaskEdit5, MaskEdit3, MaskEdit4}) m->Clear();
  // The picker is set to the present moment instead of being emptied, because ERKDAT is stored
  // from it without any check for a missing date.
  DateTimePicker1->SetDateTime(Now());
}

// The id is drawn first, since both the session row and the filters carry it. It overwrites the
// previous id, so a session still running has to be ended with EndSessionRow before this is called
// again.
void TForm33::StartSession() {
  const TEntryTables t = Tables();
  RegistrationSessionId = NewRegistrationSessionId(*t.Config);
  InsertSessionRow(*t.Config, RegistrationSessionId);
  SetSessionFilters(t, RegistrationSessionId);
}

// Finds the row by RegistrationSessionId, so it must run before that id is replaced or set to 0. A
// missing row only brings a warning, and the caller goes on.
void TForm33::EndSessionRow() {
  if (!RemoveSessionRow(*DataModule2->tbl_Config, RegistrationSessionId))
    box(u"Nem található az iktatás azonosító !", kWarning, MB_OK | MB_ICONWARNING);
}

// With Items false, Label4 keeps its present text; the other three counts are always refreshed.
void TForm33::ShowCounts(bool Items) {
  TDataModule2& m = *DataModule2;
  setCount(Label2, m.tbl_Ikt);
  if (Items) setCount(Label4, m.tbl_Ikt_Tet_tmp);
  setCount(Label6, m.tbl_Ikt_All_tmp);
  setCount(Label8, m.tbl_Ikt_Ball_tmp);
}

void TForm33::FormShow(TObject*) {
  client::TVuvTable& ikt = *DataModule2->tbl_Ikt;
  // Filter, filter state and index are kept so that FormCloseQuery can give the registration table
  // back as other forms left it.
  FSavedFilter = ikt.Filter();
  FSavedFiltered = ikt.Filtered();
  // Filtering goes off before ShowCounts, so that Label2 counts all registrations of the book and
  // not just those an earlier search let through.
  ikt.SetFiltered(false);
  FSavedIndexName = ikt.IndexName();
  ShowCounts(false);
  PageControl1->SetActivePage(TabSheet1);
  ClearInputs();
  StartSession();
  // The data module stamps new item rows with the session in progress while this form shows
  // (and keeps the three counters); it asks the form for the id through this hook.
  CurrentEntrySession = [this] { return IntToStr(RegistrationSessionId); };
  FEntryHookSet = true;
}

void TForm33::FormHide(TObject*) {
  // Without this test, hiding a form that never set the hook would remove one that belongs to
  // another instance.
  if (!FEntryHookSet) return;
  CurrentEntrySession = nullptr;
  FEntryHookSet = false;
}

void TForm33::BitBtn2Click(TObject*) {
  // Every check comes before the first write, and each failure returns with the inputs and work
  // rows untouched, so the user can correct and try again.
  const TEntryTables t = Tables();
  if (!RequireOpenRegistryBook()) return;
  const std::pair<TMaskEdit*, const char16_t*> dates[] = {
      {MaskEdit5, u"Hibás az irattárba adás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {MaskEdit3, u"Hibás a határidő dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {MaskEdit4, u"Hibás a továbbítás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"}};
  // The three dates are optional: an untouched mask passes, and the first filled one with a wrong
  // format stops the storing with its own message.
  for (const auto& [edit, message] : dates) {
    if (!IsEmptyMaskedDate(edit->Text()) && !IsValidDateString(edit->Text())) {
      box(message, u"Figylem:", MB_OK | MB_ICONWARNING);
      return;
    }
  }
  // Title and type are the only compulsory inputs; trimming makes one that holds just spaces count
  // as missing.
  if (Trim(Edit1->Text()).empty()) {
    box(u"Cím megadása kötelező !!!", kError, MB_OK | MB_ICONSTOP);
    return;
  }
  if (Trim(DBLookupComboBox1->Text()).empty()) {
    box(u"Típus megadása kötelező !!!", kError, MB_OK | MB_ICONSTOP);
    return;
  }
  // The number as it stands now; the store takes it under the book's lock and may go past it.
  const bool followUp = !Trim(Edit14->Text()).empty();
  // Filled only for a follow-up, that is when Edit14 holds a predecessor's number. In the other
  // case the calls below get a null pointer instead, so its contents are not used.
  TPredecessor predecessor;
  try {
    // The number in Edit14 is looked up again at storing time. If it is not in the book, the throw
    // joins the refusals of ForeseeNumber, and one handler shows both.
    if (followUp && !ReadPredecessor(*t.Ikt, Edit14->Text(), predecessor))
      throw ERegistrationRefused(u"Az előirat nem található az iktató könyvben: " + Edit14->Text() + u" !!!", kError);
    Edit13->SetText(ForeseeNumber(t, followUp ? &predecessor : nullptr).Text);
  } catch (const ERegistrationRefused& e) {
    box(e.Message(), e.Caption, MB_OK | MB_ICONSTOP);
    return;
  }
  if (Trim(Edit13->Text()).empty()) {
    box(u"Nincs iktatószám generálva !!!", kError, MB_OK | MB_ICONSTOP);
    return;
  }
  Screen->SetCursor(crHourGlass);
  PageControl1->SetActivePage(TabSheet1);
  // Sets fields only; inserting, numbering and posting are left to PostRegistration, which
  // receives this as a callback. It captures local variables by reference, so it must not be kept
  // beyond this click.
  const auto fill = [&](client::TVuvTable& Ikt) {
    // Lookup choices go in as their displayed text, not as their key values.
    const auto set = [&Ikt](const char16_t* Field, const String& Value) { Ikt.FieldByName(Field)->SetAsString(Value); };
    set(u"CIM", Edit1->Text());
    set(u"HIVSZ", Edit2->Text());
    set(u"PARTNER", DBLookupComboBox3->Text());
    set(u"PARTNERUI", DBLookupComboBox4->Text());
    set(u"TIP", DBLookupComboBox1->Text());
    set(u"IRANY", DBLookupComboBox2->Text());
    set(u"ERKDAT", DateText(DateTimePicker1->Date()));
    set(u"ERKMOD", DBLookupComboBox5->Text());
    set(u"IRJEL", DBLookupComboBox6->Text());
    set(u"TARGYA", Edit3->Text());
    set(u"TARGYB", Edit4->Text());
    set(u"TARGYC", Edit5->Text());
    set(u"KMEGA", Edit6->Text());
    set(u"KMEGB", Edit7->Text());
    set(u"KMEGC", Edit8->Text());
    set(u"KSZO", Edit9->Text());
    set(u"HELYSZ", DBLookupComboBox7->Text());
    set(u"UINT", DBLookupComboBox8->Text());
    set(u"STATUSZ", DBLookupComboBox9->Text());
    set(u"MIDO", DBLookupComboBox10->Text());
    set(u"IRLEAD", dateFieldText(*MaskEdit5));
    set(u"DOSSZA", Edit10->Text());
    set(u"DOSSZB", Edit11->Text());
    set(u"DOSSZC", Edit12->Text());
    set(u"UTEM", DBLookupComboBox11->Text());
    set(u"HIDO", dateFieldText(*MaskEdit3));
    set(u"TOVMOD", DBLookupComboBox12->Text());
    set(u"TOVDAT", dateFieldText(*MaskEdit4));
    set(u"LEIR", Memo1->Text());
    set(u"ELOIR", Edit14->Text());
    set(u"ELOIRET", followUp ? predecessor.Prefix : String());
    // Without a predecessor both number parts are stored as 0 and the text parts are empty, so the
    // row takes nothing from the unfilled structure.
    Ikt.FieldByName(u"ELOIRFOSZ")->SetAsFloat(followUp ? static_cast<double>(predecessor.Main) : 0.0);
    Ikt.FieldByName(u"ELOIRALSZ")->SetAsFloat(followUp ? static_cast<double>(predecessor.Sub) : 0.0);
    set(u"ELOIRUTOT", followUp ? predecessor.Suffix : String());
    Ikt.FieldByName(u"SVE")->SetAsBoolean(false);
    Ikt.FieldByName(u"STORNO")->SetAsBoolean(false);
  };
  try {
    const TRegistrationNumber number = PostRegistration(t, Form1->v_iktkonyv, followUp ? &predecessor : nullptr, fill,
                                                        [] { box(u"Hiba történt !!!", u"Config állomány:"); });
    // Replaces the foreseen number with the one really given. The copied rows, the journal entry
    // and the closing message all read it from Edit13.
    Edit13->SetText(number.Text);
  } catch (const ERegistrationRefused& e) {
    // The cursor is set back by hand on each way out, before the message box, so the box does not
    // appear under an hourglass.
    Screen->SetCursor(crDefault);
    box(e.Message(), e.Caption, MB_OK | MB_ICONSTOP);
    return;
  } catch (...) {
    // Other errors are passed on unchanged; this handler exists just to restore the cursor.
    Screen->SetCursor(crDefault);
    throw;
  }
  // Has to wait for the final number, under which the work rows are copied, and has to come before
  // DeleteSessionRows, which removes them.
  CopySessionRows(t, Edit13->Text());
  // Called while the inputs are still filled, because the journal entry is built from the
  // deadline, number, title and description.
  OfferDeadline();
  Screen->SetCursor(crDefault);
  box(u"Adatok tárolása megtörtént !   Iktató szám: " + Edit13->Text(), u"Adatok felvétele:",
      MB_OK | MB_ICONINFORMATION);
  Screen->SetCursor(crHourGlass);
  // Must follow the message above, which still shows the number from Edit13.
  ClearInputs();
  DeleteSessionRows(t);
  ShowCounts(true);
  // The old session row goes before StartSession draws a new id. The form stays open, ready for
  // the next registration.
  EndSessionRow();
  StartSession();
  Screen->SetCursor(crDefault);
}

void TForm33::OfferDeadline() {
  // An untouched deadline gives an empty text and ends the method at once. Comparing as text works
  // because the order is year, month, day with fixed widths: "2024.05.09" is less than
  // "2024.05.10" at the ninth character. A deadline that falls on today makes no offer.
  const String deadline = dateFieldText(*MaskEdit3);
  // Date texts compare as texts; a text that names no day of the calendar makes no offer.
  if (deadline.empty() || !calendarDate(deadline) || !(TodayText() < deadline.substr(0, 10))) return;
  // The caller has the hourglass on, so the arrow is restored for the question.
  Screen->SetCursor(crDefault);
  const int answer = box(
      u"A határidő dátum meg lett adva, és nagyobb, mint a mai nap ! Be kívánja jegyezi a határidő naplóba az "
      u"iktatást, mint elvégzendő feladatot ?",
      kWarning, MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) return;
  client::TVuvTable& journal = *DataModule2->tbl_HInaplo;
  journal.Insert();
  journal.FieldByName(u"DAT")->SetAsString(MaskEdit3->Text());
  journal.FieldByName(u"TIME")->SetAsString(u"00:00");
  journal.FieldByName(u"ISZ")->SetAsString(Edit13->Text());
  journal.FieldByName(u"SZOV")->SetAsString(Edit1->Text());
  journal.FieldByName(u"LEIR")->SetAsString(Memo1->Text());
  // The entry goes in as not yet done, at the start of the deadline's day.
  journal.FieldByName(u"OK")->SetAsBoolean(false);
  journal.Post();
}

void TForm33::BitBtn3Click(TObject*) {
  // Any answer but yes leaves inputs, work rows and session as they are.
  if (box(u"Biztosan elvet minden adatot tárolás nélkül ?", kWarning, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  Screen->SetCursor(crHourGlass);
  PageControl1->SetActivePage(TabSheet1);
  ClearInputs();
  // The same ending as after storing, but with nothing copied first: the work rows go, the session
  // row is removed under the old id, and a new session starts.
  DeleteSessionRows(Tables());
  ShowCounts(false);
  EndSessionRow();
  StartSession();
  Screen->SetCursor(crDefault);
}

void TForm33::BitBtn1Click(TObject*) { Close(); }

// Runs before the form closes. CanClose is touched only to refuse; on the other paths the form
// closes, so the session has to be finished here.
void TForm33::FormCloseQuery(TObject*, bool& CanClose) {
  const TEntryTables t = Tables();
  client::TVuvTable& ikt = *t.Ikt;
  // With no work rows there is nothing to lose in the tables, so the form closes without a
  // question.
  if (SessionRowsEmpty(t)) {
    EndSessionRow();
    // Set to 0 only after EndSessionRow, which needs the id to find its row.
    RegistrationSessionId = 0;
    ikt.SetFilter(FSavedFilter);
    ikt.SetFiltered(FSavedFiltered);
    ikt.SetIndexName(FSavedIndexName);
    return;
  }
  if (box(u"Biztosan befejezi az adatok tárolása nélkül ?", kWarning, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    // The session simply goes on: nothing has been deleted or restored up to this point.
    CanClose = false;
    return;
  }
  Screen->SetCursor(crHourGlass);
  // The rows are deleted and recounted before the session filters are lifted; after that the
  // registration table gets back its saved filter and index.
  DeleteSessionRows(t);
  ShowCounts(false);
  ClearSessionFilters(t);
  ikt.SetFilter(FSavedFilter);
  ikt.SetFiltered(FSavedFiltered);
  ikt.SetIndexName(FSavedIndexName);
  EndSessionRow();
  RegistrationSessionId = 0;
  Screen->SetCursor(crDefault);
}

void TForm33::BitBtn4Click(TObject*) {
  // The form is looked up by name at each click; if the lookup gives null, the button does
  // nothing.
  if (TForm* scanning = CommandTargets().Form(u"TForm31")) scanning->ShowModal();
}

void TForm33::SpeedButton1Click(TObject*) {
  if (Form34 != nullptr) Form34->ShowModal();
}

void TForm33::SpeedButton3Click(TObject*) {
  if (!RequireOpenRegistryBook()) return;
  Form35->ShowModal();
}

void TForm33::SpeedButton4Click(TObject*) {
  // An empty Edit14 means that the next storing is no follow-up. The number shown in Edit13 may
  // have been foreseen from the predecessor, so it goes too.
  Edit13->Clear();
  Edit14->Clear();
}

// Runs before each navigator action, and Button is not looked at, so in a closed book even moving
// between the items is stopped.
void TForm33::DBNavigator1BeforeAction(TObject*, TNavigateBtn) {
  client::TVuvTable& book = *DataModule2->tbl_Iktkonyv;
  const bool found = FindBookRow(book, Form1->v_iktkonyv, [] { box(u"Hiba történt !!!", u"Config állomány:"); });
  if (!found) {
    box(u"Nem találhatók az iktatókönyv adatai !!!", kError, MB_OK | MB_ICONSTOP);
    return;
  }
  if (book.FieldByName(u"LEZVA")->AsBoolean()) {
    box(u"Az iktató könyv már le van zárva (csak keresni és listázni lehet belőle) !!!", kWarning,
        MB_OK | MB_ICONWARNING);
    client::TVuvTable& items = *DataModule2->tbl_Ikt_Tet_tmp;
    // A half-typed item is dropped first, because Abort leaves by a silent exception that keeps
    // the navigator from carrying out its action.
    if (items.State() == dsEdit || items.State() == dsInsert) items.Cancel();
    Abort();
  }
}

void TForm33::BitBtn5Click(TObject*) { PickFiles(false); }
void TForm33::BitBtn6Click(TObject*) { PickFiles(true); }

void TForm33::PickFiles(bool Store) {
  if (!RequireOpenRegistryBook()) return;
  client::TVuvTable& config = *DataModule2->tbl_Config;
  // FindKey searches by the current index, so the key column has to be selected before the lookup.
  config.SetIndexName(u"A");
  try {
    if (config.FindKey({Variant(String(u"TART"))})) OpenDialog1->InitialDir = config.FieldByName(u"B")->AsString();
  } catch (EDatabaseError&) {
    // A failed lookup costs only the starting folder; the dialog still opens.
    box(u"Hiba történt !!!", u"Config állomány:");
  }
  OpenDialog1->Title = Store ? u"Tárolandó fájlok:" : u"Társítandó fájlok:";
  if (!OpenDialog1->Execute()) return;
  // Every picked file must fit the book's rows before any of them is added.
  for (const String& file : OpenDialog1->Files) {
    // An empty text means that the file fits. The test applies to linked and stored files alike,
    // and one refusal drops the whole selection.
    const String refusal = LinkedFileTooLongMessage(file);
    if (!refusal.empty()) {
      box(refusal, kWarning, MB_OK | MB_ICONWARNING);
      return;
    }
  }
  TDataModule2& m = *DataModule2;
  Screen->SetCursor(crHourGlass);
  try {
    for (const String& file : OpenDialog1->Files) {
      if (Store) {
        // The row carries the session id, which ties it to this registration until it is copied or
        // deleted.
        AddStoredFileRow(*m.tbl_Ikt_Ball_tmp, RegistrationSessionId, file);
        setCount(Label8, m.tbl_Ikt_Ball_tmp);
      } else {
        TLinkedFileFacts facts = ReadLinkedFileFacts(file);
        // The drive has to be set from the file before its volume name is read. The name is then
        // cut to the width of its column; a shorter or empty one passes unchanged.
        DiskInfo1->SetDrive(file);
        facts.VolumeName = DiskInfo1->VolumeName().substr(0, kVolumeNameWidth);
        AddLinkedFileRow(*m.tbl_Ikt_All_tmp, RegistrationSessionId, facts);
        setCount(Label6, m.tbl_Ikt_All_tmp);
      }
      Screen->SetCursor(crDefault);
    }
  } catch (...) {
    // Only the cursor is restored; rows added before the failure are not taken back here.
    Screen->SetCursor(crDefault);
    throw;
  }
}
