#pragma once
// The registration modification: pages through the registrations of the book in use and
// changes one registration's data, its items, its linked files and its stored files, straight
// in the book's tables. A cancelled or disposed registration is shown read-only; the registry
// number, the predecessor and the deadline are never changed here.
//
// While any of the four registration tables is being edited the form refuses to close, to move
// to another registration and to open the filter builder, each time with the message of the
// first table in edit (the insert state does not count).

#include "app/registration/RegistrationView.h"
#include "platform/os/DiskInfo.h"
#include "platform/ui/Dialogs.h"

class TForm150 : public TForm, public TRegistrationView {
 public:
  TBitBtn* BitBtn3;  // "Módosít"
  TBitBtn* BitBtn2;  // "Elvet"
  TBitBtn* BitBtn1;  // "Befejezés"
  TBitBtn* BitBtn4;  // "Társítandó fájlok kiválasztása"
  TBitBtn* BitBtn6;  // "Tárolandó fájlok kiválasztása"
  TOpenDialog* OpenDialog1;
  TDiskInfo* DiskInfo1;

  explicit TForm150(TComponent* AOwner = nullptr);
  ~TForm150() override;
  String ClassName() const override { return u"TForm150"; }

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void BitBtn1Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void DBNavigator4BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator1BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator2BeforeAction(TObject* Sender, TNavigateBtn Button);
  void DBNavigator3BeforeAction(TObject* Sender, TNavigateBtn Button);
  void BitBtn3Click(TObject* Sender);
  void BitBtn2Click(TObject* Sender);
  void BitBtn4Click(TObject* Sender);
  void BitBtn6Click(TObject* Sender);

  // The two sets of the edit guard's texts: those that ask to finish the editing ("Befejezés",
  // the filter button; caption "Figylem:") and those that say a change is under way (the
  // navigator, closing; caption "Figyelem:").
  enum TGuardTexts { gtFinishEditing, gtChangeUnderWay };
  // False, after the message of the first of tbl_Ikt, tbl_Ikt_Tet, tbl_Ikt_All, tbl_Ikt_Ball
  // that is in edit; true when none is.
  bool EditGuard(TGuardTexts Texts);

 private:
  void Bind(TDataModule2& Module);
  // Picks files for the current registration: linked (Store false) or stored.
  void PickFiles(bool Store);
  // tbl_Ikt's filter as it was when the form was shown.
  String FSavedFilter;
  bool FSavedFiltered = false;
};

extern TForm150* Form150;
