/*
 * Runs the main window from start to end. The constructor builds the controls and the command set
 * and hangs the handlers on the events; FormCreate installs the application-wide exception
 * handler; FormShow opens the database and its fixed tables, stores the start folder in Config and
 * reports today's open deadlines. FormClose asks first, then closes the tables before the database
 * and ends the application. FormShow uses DataModule2 and Form75 directly, so both have to exist
 * by the time they are needed there.
 */
#include "app/shell/Unit1.h"

#include <filesystem>

#include "app/shell/DateTexts.h"
#include "app/shell/Unit2.h"
#include "app/shell/Unit75.h"
#include "platform/db/DbError.h"
#include "platform/rtl/DateUtils.h"
#include "platform/shell/Launcher.h"
#include "platform/ui/Dialogs.h"

TForm1* Form1 = nullptr;
TDriveErrorRule DriveErrorRule;
const char16_t* const kMakerWebAddress = u"https://www.velorin.hu";

namespace {

String currentFolder() { return rtl::fromUtf8(std::filesystem::current_path().string()); }

// Puts a table's filter text and flag back however the scope is left.
class FilterRestore {
 public:
  // Text and flag are read here, so the guard has to be made before the filter is changed.
  explicit FilterRestore(TVuvTable& Table) : FTable(Table), FText(Table.Filter()), FOn(Table.Filtered()) {}
  // A destructor is noexcept by default: an exception that left it would end the program, so a
  // failed restore is swallowed.
  ~FilterRestore() {
    try {
      FTable.SetFilter(FText);
      FTable.SetFiltered(FOn);
    } catch (Exception&) {
      // The earlier filter was accepted once; a table that cannot take it back keeps its own.
    }
  }
  FilterRestore(const FilterRestore&) = delete;
  FilterRestore& operator=(const FilterRestore&) = delete;

