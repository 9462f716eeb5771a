#pragma once
// The main window: start-up and shut-down of the data, the status bar with the registry
// book in use and the clock, and the application-wide exception handler.

#include <functional>
#include <memory>

#include "app/shell/MainCommands.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

class TForm1 : public TForm {
 public:
  TStatusBar* StatusBar1;
  TTimer* Timer1;
  TLabel* Label1;
  TMainMenu* MainMenu1;
  TToolBar* ToolBar2;
  TSpeedButton* SpeedButton1;
  TSpeedButton* SpeedButton2;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton4;
  TSpeedButton* SpeedButton5;
  TSpeedButton* SpeedButton6;
  TSpeedButton* SpeedButton7;
  TSpeedButton* SpeedButton8;
  TSpeedButton* SpeedButton9;
  TSpeedButton* SpeedButton12;
  TSpeedButton* SpeedButton13;
  TSpeedButton* SpeedButton14;
  TSpeedButton* SpeedButton15;
  TSpeedButton* SpeedButton16;
  TSpeedButton* SpeedButton17;
  TSpeedButton* SpeedButton18;
  TSpeedButton* SpeedButton19;
  TSpeedButton* SpeedButton20;
  TSpeedButton* SpeedButton21;
  TSpeedButton* SpeedButton22;
  TSpeedButton* SpeedButton23;
  TSpeedButton* SpeedButton24;
  TSpeedButton* SpeedButton25;
  TSpeedButton* SpeedButton26;
  TSpeedButton* SpeedButton27;
  TSpeedButton* SpeedButton28;
  TSpeedButton* SpeedButton29;
  TPrinterSetupDialog* PrinterSetupDialog;
  // The menu's and tool bar's commands (built from the command table).
  std::unique_ptr<TMainCommands> Commands;
  TLabel* Label2;
  TImage* Image1;

  // The key AZ of the registry book in use (empty: none chosen).
  String v_iktkonyv;
  // Whether the registry book in use is closed.
  bool v_iktklez = false;
  // The current folder at start-up.
  String v_prdir;

  explicit TForm1(TComponent* AOwner = nullptr);
  ~TForm1() override;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Timer1Timer(TObject* Sender);
  void MyExceptionHandler(TObject* Sender, Exception& E);
  void Label2Click(TObject* Sender);
};

// The storage-folder chooser's part in the exception handler: the form that has the drive box
// fills these in when it is made, so that drive errors end in the drive message and the drive
// box goes back to the home folder's drive.
struct TDriveErrorRule {
  TForm* Form = nullptr;                 // the storage-folder form
  TObject* DriveBox = nullptr;           // its drive box
  TObject* DirectoryList = nullptr;      // its folder list
  std::function<void()> ResetDrive;      // sets the drive box to the home folder's drive
};
extern TDriveErrorRule DriveErrorRule;

// The web address that Label2 shows and opens.
extern const char16_t* const kMakerWebAddress;

extern TForm1* Form1;
