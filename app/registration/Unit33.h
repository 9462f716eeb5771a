#pragma once
// The registration entry: registers documents one after another in the registry book in use.
// While the form is open it runs an entry session whose items, linked files and stored files
// are gathered in the three shared work tables; "Tárol" gives the document its registry
// number, writes its row and copies the gathered rows into the book; "Elvet" throws the
// document away; closing ends the session.

#include <cstdint>

#include "app/registration/EntrySession.h"
#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/os/DiskInfo.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Mask.h"
#include "platform/ui/StdCtrls.h"

class TDataModule2;

class TForm33 : public TForm {
 public:
  TPageControl* PageControl1;
  TTabSheet* TabSheet1;
  TTabSheet* TabSheet2;
  TTabSheet* TabSheet3;
  TTabSheet* TabSheet4;

  TEdit* Edit13;
  TEdit* Edit1;
  TEdit* Edit2;
  TDBLookupComboBox* DBLookupComboBox3;
  TDBLookupComboBox* DBLookupComboBox4;
  TDBLookupComboBox* DBLookupComboBox1;
  TDBLookupComboBox* DBLookupComboBox2;
  TDateTimePicker* DateTimePicker1;
  TDBLookupComboBox* DBLookupComboBox5;
  TDBLookupComboBox* DBLookupComboBox6;
  TEdit* Edit3;
  TEdit* Edit4;
  TEdit* Edit5;
  TEdit* Edit6;
  TEdit* Edit7;
  TEdit* Edit8;
  TEdit* Edit9;
  TDBLookupComboBox* DBLookupComboBox7;
  TDBLookupComboBox* DBLookupComboBox8;
  TEdit* Edit14;
  TSpeedButton* SpeedButton3;
  TSpeedButton* SpeedButton4;
  TDBLookupComboBox* DBLookupComboBox9;
  TDBLookupComboBox* DBLookupComboBox10;
  TMaskEdit* MaskEdit5;
  TEdit* Edit10;
  TEdit* Edit11;
  TEdit* Edit12;
  TDBLookupComboBox* DBLookupComboBox11;
  TMaskEdit* MaskEdit3;
  TDBLookupComboBox* DBLookupComboBox12;
  TMaskEdit* MaskEdit4;
  TMemo* Memo1;
  TSpeedButton* SpeedButton1;
  TLabel* Label2;

  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  TLabel* Label4;

  TBitBtn* BitBtn5;
  TDBGrid* DBGrid2;
  TDBNavigator* DBNavigator2;
  TLabel* Label6;

  TBitBtn* BitBtn6;
  TDBGrid* DBGrid3;
  TDBNavigator* DBNavigator3;
  TLabel* Label8;

  TBitBtn* BitBtn2;
  TBitBtn* BitBtn3;
  TBitBtn* BitBtn4;
  TBitBtn* BitBtn1;

  TOpenDialog* OpenDialog1;
  TDiskInfo* DiskInfo1;

  // The id of the session in progress; 0 while none is open.
  std::int32_t RegistrationSessionId = 0;

  explicit TForm33(TComponent* AOwner = nullptr);
  ~TForm33() override;
  String ClassName() const override { return u"TForm33"; }

  void FormShow(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormHide(TObject* Sender);
  void BitBtn2Click(TObject* Sender);  // "Tárol"
  void BitBtn3Click(TObject* Sender);  // "Elvet"
  void BitBtn1Click(TObject* Sender);  // "Befejezés"
  void BitBtn4Click(TObject* Sender);  // "Archiválás"
  void BitBtn5Click(TObject* Sender);  // link files
  void BitBtn6Click(TObject* Sender);  // store files
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton3Click(TObject* Sender);
  void SpeedButton4Click(TObject* Sender);
  void DBNavigator1BeforeAction(TObject* Sender, TNavigateBtn Button);

  // Empties every input; the picker gets the current date and time.
  void ClearInputs();
  // The data module's tables the entry works on.
  TEntryTables Tables() const;

 private:
  void Bind(TDataModule2& Module);
  void StartSession();
  void EndSessionRow();
  void ShowCounts(bool Items);
  void OfferDeadline();
  // Picks files for the session: linked (Store false) or stored; runs the dialog under Title.
  void PickFiles(bool Store);

  String FSavedFilter;
  bool FSavedFiltered = false;
  String FSavedIndexName;
  // Whether this form gave the data module its session hook (set while it shows).
  bool FEntryHookSet = false;
};

extern TForm33* Form33;

// Lets the main window's commands open the entry form (Form33).
void RegisterEntryForm();