 private:
  TVuvTable& FTable;
  String FText;
  bool FOn;
};

// Raises a to z only; accented letters stay as they are, which is enough for the English text
// compared in MyExceptionHandler.
String upper(String S) {
  for (char16_t& c : S)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return S;
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner, u"Form1", u"Velorin V2.0.0.0") {
  SetBorderStyle(bsSingle);
  SetClientWidth(826);
  SetClientHeight(614);
  Label1 = Add<TLabel>(u"Label1",
                       u"Hogy ne borítsák el a levelekkel, dokumentumokkal és egyéb anyagokkal kapcsolatos "
                       u"teendők ...");
  MainMenu1 = Create<TMainMenu>(u"MainMenu1");
  ToolBar2 = Add<TToolBar>(u"ToolBar2");
  PrinterSetupDialog = Create<TPrinterSetupDialog>(u"PrinterSetupDialog");
  Image1 = Add<TImage>(u"Image1");
  Image1->SetStretch(true);
  Label2 = Add<TLabel>(u"Label2", u"", ui::At::Bottom);
  Label2->SetCaption(kMakerWebAddress);
  Label2->SetLinkStyle(true);
  Label2->SetHint(u"Cím behívása Internet böngésző programba !|Cím behívása Internet böngésző programba !");
  Label2->OnClick = [this](TObject* Sender) { Label2Click(Sender); };
  StatusBar1 = Add<TStatusBar>(u"StatusBar1");
  StatusBar1->SetAutoHint(true);
  // The order of these calls fixes the panel indexes: 0 for messages, 1 for the registry book, 2
  // for the clock.
  StatusBar1->AddPanel(430);
  StatusBar1->AddPanel(220, taCenter)->SetText(u"Iktató könyv: nincs választva.");
  StatusBar1->AddPanel(50, taCenter);
  Timer1 = Create<TTimer>(u"Timer1");
  Timer1->OnTimer = [this](TObject* Sender) { Timer1Timer(Sender); };
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnShow = [this](TObject* Sender) {
    // The forms the program has created by now are there for the commands.
    if (Commands) Commands->UpdateStates();
    FormShow(Sender);
  };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  Commands = std::make_unique<TMainCommands>(*this);
  Commands->Build();
  // The buttons are looked up by name after Build, as this constructor makes none itself; a name
  // that is missing leaves a null pointer.
  TSpeedButton** buttons[] = {&SpeedButton1, &SpeedButton2, &SpeedButton3, &SpeedButton4, &SpeedButton5, &SpeedButton6, &SpeedButton7, &SpeedButton8, &SpeedButton9, &SpeedButton12, &SpeedButton13, &SpeedButton14, &SpeedButton15, &SpeedButton16, &SpeedButton17, &SpeedButton18, &SpeedButton19, &SpeedButton20, &SpeedButton21, &SpeedButton22, &SpeedButton23, &SpeedButton24, &SpeedButton25, &SpeedButton26, &SpeedButton27, &SpeedButton28, &SpeedButton29};
  int number = 0;
  for (TSpeedButton** button : buttons) {
    // The numbering has a gap: the ninth pass gives SpeedButton9, the tenth turns 10 into 12, and
    // the 27th ends at SpeedButton29.
    if (++number == 10) number = 12;
    *button = dynamic_cast<TSpeedButton*>(FindComponent(u"SpeedButton" + IntToStr(number)));
  }
  if (Form1 == nullptr) Form1 = this;
}

// Frees the commands while the strings declared after them, such as v_iktkonyv, are still alive;
// the automatic order would destroy those first.
TForm1::~TForm1() { Commands.reset(); }

void TForm1::FormCreate(TObject*) {
  Application->OnException = [this](TObject* Sender, Exception& E) { MyExceptionHandler(Sender, E); };
}

void TForm1::FormShow(TObject*) {
  Screen->SetCursor(crHourGlass);
  v_prdir = currentFolder();
  TDataModule2& dm = *DataModule2;
  // A table that cannot be opened leaves here: the exception handler shows the engine's
  // message and the window stays open with the tables opened so far.
  dm.VuvDatabase1->Open();
  for (TVuvTable* t : dm.FixedTables()) t->Open();
  Screen->SetCursor(crDefault);

  // The start folder under the key PRDIR of Config.
  TVuvTable& config = *dm.tbl_Config;
  // An empty table gets a new row; otherwise the row with the key PRDIR is edited if index A finds
  // it, and a row is inserted if not. A lookup that fails counts as not found.
  if (config.RecordCount() == 0) {
    config.Insert();
  } else {
    config.First();
    config.SetIndexName(u"A");
    bool found = false;
    try {
      found = config.FindKey({Variant(String(u"PRDIR"))});
    } catch (EDatabaseError&) {
      Application->MessageBox(u"Hiba történt !!!", u"Config állomány:", MB_OK | MB_ICONSTOP);
      found = false;
    }
    if (found)
      config.Edit();
    else
      config.Insert();
  }
  config.FieldByName(u"A")->SetAsString(u"PRDIR");
  config.FieldByName(u"B")->SetAsString(currentFolder());
  config.Post();

  v_iktkonyv.clear();

  // Today's open tasks of the deadline journal, under a filter of their own; the journal's
  // filter is given back afterwards.
  TVuvTable& journal = *dm.tbl_HInaplo;
  // Lives until the method returns, so Form75 still runs under today's filter while it is open.
  FilterRestore restore(journal);
  journal.SetFilter(u"\"DAT\"='" + TodayText() + u"' and OK<>'true'");
  journal.SetFiltered(true);
  if (journal.RecordCount() > 0) {
    Form75->Label1->SetCaption(u"Mai napra szóló határidő napló bejegyzések száma");
    Form75->ShowModal();
  } else {
    Application->MessageBox(u"Mai napra nincs a határidő naplóba bejegyzett és el nem végzett feladat !!!",
                            u"Figyelem:", MB_OK | MB_ICONINFORMATION);
  }
}

void TForm1::FormClose(TObject*, TCloseAction& Action) {
  StatusBar1->Panels(0).SetText(u"Program használatának befejezése !");
  if (Application->MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:",
                              MB_YESNO | MB_ICONQUESTION) != IDYES) {
    StatusBar1->Panels(0).SetText(u"");
    Action = caNone;
    return;
  }
  Screen->SetCursor(crHourGlass);
  if (DataModule2 != nullptr) {
    for (TVuvTable* t : DataModule2->AllTables()) t->Close();
    DataModule2->VuvDatabase1->Close();
  }
  Screen->SetCursor(crDefault);
  Application->Terminate();
}

void TForm1::Timer1Timer(TObject*) { StatusBar1->Panels(2).SetText(TimeToStr(Time())); }

void TForm1::MyExceptionHandler(TObject* Sender, Exception& E) {
  const String& message = E.Message();
  const TDriveErrorRule& drive = DriveErrorRule;
  // The drive message appears when the error came from the drive box or folder list, or when the
  // storage-folder form is showing and the text is exactly this one. The null test comes first
  // because Form is dereferenced further on.
  if (drive.Form != nullptr &&
      ((Sender != nullptr && (Sender == drive.DriveBox || Sender == drive.DirectoryList)) ||
       (drive.Form->Showing() && message == u"I/O error 21"))) {
    Application->MessageBox(u"A meghajtó nem elérhető vagy nincs benne lemez !!!", u"Hiba történt:",
                            MB_OK | MB_ICONSTOP);
    if (drive.ResetDrive) drive.ResetDrive();
    return;
  }
  // Takes the last ten characters, the length of VALID DATE: a message such as "'abc' is not a
  // valid date" matches once raised to capitals. Shorter messages are compared whole.
  const String tail = message.size() > 10 ? message.substr(message.size() - 10) : message;
  if (upper(tail) == u"VALID DATE") {
    Application->MessageBox(u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!", u"Hiba történt:",
                            MB_OK | MB_ICONSTOP);
    return;
  }
  ShowMessage(message);
}

void TForm1::Label2Click(TObject*) { shell::openDocument(kMakerWebAddress); }
