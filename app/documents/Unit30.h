#pragma once
// The document storage folder: the Config row "TART", chosen in a folder chooser.

#include "platform/ui/Buttons.h"
#include "platform/ui/FileCtrl.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// The widest storage folder the Config row and the linked files' folder field hold.
constexpr int kStorageFolderWidth = 60;

// Finds the Config row "TART" (index A), after re-reading Config when Refresh is set; a
// database error is reported under "Config állomány:" and counts as not found.
bool FindStorageFolderRow(bool Refresh);

// Puts the chooser on the stored storage folder when it is stored and exists, else on the
// user's home folder.
void PlaceOnStorageFolder(TDirectoryListBox& Chooser, bool Refresh);
// Puts the chooser on the user's home folder ("/" when there is none).
void PlaceOnHomeFolder(TDirectoryListBox& Chooser);

// Hands the storage-folder form TForm30 and the relocation form TForm66 to the main window's
// commands.
void RegisterStorageFolderForms();

class TForm30 : public TForm {
 public:
  TDirectoryListBox* DirectoryListBox1;
  TLabel* Label3;    // the chooser's current folder
  TBitBtn* BitBtn2;  // "Tárol"
  TBitBtn* BitBtn1;  // "Befejezés"

  explicit TForm30(TComponent* AOwner = nullptr);
  ~TForm30() override;

  void FormShow(TObject* Sender);
  // Stores the chosen folder as the storage folder and closes the form.
  void BitBtn2Click(TObject* Sender);
};

extern TForm30* Form30;
