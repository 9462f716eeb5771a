/*
 * Lets the user change a registration, its items and its files on the shared registration view.
 * The constructor builds the view, adds the buttons and wires the handlers; FormShow saves the
 * registration filter and FormClose puts it back. EditGuard stands before closing, filtering and
 * moving to another registration, so an unfinished edit blocks them. Saving a registration and
 * adding files first call RequireOpenRegistryBook, so a book closed in the meantime is refused
 * there.
 */
#include "app/registration/Unit150.h"

#include "app/registration/EntryFiles.h"
#include "app/registration/EntrySession.h"
#include "app/registration/RegistryBook.h"
#include "app/shell/CommandTable.h"
#include "app/shell/DateTexts.h"
#include "app/shell/Unit2.h"

TForm150* Form150 = nullptr;

namespace {

int box(const String& Text, const String& Caption, int Flags = MB_OK | MB_ICONWARNING) {
  return Application->MessageBox(Text, Caption, Flags);
}

// The edit guard's texts per table, in the order the tables are tested.
const char16_t* const kGuardTexts[4][2] = {
    {u"Az iktatás adatok szerkesztés alatt állnak, fejezze be a szerkesztést (módosít vagy elvet) !!!",
     u"Az iktatás adatok módosítás alatt állnak, előbb zárja le ezt (módosít vagy elvet nyomógombok) !!!"},
    {u"Az egyéb iktatási tételek szerkesztés alatt állnak, fejezze be a szerkesztést (adatnavigátoron tárolás vagy "
     u"elvetés) !!!",
     u"Az egyéb iktatási tétel adatok módosítás alatt állnak, előbb zárja le ezt (adatnavigátoron tárolás vagy "
     u"elvetés) !!!"},
    {u"Az iktatáshoz társított fájl adatok szerkesztés alatt állnak, fejezze be a szerkesztést !!!",
     u"Az iktatáshoz társított fájl adatok módosítás alatt állnak !!!"},
    {u"A belső adatállományban tárolandó fájlok adatai szerkesztés alatt állnak, fejezze be a szerkesztést !!!",
     u"A belső adatállományban tárolandó fájl adatok módosítás alatt állnak !!!"},
};

}  // namespace

TForm150::TForm150(TComponent* AOwner) : TForm(AOwner, u"Form150", u"Iktatás adatok módosítása:") {
  BuildRegistrationView(*this, {u"Iktatások sz.", u"Sztorn.", u"Slejt.-ve"});
  BitBtn3 = Panel1->Add<TBitBtn>(u"BitBtn3", u"Módosít");
  BitBtn2 = Panel1->Add<TBitBtn>(u"BitBtn2", u"Elvet");
  BitBtn1 = Panel1->Add<TBitBtn>(u"BitBtn1", u"Befejezés");
  BitBtn3->SetEnabled(false);
  BitBtn2->SetEnabled(false);

  // Replaces the browse-only set given by the view, so it must come after the build. Only the item
  // navigator gets insert, edit and post; file rows are added through PickFiles, so their
  // navigators gain just delete.
  DBNavigator1->SetVisibleButtons(
      TButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh});
  for (TDBNavigator* n : {DBNavigator2, DBNavigator3})
    n->SetVisibleButtons(TButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbDelete, nbRefresh});
  // The data module asks before a row of the registration is deleted.
  for (TDBNavigator* n : {DBNavigator1, DBNavigator2, DBNavigator3}) n->ConfirmDelete = false;
  BitBtn4 = TabSheet3->Add<TBitBtn>(u"BitBtn4", u"Társítandó fájlok kiválasztása", ui::At::Top);
  BitBtn6 = TabSheet4->Add<TBitBtn>(u"BitBtn6", u"Tárolandó fájlok kiválasztása", ui::At::Top);
  BitBtn4->SetEnabled(false);
  BitBtn6->SetEnabled(false);

  OpenDialog1 = Create<TOpenDialog>(u"OpenDialog1");
  OpenDialog1->Include(ofAllowMultiSelect);
  OpenDialog1->Filter = RegistrationFileFilter();
  DiskInfo1 = Create<TDiskInfo>(u"DiskInfo1");

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  BitBtn2->OnClick = [this](TObject* Sender) { BitBtn2Click(Sender); };
  BitBtn3->OnClick = [this](TObject* Sender) { BitBtn3Click(Sender); };
  BitBtn4->OnClick = [this](TObject* Sender) { BitBtn4Click(Sender); };
  BitBtn6->OnClick = [this](TObject* Sender) { BitBtn6Click(Sender); };
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  DBNavigator4->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator4BeforeAction(Sender, Button); };
  DBNavigator1->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator1BeforeAction(Sender, Button); };
  DBNavigator2->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator2BeforeAction(Sender, Button); };
  DBNavigator3->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator3BeforeAction(Sender, Button); };
  EnterAdvancesFocus(*this);

  // The first instance claims the global, and the destructor clears it only for the instance it
  // points to, so a second form neither replaces nor clears it.
  if (Form150 == nullptr) Form150 = this;
  WhenDataModule2(this, [this](TDataModule2& Module) { Bind(Module); });
}

