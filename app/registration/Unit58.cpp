/*
 * Shows the registrations of tbl_Ikt with their items, linked files and stored files, and acts on
 * the current row. The controls come from the shared registration view, which the constructor has
 * to build before it adds its own buttons, hints and handlers. Printing narrows the shared table
 * to one registration for the time of the report and then restores it; saving and opening read the
 * current row of tbl_Ikt_Ball and tbl_Ikt_All. The filter found on showing is put back on closing,
 * whatever was set meanwhile.
 */
#include "app/registration/Unit58.h"

#include <cstdlib>
#include <memory>

#include "app/registration/EntryFiles.h"
#include "app/shell/CommandTable.h"
#include "app/shell/FilterTexts.h"
#include "app/shell/Unit2.h"
#include "platform/shell/Launcher.h"

TForm58* Form58 = nullptr;

namespace {

const char16_t kWarning[] = u"Figyelem:";

int box(const String& Text, const String& Caption, int Flags = MB_OK | MB_ICONWARNING) {
  return Application->MessageBox(Text, Caption, Flags);
}

// The user's home folder, where the save dialog starts when no storage folder is set.
String homeFolder() {
  const char* home = std::getenv("HOME");
  // An unset and an empty HOME are treated alike: both give the root folder.
  return home != nullptr && *home != '\0' ? rtl::fromUtf8(home) : String(u"/");
}

// A linked file's full path: its folder and its name joined by one separator.
String linkedFilePath(const String& Folder, const String& Name) {
  // Either kind of slash counts as a separator already present: "/docs/" and "a.pdf" give
  // "/docs/a.pdf", and "/docs" and "a.pdf" give the same path.
  if (!Folder.empty() && (Folder.back() == u'/' || Folder.back() == u'\\')) return Folder + Name;
  return Folder + u"/" + Name;
}

}  // namespace

TForm58::TForm58(TComponent* AOwner) : TForm(AOwner, u"Form58", u"Iktatás adatok áttekintése:") {
  // Has to come first: Panel1, the grids and the navigators used below belong to the view.
  BuildRegistrationView(*this, {u"Iktatókönyvben tárolt bejegyzések száma", u"Sztornózva", u"Selejtezve"});
  SpeedButton2 = Panel1->Add<TSpeedButton>(u"SpeedButton2", u"Nyomtatás", ui::At::Beside);
  SpeedButton2->SetHint(u"Nyomtatás|Adatok nyomtatása !");
  BitBtn1 = Panel1->Add<TBitBtn>(u"BitBtn1", u"Befejezés");

  DBGrid2->SetHint(u"Dupla klikk: Fájl megnyitása|Dupla klikk: Fájl megnyítása !");
  DBGrid3->SetHint(u"Használja a jobb egérgombot|Jobb klikk: fájl mentése a belső adatállományból !");
  PopupMenu1 = Create<TPopupMenu>(u"PopupMenu1");
  Fjlmentse1 = PopupMenu1->Items()->Add(u"Fjlmentse1", u"Fájl mentése", u"Fájl kimentése az adatállományból !");
  DBGrid3->SetPopupMenu(PopupMenu1);

  SaveDialog1 = Create<TSaveDialog>(u"SaveDialog1");
  SaveDialog1->Filter = RegistrationFileFilter();

  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  DBNavigator4->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator4BeforeAction(Sender, Button); };
  DBNavigator1->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator1BeforeAction(Sender, Button); };
  DBNavigator2->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator2BeforeAction(Sender, Button); };
  DBNavigator3->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { DBNavigator3BeforeAction(Sender, Button); };
  SpeedButton1->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
  SpeedButton2->OnClick = [this](TObject* Sender) { SpeedButton2Click(Sender); };
  Fjlmentse1->OnClick = [this](TObject* Sender) { Fjlmentse1Click(Sender); };
  SaveDialog1->OnClose = [this](TObject* Sender) { SaveDialog1Close(Sender); };
  SaveDialog1->OnCanClose = [this](TObject* Sender, bool& CanClose) { SaveDialog1CanClose(Sender, CanClose); };
  DBGrid2->OnDblClick = [this](TObject* Sender) { DBGrid2DblClick(Sender); };
  BitBtn1->OnClick = [this](TObject* Sender) { BitBtn1Click(Sender); };
  EnterAdvancesFocus(*this);

  if (Form58 == nullptr) Form58 = this;
  WhenDataModule2(this, [this](TDataModule2& Module) { Bind(Module); });
}

TForm58::~TForm58() {
  // Another instance may hold the global pointer, so it is cleared only when it points to this
  // one.
  if (Form58 == this) Form58 = nullptr;
}

void TForm58::Bind(TDataModule2& Module) { BindRegistrationView(Module); }

void TForm58::FormShow(TObject*) {
  TVuvTable& ikt = *DataModule2->tbl_Ikt;
  // Taken on each showing, because the filter builder opened from here can change the filter of
  // the shared table.
  FSavedFilter = ikt.Filter();
  FSavedFiltered = ikt.Filtered();
  PageControl1->SetActivePage(TabSheet1);
  ShowCounters(false);
  // The filter builder is offered only where the program has one.
  SpeedButton1->SetEnabled(CommandTargets().Has(u"TForm97"));
}

void TForm58::FormClose(TObject*, TCloseAction&) {
  TVuvTable& ikt = *DataModule2->tbl_Ikt;
  ikt.SetFilter(FSavedFilter);
  ikt.SetFiltered(FSavedFiltered);
}

