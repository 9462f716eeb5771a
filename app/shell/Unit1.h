#pragma once
// The main window: start-up and shut-down of the data, the status bar with the registry
// book in use and the clock, and the application-wide exception handler.

#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm1 : public TForm {
 public:
  TStatusBar* StatusBar1;
  TTimer* Timer1;
  TLabel* Label1;

  // The key AZ of the registry book in use (empty: none chosen).
  String v_iktkonyv;
  // Whether the registry book in use is closed.
  bool v_iktklez = false;
  // The current folder at start-up.
  String v_prdir;

  explicit TForm1(TComponent* AOwner = nullptr);

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Timer1Timer(TObject* Sender);
  void MyExceptionHandler(TObject* Sender, Exception& E);
};

extern TForm1* Form1;