TForm150::~TForm150() {
  if (Form150 == this) Form150 = nullptr;
}

void TForm150::Bind(TDataModule2& Module) { BindRegistrationView(Module); }

bool TForm150::EditGuard(TGuardTexts Texts) {
  TDataModule2& m = *DataModule2;
  // Same order as the rows of kGuardTexts: i picks both the table and its message, so the two must
  // change together. The first table found in edit decides the message and the rest are not
  // tested.
  const TVuvTable* const tables[4] = {m.tbl_Ikt, m.tbl_Ikt_Tet, m.tbl_Ikt_All, m.tbl_Ikt_Ball};
  for (int i = 0; i < 4; ++i) {
    if (tables[i]->State() != dsEdit) continue;
    box(kGuardTexts[i][Texts], Texts == gtFinishEditing ? u"Figylem:" : u"Figyelem:");
    return false;
  }
  return true;
}

void TForm150::FormShow(TObject*) {
  TDataModule2& m = *DataModule2;
  // Taken at each show, so that a filter set while the form is open lasts no longer than the form.
  FSavedFilter = m.tbl_Ikt->Filter();
  FSavedFiltered = m.tbl_Ikt->Filtered();
  PageControl1->SetActivePage(TabSheet1);
  ShowCounters(true);
  // The filter builder is offered only where the program has one.
  SpeedButton1->SetEnabled(CommandTargets().Has(u"TForm97"));
  // The read-only rule is the data module's: it runs whenever another registration becomes
  // current while this form shows, and here for the one current now.
  m.tbl_IktAfterScroll(m.tbl_Ikt);
}

void TForm150::FormClose(TObject*, TCloseAction& Action) {
  if (!EditGuard(gtChangeUnderWay)) {
    // caNone keeps the form open, and the return leaves the filter alone while the edit goes on.
    Action = caNone;
    return;
  }
  DataModule2->tbl_Ikt->SetFilter(FSavedFilter);
  DataModule2->tbl_Ikt->SetFiltered(FSavedFiltered);
}

void TForm150::BitBtn1Click(TObject*) {
  // Close leads to FormClose, which tests the guard again with its other wording. Testing here
  // first gives this button the finish-editing text.
  if (!EditGuard(gtFinishEditing)) return;
  Close();
}

void TForm150::SpeedButton1Click(TObject*) {
  if (!EditGuard(gtFinishEditing)) return;
  if (TForm* builder = CommandTargets().Form(u"TForm97")) builder->ShowModal();
}

void TForm150::DBNavigator4BeforeAction(TObject*, TNavigateBtn Button) {
  // Abort raises the silent exception, which stops the navigator's action and also skips the
  // refresh below.
  if (!EditGuard(gtChangeUnderWay)) Abort();
  if (Button == nbRefresh) ShowCounters(true);
}

void TForm150::DBNavigator1BeforeAction(TObject*, TNavigateBtn Button) {
  // Other buttons pass through untouched; refresh alone brings the counter up to date. The two
  // file navigators work the same way.
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_Tet->Refresh();
  Label4->SetCaption(IntToStr(DataModule2->tbl_Ikt_Tet->RecordCount()));
}

void TForm150::DBNavigator2BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_All->Refresh();
  Label6->SetCaption(IntToStr(DataModule2->tbl_Ikt_All->RecordCount()));
}

void TForm150::DBNavigator3BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_Ball->Refresh();
  Label8->SetCaption(IntToStr(DataModule2->tbl_Ikt_Ball->RecordCount()));
}

