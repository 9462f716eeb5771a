#pragma once
// The registration view: the one layout of the forms that show a single registration of the
// book in use with its items, linked files and stored files (modification, overview,
// cancellation, individual disposal).
//
// A header panel (navigator over the registrations, their count, the cancelled and disposed
// flags, the filter button) stands over four pages: the registration's fields, its items, its
// linked files and its stored files. Every control is bound to the data module's registration
// sources and is read-only as built; a form that lets the user change a registration makes the
// changeable ones writable (SetRegistrationChangeable).

#include <array>
#include <vector>

#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TDataModule2;

// Binds a registration form's twelve master-data pickers, DBLookupComboBox1 to 12 in that
// order (type, direction, partner, contact person, arrival mode, archive mark, place, clerk,
// status, retention time, schedule, forwarding mode), to their lists in the data module.
void BindRegistrationLookups(TDataModule2& M, const std::array<TDBLookupComboBox*, 12>& Boxes);

// The header's captions, which differ from form to form.
struct TRegistrationViewTexts {
  const char16_t* Count;      // before Label2, the registrations' count
  const char16_t* Cancelled;  // before DBText1 (STORNO)
  const char16_t* Disposed;   // before DBText2 (SVE)
};

class TRegistrationView {
 public:
  // Header panel.
  TPanel* Panel1 = nullptr;
  TDBNavigator* DBNavigator4 = nullptr;
  TLabel* Label2 = nullptr;
  TDBText* DBText1 = nullptr;
  TDBText* DBText2 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;

  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;
  TTabSheet* TabSheet2 = nullptr;
  TTabSheet* TabSheet3 = nullptr;
  TTabSheet* TabSheet4 = nullptr;

  // "Iktatási adatok": one control per field of the registration.
  TDBEdit* DBEdit1 = nullptr;  // ISZ
  TDBEdit* DBEdit2 = nullptr;  // CIM
  TDBLookupComboBox* DBLookupComboBox3 = nullptr;  // PARTNER
  TDBLookupComboBox* DBLookupComboBox4 = nullptr;  // PARTNERUI
  TDBEdit* DBEdit3 = nullptr;  // HIVSZ
  TDBLookupComboBox* DBLookupComboBox1 = nullptr;  // TIP
  TDBLookupComboBox* DBLookupComboBox2 = nullptr;  // IRANY
  TDBEdit* DBEdit4 = nullptr;  // ERKDAT
  TDBLookupComboBox* DBLookupComboBox5 = nullptr;  // ERKMOD
  TDBLookupComboBox* DBLookupComboBox6 = nullptr;  // IRJEL
  TDBEdit* DBEdit5 = nullptr;  // TARGYA
  TDBEdit* DBEdit6 = nullptr;  // TARGYB
  TDBEdit* DBEdit7 = nullptr;  // TARGYC
  TDBEdit* DBEdit8 = nullptr;  // KMEGA
  TDBEdit* DBEdit9 = nullptr;  // KMEGB
  TDBEdit* DBEdit10 = nullptr;  // KMEGC
  TDBEdit* DBEdit11 = nullptr;  // KSZO
  TDBLookupComboBox* DBLookupComboBox7 = nullptr;  // HELYSZ
  TDBLookupComboBox* DBLookupComboBox8 = nullptr;  // UINT
  TDBEdit* DBEdit12 = nullptr;  // ELOIR
  TDBLookupComboBox* DBLookupComboBox9 = nullptr;   // STATUSZ
  TDBLookupComboBox* DBLookupComboBox10 = nullptr;  // MIDO
  TDBEdit* DBEdit13 = nullptr;  // IRLEAD
  TDBEdit* DBEdit14 = nullptr;  // DOSSZA
  TDBEdit* DBEdit15 = nullptr;  // DOSSZB
  TDBEdit* DBEdit16 = nullptr;  // DOSSZC
  TDBLookupComboBox* DBLookupComboBox11 = nullptr;  // UTEM
  TDBEdit* DBEdit17 = nullptr;  // HIDO
  TDBLookupComboBox* DBLookupComboBox12 = nullptr;  // TOVMOD
  TDBEdit* DBEdit18 = nullptr;  // TOVDAT
  TDBMemo* DBMemo1 = nullptr;   // LEIR

  // "Egyéb iktatási tételek".
  TDBNavigator* DBNavigator1 = nullptr;
  TDBGrid* DBGrid1 = nullptr;
  TLabel* Label4 = nullptr;
  // "Iktatáshoz társított fájlok".
  TDBNavigator* DBNavigator2 = nullptr;
  TDBGrid* DBGrid2 = nullptr;
  TLabel* Label6 = nullptr;
  // "Belső adatállományban tárolandó fájlok".
  TDBNavigator* DBNavigator3 = nullptr;
  TDBGrid* DBGrid3 = nullptr;
  TLabel* Label8 = nullptr;

  // The controls of the first page a changeable registration lets the user write: every one
  // but those of ISZ, ELOIR and HIDO.
  std::vector<TWinControl*> ChangeableControls() const;
  // Makes the changeable controls writable or read-only again (ISZ, ELOIR, HIDO stay read-only).
  void SetFieldsWritable(bool Writable);

  // The four counters: Label2, Label4, Label6, Label8 := the record count of tbl_Ikt,
  // tbl_Ikt_Tet, tbl_Ikt_All, tbl_Ikt_Ball. Refresh: each table is refreshed before its count.
  void ShowCounters(bool Refresh);

 protected:
  TRegistrationView() = default;
  ~TRegistrationView() = default;
  // Builds the panel and the pages on Form; the panel leaves room for the form's own buttons.
  void BuildRegistrationView(TForm& Form, const TRegistrationViewTexts& Texts);
  // Binds the controls to the data module's sources and the lookup boxes to their lists.
  void BindRegistrationView(TDataModule2& Module);
};

// The browse buttons of the view's navigators (first, prior, next, last) and refresh.
TButtonSet RegistrationBrowseButtons();
