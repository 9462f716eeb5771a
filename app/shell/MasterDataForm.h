#pragma once
// The one design of the master-data editors: a grid on one table of the data module,
// editable in place, a navigator with all its buttons, the record counter and "Befejezés".
// The data module's table events keep the counter, ask before deletes and check required
// fields; the navigator's refresh re-reads the table and rewrites the counter.

#include <functional>
#include <vector>

#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TDataModule2;
class TDataSource;
namespace client {
class TVuvTable;
}

class TMasterDataForm : public TForm {
 public:
  struct Column {
    const char16_t* Field;
    const char16_t* Title;
  };
  // The editor's table component and its data source in the data module.
  using TableOf = std::function<client::TVuvTable*(TDataModule2&)>;
  using SourceOf = std::function<TDataSource*(TDataModule2&)>;

  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  TLabel* Label2;    // the counter, under "Tárolva"
  TBitBtn* BitBtn1;  // "Befejezés"

  TMasterDataForm(TComponent* AOwner, const String& AName, const String& ACaption, TableOf Table,
                  SourceOf Source, const std::vector<Column>& Columns);

  client::TVuvTable* Table() const;
  void FormShow(TObject* Sender);
  // Before the navigator's refresh: re-reads the table and rewrites the counter.
  void DBNavigator1BeforeAction(TObject* Sender, TNavigateBtn Button);

 protected:
  void showCount();
  // Runs before the counter is set on show (the editors with an index choice pick theirs).
  std::function<void()> BeforeShow;

 private:
  TableOf FTable;
};

// Hands the editors TForm4-TForm13, TForm15-TForm17 and the chooser TForm34 to the main
// window's commands.
void RegisterMasterDataForms();
