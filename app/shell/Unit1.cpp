#include "app/shell/Unit1.h"

#include <filesystem>

#include "platform/rtl/DateUtils.h"
#include "platform/ui/Dialogs.h"

TForm1* Form1 = nullptr;

namespace {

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
  StatusBar1 = Add<TStatusBar>(u"StatusBar1");
  StatusBar1->SetAutoHint(true);
  StatusBar1->AddPanel(430);
  StatusBar1->AddPanel(220, taCenter)->SetText(u"Iktató könyv: nincs választva.");
  StatusBar1->AddPanel(50, taCenter);
  Timer1 = Create<TTimer>(u"Timer1");
  Timer1->OnTimer = [this](TObject* Sender) { Timer1Timer(Sender); };
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  Commands = std::make_unique<TMainCommands>(*this);
  Commands->Build();
  TSpeedButton** buttons[] = {&SpeedButton1, &SpeedButton2, &SpeedButton3, &SpeedButton4, &SpeedButton5, &SpeedButton6, &SpeedButton7, &SpeedButton8, &SpeedButton9, &SpeedButton12, &SpeedButton13, &SpeedButton14, &SpeedButton15, &SpeedButton16, &SpeedButton17, &SpeedButton18, &SpeedButton19, &SpeedButton20, &SpeedButton21, &SpeedButton22, &SpeedButton23, &SpeedButton24, &SpeedButton25, &SpeedButton26, &SpeedButton27, &SpeedButton28, &SpeedButton29};
  int number = 0;
  for (TSpeedButton** button : buttons) {
    if (++number == 10) number = 12;
    *button = dynamic_cast<TSpeedButton*>(FindComponent(u"SpeedButton" + IntToStr(number)));
  }
  if (Form1 == nullptr) Form1 = this;
}

TForm1::~TForm1() { Commands.reset(); }

void TForm1::FormCreate(TObject*) {
  Application->OnException = [this](TObject* Sender, Exception& E) { MyExceptionHandler(Sender, E); };
}

void TForm1::FormShow(TObject*) {
  Screen->SetCursor(crHourGlass);
  v_prdir = rtl::fromUtf8(std::filesystem::current_path().string());
  Screen->SetCursor(crDefault);
  v_iktkonyv.clear();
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
  Screen->SetCursor(crDefault);
  Application->Terminate();
}

void TForm1::Timer1Timer(TObject*) { StatusBar1->Panels(2).SetText(TimeToStr(Time())); }

void TForm1::MyExceptionHandler(TObject*, Exception& E) {
  const String& message = E.Message();
  const String tail = message.size() > 10 ? message.substr(message.size() - 10) : message;
  if (upper(tail) == u"VALID DATE") {
    Application->MessageBox(u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!", u"Hiba történt:",
                            MB_OK | MB_ICONSTOP);
    return;
  }
  ShowMessage(message);
}