void TForm58::DBNavigator4BeforeAction(TObject*, TNavigateBtn Button) {
  // Other navigator buttons pass through untouched. BeforeAction runs ahead of the navigator's own
  // action, so the handler refreshes the table itself; otherwise the count would be read from the
  // old rows.
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt->Refresh();
  Label2->SetCaption(IntToStr(DataModule2->tbl_Ikt->RecordCount()));
}

void TForm58::DBNavigator1BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_Tet->Refresh();
  Label4->SetCaption(IntToStr(DataModule2->tbl_Ikt_Tet->RecordCount()));
}

void TForm58::DBNavigator2BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_All->Refresh();
  Label6->SetCaption(IntToStr(DataModule2->tbl_Ikt_All->RecordCount()));
}

void TForm58::DBNavigator3BeforeAction(TObject*, TNavigateBtn Button) {
  if (Button != nbRefresh) return;
  DataModule2->tbl_Ikt_Ball->Refresh();
  Label8->SetCaption(IntToStr(DataModule2->tbl_Ikt_Ball->RecordCount()));
}

void TForm58::SpeedButton1Click(TObject*) {
  if (TForm* builder = CommandTargets().Form(u"TForm97")) builder->ShowModal();
}

void TForm58::SpeedButton2Click(TObject*) {
  TVuvTable& ikt = *DataModule2->tbl_Ikt;
  Screen->SetCursor(crHourGlass);
  // Local copies rather than FSavedFilter, since the user may have filtered the list after the
  // form was shown and should get that list back after printing.
  const String filter = ikt.Filter();
  const bool filtered = ikt.Filtered();
  // The number is read while the row is still current; an empty table has no row to read it from.
  const String isz = ikt.IsEmpty() ? String() : ikt.FieldByName(u"ISZ")->AsString();
  // The report prints what the table shows: this registration alone.
  ikt.SetFilter(u"ISZ = " + FilterLiteral(isz));
  ikt.SetFiltered(true);
  // The filter comes back, and the registration is found again by its number whatever index a
  // finder left on the table, also when the preview fails.
  const auto restore = [&] {
    // Also runs when the report throws, so the cursor is set again here and released at the end on
    // both paths.
    Screen->SetCursor(crHourGlass);
    ikt.SetFilter(filter);
    ikt.SetFiltered(filtered);
    ikt.First();
    // Changing the filter loses the user's place, so the row is looked up again by its number; an
    // empty number means there was no row to return to.
    if (!isz.empty()) ikt.Locate(u"ISZ", Variant(isz), TLocateOptions());
    Screen->SetCursor(crDefault);
  };
  // The hourglass covers only the filtering; the preview is used with the normal pointer.
  Screen->SetCursor(crDefault);
  try {
    CommandTargets().Run(u"TQuickReport65");
  } catch (...) {
    restore();
    // Rethrown after the table is restored, so the caller still learns of the failure.
    throw;
  }
  restore();
}

void TForm58::Fjlmentse1Click(TObject*) {
  TDataModule2& m = *DataModule2;
  TVuvTable& stored = *m.tbl_Ikt_Ball;
  if (stored.IsEmpty()) {
    box(u"Nincs belső adatállományban tárolt fájl ehhez az iktatáshoz !!!", kWarning);
    return;
  }
  TVuvTable& config = *m.tbl_Config;
  bool found = false;
  try {
    config.First();
    // FindKey searches the current index, so index A has to be selected before the key TART is
    // looked up.
    config.SetIndexName(u"A");
    found = config.FindKey({Variant(String(u"TART"))});
  } catch (EDatabaseError&) {
    box(u"Hiba történt !!!", u"Config állomány:", MB_OK);
    found = false;
  }
  // The row's B field holds the folder; without such a row, or after a database error, the home
  // folder serves instead.
  SaveDialog1->InitialDir = found ? config.FieldByName(u"B")->AsString() : homeFolder();
  SaveDialog1->FileName = stored.FieldByName(u"FILE")->AsString();
  FDialogClosed = false;
  // Cleared before Execute because the dialog's events set it while Execute runs; a confirmation
  // left from an earlier save would otherwise let a cancelled dialog write a file.
  FDialogConfirmed = false;
  SaveDialog1->Execute();
  if (!FDialogConfirmed) return;
  std::unique_ptr<TStream> blob = stored.CreateBlobStream(stored.FieldByName(u"ALL"), bmRead);
  // An existing file of the chosen name is replaced.
  TFileStream file(SaveDialog1->FileName, fmCreate);
  // A count of 0 copies the whole source stream from its start, as in the VCL.
  file.CopyFrom(*blob, 0);
}

void TForm58::SaveDialog1Close(TObject*) { FDialogClosed = true; }

// CanClose is left as it came, so the dialog closes normally and only the confirmation is noted.
void TForm58::SaveDialog1CanClose(TObject*, bool&) { FDialogConfirmed = true; }

void TForm58::DBGrid2DblClick(TObject*) {
  TVuvTable& linked = *DataModule2->tbl_Ikt_All;
  if (linked.IsEmpty()) {
    box(u"Nincs az iktatáshoz társítva fájl !!!", kWarning);
    return;
  }
  // The file goes to the desktop's opener as one argument; no command interpreter reads it.
  const String path = linkedFilePath(linked.FieldByName(u"ELUT")->AsString(), linked.FieldByName(u"FILE")->AsString());
  // One message covers both a missing file and a missing program, since only success or failure is
  // tested here.
  if (!shell::succeeded(shell::openDocument(path)))
    box(u"A fájl nem található vagy nincs telepítve a megnyitására szolgáló program !!!", kWarning);
}

void TForm58::BitBtn1Click(TObject*) { Close(); }
