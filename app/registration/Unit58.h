#pragma once
// The registration overview: the chosen book's registrations shown read-only through the
// registration view. Besides browsing it prints the current registration with its items and
// files, saves a stored file from the database back to disk, and opens a linked file with the
// program the desktop associates with it.

#include "app/registration/RegistrationView.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"

class TForm58 : public TForm, public TRegistrationView {
 public:
  TSpeedButton* SpeedButton2;  // print
  TBitBtn* BitBtn1;            // "Befejezés"
  TPopupMenu* PopupMenu1;
  TMenuItem* Fjlmentse1;       // "Fájl mentése"
  TSaveDialog* SaveDialog1;

  explicit TForm58(TComponent* AOwner = nullptr);
  ~TForm58() override;
  String ClassName() const override { return u"TForm58"; }

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void DBNavigator4BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator1BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator2BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator3BeforeAction(TObject* Sender, TNavigateBtn Button);
  void SpeedButton1Click(TObject* Sender);  // filter
  void SpeedButton2Click(TObject* Sender);  // print the current registration
  void Fjlmentse1Click(TObject* Sender);    // save the current stored file
  void SaveDialog1Close(TObject* Sender);
  void SaveDialog1CanClose(TObject* Sender, bool& CanClose);
  void DBGrid2DblClick(TObject* Sender);    // open the current linked file
  void BitBtn1Click(TObject* Sender);

 private:
  void Bind(TDataModule2& Module);
  // tbl_Ikt's filter as it was when the form was shown.
  String FSavedFilter;
  bool FSavedFiltered = false;
  // The save dialog closed / the user confirmed a file name in it.
  bool FDialogClosed = false;
  bool FDialogConfirmed = false;
};

extern TForm58* Form58;
