#pragma once
// Today's (or a period's) open tasks of the deadline journal: the journal's rows under the
// filter the caller set, with their count.

#include <functional>

#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TForm75 : public TForm {
 public:
  TLabel* Label1;
  TLabel* Label2;
  TDBGrid* DBGrid1;
  TBitBtn* BitBtn1;

  // Opens the journal entry view on the current row (set by the form that provides it).
  std::function<void()> OpenEntryView;

  explicit TForm75(TComponent* AOwner = nullptr);
  ~TForm75() override;

  void FormShow(TObject* Sender);
  void DBGrid1DblClick(TObject* Sender);
  void BitBtn1Click(TObject* Sender);
};

extern TForm75* Form75;
