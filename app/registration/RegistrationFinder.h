#pragma once
// The one design of the incremental finders over the registrations of the book in use: a
// search edit, a read-only grid on the registrations with a navigator that only refreshes,
// "Megtekint" and "Befejezés". Every change of the edit's text sets the finder's search
// index and moves the registrations to the first one whose key is equal to or greater than
// the text (the last one when there is none). The index the registrations had when the
// finder was shown is put back when it closes, so that a finder leaves the order the user
// chose in force.

#include "platform/dbui/DBCtrls.h"
#include "platform/dbui/DBGrids.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

class TDataModule2;

class TRegistrationFinder : public TForm {
 public:
  // What sets one finder apart from the others.
  struct Params {
    const char16_t* Name;         // the form's name ("Form57")
    const char16_t* ClassName;    // its class ("TForm57")
    const char16_t* Caption;
    const char16_t* SearchLabel;  // the label of the search edit
    int MaxLength;                // of the search edit
    const char16_t* SearchIndex;  // the index the typed text is looked up in
    bool IndexOnShow;             // whether showing already sets the search index
  };

  TEdit* Edit1;
  TDBGrid* DBGrid1;
  TDBNavigator* DBNavigator1;  // only its refresh button
  TBitBtn* BitBtn2;            // "Megtekint"
  TBitBtn* BitBtn1;            // "Befejezés"

  TRegistrationFinder(TComponent* AOwner, const Params& AParams);
  String ClassName() const override { return FParams.ClassName; }

  const String& SearchIndex() const { return FSearchIndex; }
  // The index name remembered when the finder was shown.
  const String& SavedIndexName() const { return FSavedIndexName; }

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Each key typed or deleted: search index, then the nearest key to the whole text.
  void Edit1Change(TObject* Sender);
  // "Megtekint" and a double click on the grid: the registration overview of the current row.
  void BitBtn2Click(TObject* Sender);
  void DBGrid1DblClick(TObject* Sender);
  void BitBtn1Click(TObject* Sender);

 private:
  void Bind(TDataModule2& Module);
  void showOverview();
  Params FParams;
  String FSearchIndex;
  String FSavedIndexName;
  // Set while the finder itself empties the edit on show: that is no search.
  bool FClearing = false;
};

// The caption of the message box of a failed search.
inline constexpr char16_t kFinderErrorCaption[] = u"Iktatás keresés:";
