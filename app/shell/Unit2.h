#pragma once
// The data module: the database component, one table component and one data source per
// table of the application database, and the table events every form relies on.

#include <functional>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "platform/db/DB.h"
#include "platform/ui/Forms.h"

using client::TVuvDatabase;
using client::TVuvTable;

class TDataModule2 : public TDataModule {
 public:
  TVuvDatabase* VuvDatabase1;

  // The 27 fixed tables, in the order the main window opens them.
  TVuvTable* tbl_Cimtar;
  TVuvTable* tbl_Cimtar_Tmp;
  TVuvTable* tbl_Irsz;
  TVuvTable* tbl_Nevnap;
  TVuvTable* tbl_Orsz;
  TVuvTable* tbl_T_Erkmod;
  TVuvTable* tbl_T_Helysz;
  TVuvTable* tbl_T_Irany;
  TVuvTable* tbl_T_Irjel;
  TVuvTable* tbl_T_Mido;
  TVuvTable* tbl_T_Partner;
  TVuvTable* tbl_T_Partner_Ui;
  TVuvTable* tbl_T_Statusz;
  TVuvTable* tbl_T_Tip;
  TVuvTable* tbl_T_Tovmod;
  TVuvTable* tbl_T_Uint;
  TVuvTable* tbl_T_Utem;
  TVuvTable* tbl_Exp_tmp;
  TVuvTable* tbl_Config;
  TVuvTable* tbl_M_naplo;
  TVuvTable* tbl_S_Naplo;
  TVuvTable* tbl_Stat_tmp;
  TVuvTable* tbl_HInaplo;
  TVuvTable* tbl_Ikt_Tet_tmp;
  TVuvTable* tbl_Ikt_All_tmp;
  TVuvTable* tbl_Ikt_Ball_tmp;
  TVuvTable* tbl_Iktkonyv;
  // The chosen registry book's four tables; choosing a book names and opens them. The
  // linked files, stored files and items are details of tbl_Ikt by ISZ.
  TVuvTable* tbl_Ikt;
  TVuvTable* tbl_Ikt_All;
  TVuvTable* tbl_Ikt_Ball;
  TVuvTable* tbl_Ikt_Tet;

  TDataSource* dsr_Cimtar;
  TDataSource* dsr_Cimtar_tmp;
  TDataSource* dsr_Irsz;
  TDataSource* dsr_Nevnap;
  TDataSource* dsr_Orsz;
  TDataSource* dsr_T_Erkmod;
  TDataSource* dsr_T_Helysz;
  TDataSource* dsr_T_Irany;
  TDataSource* dsr_T_Irjel;
  TDataSource* dsr_T_Mido;
  TDataSource* dsr_T_Partner;
  TDataSource* dsr_T_Partner_Ui;
  TDataSource* dsr_T_Statusz;
  TDataSource* dsr_T_Tip;
  TDataSource* dsr_T_Tovmod;
  TDataSource* dsr_T_Uint;
  TDataSource* dsr_T_Utem;
  TDataSource* dsr_Exp_tmp;
  TDataSource* dsr_Config;
  TDataSource* dsr_M_naplo;
  TDataSource* dsr_S_Naplo;
  TDataSource* dsr_Stat_tmp;
  TDataSource* dsr_HInaplo;
  TDataSource* dsr_Ikt_Tet_tmp;
  TDataSource* dsr_Ikt_All_tmp;
  TDataSource* dsr_Ikt_Ball_tmp;
  TDataSource* dsr_Iktkonyv;
  TDataSource* dsr_Ikt;
  TDataSource* dsr_Ikt_All;
  TDataSource* dsr_Ikt_Ball;
  TDataSource* dsr_Ikt_Tet;

  // The components are made closed; DataModuleCreate (run by Application->CreateForm, or
  // called by whoever makes the module otherwise) sets the database's location.
  explicit TDataModule2(TComponent* AOwner = nullptr);
  ~TDataModule2() override;
  String ClassName() const override { return u"TDataModule2"; }

  // The database's location := the current folder, its locking time-out 10 ms.
  void DataModuleCreate(TObject* Sender);

  // The 27 fixed tables in opening order, and all 31 in closing order (the fixed ones, then
  // tbl_Ikt, tbl_Ikt_All, tbl_Ikt_Ball, tbl_Ikt_Tet).
  std::vector<TVuvTable*> FixedTables() const;
  std::vector<TVuvTable*> AllTables() const;

  // --- Table events (wired when the module is made)
  // The shared answers to a failed delete, edit or post on every table: the user decides
  // whether to try again.
  void tbl_T_ErkmodDeleteError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
  void tbl_T_ErkmodEditError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
  void tbl_T_ErkmodPostError(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action);
  // "Biztosan törölhető ?": No leaves the row in place.
  void tbl_T_ErkmodBeforeDelete(TDataSet* DataSet);
  // The same question for a registration's files and items, asked only while the
  // modification form shows.
  void tbl_Ikt_TetBeforeDelete(TDataSet* DataSet);
  void tbl_T_MidoBeforePost(TDataSet* DataSet);
  void tbl_NevnapBeforePost(TDataSet* DataSet);
  void tbl_Ikt_Tet_tmpBeforePost(TDataSet* DataSet);
  void tbl_T_Partner_UiAfterScroll(TDataSet* DataSet);
  void tbl_IktAfterScroll(TDataSet* DataSet);
  void tbl_IktAfterEdit(TDataSet* DataSet);
  void tbl_IktAfterCancel(TDataSet* DataSet);

 private:
  void wireEvents();
  TVuvTable* table(const char16_t* Component, const char16_t* TableName, const char16_t* IndexName,
                   TDataSource*& Source, const char16_t* SourceName);
};

extern TDataModule2* DataModule2;

// The registration entry's session id as decimal text, given by the entry form: item rows
// posted while that form shows are stamped with it.
extern std::function<String()> CurrentEntrySession;

// Runs Bind with the data module once it exists: at once when DataModule2 is there, else
// when the next data module is made. Forms created before the data module bind their
// data-aware controls to its data sources through it. A binding waiting for the module is
// dropped when Owner (the form) goes away first.
void WhenDataModule2(TComponent* Owner, std::function<void(TDataModule2&)> Bind);