void TForm150::BitBtn3Click(TObject*) {
  // Asked at every save, since the book may have been closed after the form was opened.
  if (!RequireOpenRegistryBook()) return;
  const std::pair<TDBEdit*, const char16_t*> dates[] = {
      {DBEdit4, u"Hibás az érkezés dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {DBEdit13, u"Hibás az irattárba adás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"},
      {DBEdit18, u"Hibás a továbbítás dátuma (helyes formátum ÉÉÉÉ.HH.NN) !!!"}};
  for (const auto& [edit, message] : dates) {
    // A blank date is accepted: Trim serves only to recognise a blank, and the check gets the text
    // as typed. The three fields hold 10 characters, just enough for the format in the messages:
    // 4+1+2+1+2.
    if (!Trim(edit->Text()).empty() && !IsValidDateString(edit->Text())) {
      box(message, u"Figylem:");
      return;
    }
  }
  // If Post raises, the two lines below are skipped and both buttons stay as they are, so the user
  // can correct the data or discard it.
  DataModule2->tbl_Ikt->Post();
  BitBtn3->SetEnabled(false);
  BitBtn2->SetEnabled(false);
}

void TForm150::BitBtn2Click(TObject*) {
  TVuvTable& ikt = *DataModule2->tbl_Ikt;
  ikt.Cancel();
  // Cancel has dropped the pending values first, so the refresh re-reads the table with no edit
  // open.
  ikt.Refresh();
  BitBtn2->SetEnabled(false);
  BitBtn3->SetEnabled(false);
}

void TForm150::BitBtn4Click(TObject*) { PickFiles(false); }
void TForm150::BitBtn6Click(TObject*) { PickFiles(true); }

// Store picks the target: true adds rows to tbl_Ikt_Ball, false to tbl_Ikt_All. No row is added
// until the book check, the dialog and the length check of every picked file have passed.
void TForm150::PickFiles(bool Store) {
  if (!RequireOpenRegistryBook()) return;
  TDataModule2& m = *DataModule2;
  TVuvTable& config = *m.tbl_Config;
  // The start folder is only a convenience: without a TART row, or after a database error, the
  // dialog still opens and the picking goes on.
  try {
    // Linking reads the storage folder afresh: another workstation may have moved it.
    if (!Store) config.Refresh();
    config.First();
    config.SetIndexName(u"A");
    if (config.FindKey({Variant(String(u"TART"))})) OpenDialog1->InitialDir = config.FieldByName(u"B")->AsString();
  } catch (EDatabaseError&) {
    box(u"Hiba történt !!!", u"Config állomány:", MB_OK);
  }
  OpenDialog1->Title = Store ? u"Tárolandó fájlok:" : u"Társítandó fájlok:";
  if (!OpenDialog1->Execute()) return;
  // A name or folder the book's rows cannot hold would be cut and point nowhere: every picked
  // file must fit before any is added.
  for (const String& file : OpenDialog1->Files) {
    const String refusal = LinkedFileTooLongMessage(file);
    if (!refusal.empty()) {
      box(refusal, u"Figyelem:");
      return;
    }
  }
  // Read once before the loop, so every row of the batch is tied to the same registration.
  const String isz = m.tbl_Ikt->FieldByName(u"ISZ")->AsString();
  Screen->SetCursor(crHourGlass);
  try {
    for (const String& file : OpenDialog1->Files) {
      if (Store) {
        AddStoredFileRow(*m.tbl_Ikt_Ball, isz, file);
        Label8->SetCaption(IntToStr(m.tbl_Ikt_Ball->RecordCount()));
      } else {
        TLinkedFileFacts facts = ReadLinkedFileFacts(file);
        DiskInfo1->SetDrive(file);
        // A volume name longer than kVolumeNameWidth is cut, whereas a file name that is too long
        // is refused above; a shorter one stays whole because substr stops at its end.
        facts.VolumeName = DiskInfo1->VolumeName().substr(0, kVolumeNameWidth);
        AddLinkedFileRow(*m.tbl_Ikt_All, isz, facts);
        Label6->SetCaption(IntToStr(m.tbl_Ikt_All->RecordCount()));
      }
      Screen->SetCursor(crDefault);
    }
  } catch (...) {
    // The cursor belongs to the whole screen, so it is reset before the error travels on. Nothing
    // here takes back rows added before the failure.
    Screen->SetCursor(crDefault);
    throw;
  }
}
