#pragma once
// The folder chooser: a list of the folders on the way from the root to the current
// folder and of the current folder's subfolders; choosing one (double click or Enter)
// makes it current. It stands in for the original's drive box and directory list,
// since a Linux file system has one root and no drive letters.

#include "platform/ui/StdCtrls.h"

class QListWidget;

class TDirectoryListBox : public TWinControl {
 public:
  TDirectoryListBox(TComponent* AOwner = nullptr, String AName = {});
  const String& Directory() const { return FDirectory; }
  // Makes the folder current; a folder that does not exist raises EInOutError
  // "I/O error 3" (path not found) and leaves the current one.
  void SetDirectory(const String& Value);
  // The label that shows the current folder.
  TLabel* DirLabel() const { return FDirLabel; }
  void SetDirLabel(TLabel* Value);
  // The folders listed, as full paths, in the order shown.
  int Count() const;
  String Folder(int Index) const;
  // Opens the folder of the item (what a double click does).
  void OpenItem(int Index);
  bool Stretches() const override { return true; }
  QListWidget* List() const;

 private:
  void Fill();
  String FDirectory;
  TLabel* FDirLabel = nullptr;
};
