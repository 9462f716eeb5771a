#pragma once
// The registration chooser: picks one registration of the book in use by browsing and by
// incremental search on the registry number or the search word, and hands its number to the
// form that opened it (the entry's predecessor, a deadline-journal entry's registration).

#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

class TDataModule2;

class TForm35 : public TForm {
 public:
  TDBGrid* DBGrid1;
  TEdit* Edit1;
  TPopupMenu* PopupMenu1;
  TMenuItem* N1;  // "Iktatási szám"
  TMenuItem* N2;  // "Keresőszó"
  TLabel* Label2;
  TSpeedButton* SpeedButton1;
  TSpeedButton* SpeedButton2;
  TBitBtn* BitBtn1;

  explicit TForm35(TComponent* AOwner = nullptr);
  String ClassName() const override { return u"TForm35"; }

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void PopupMenu1Popup(TObject* Sender);
  void N1Click(TObject* Sender);
  void N2Click(TObject* Sender);
  void Edit1Change(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);  // choose
  void SpeedButton2Click(TObject* Sender);  // filter
  void DBGrid1DblClick(TObject* Sender);
  void BitBtn1Click(TObject* Sender);

 private:
  void Bind(TDataModule2& Module);
  String FSavedIndexName;
  String FSavedFilter;
  bool FSavedFiltered = false;
};

extern TForm35* Form35;
