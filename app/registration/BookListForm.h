#pragma once
// The list of registry books that closing and choosing share: a read-only grid on the book
// table, a navigator with only its refresh button, the count, an action button and
// "Befejezés". While the form shows, the book table's filter is its own; closing the form
// puts back the filter it found.

#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TBookListForm : public TForm {
 public:
  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;
  TLabel* Label2;
  TBitBtn* BitBtn2;  // the form's action
  TBitBtn* BitBtn1;  // "Befejezés"

  TBookListForm(TComponent* AOwner, const String& AName, const String& ACaption, const String& Action);

  // Opens the note view of the selected book, or says there is none.
  void DBGrid1DblClick(TObject* Sender);

 protected:
  // Saves the book table's filter and applies Filter (empty: none); the action is enabled
  // only while rows are listed.
  void showWithFilter(const String& Filter);
  void restoreFilter();
  void showCount();

 private:
  String FSavedFilter;
  bool FSavedFiltered = false;
};
