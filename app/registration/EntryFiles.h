#pragma once
// The files an entry gathers: the type text of a file's extension, and the facts recorded with
// a linked file (name, folder, type, size, modification date, the label of its file system).
//
// The facts come from a read-only look at the file (stat): a read-only file, or one that
// another program holds open, links as well as any, and sizes beyond 4 GB stay exact.

#include <cstdint>

#include "platform/rtl/RtlString.h"

// The type text of a file by its extension (compared in upper case): ".DOC" "MS Word",
// ".PDF" "Adobe Acrobat", ... and "Egyéb" for any other extension or none.
String FileTypeByExtension(const String& FileName);

// The file kinds the registration forms' file dialogs offer, "Minden fájl" first.
String RegistrationFileFilter();

// The widths of the book's file rows that a picked file's name and folder must fit: a longer
// text would be cut and the stored link would point nowhere.
constexpr int kLinkedFileNameWidth = 30;
constexpr int kLinkedFileFolderWidth = 60;
// The widths the label and the date text are cut to.
constexpr int kVolumeNameWidth = 25;
constexpr int kModifiedTextWidth = 20;

struct TLinkedFileFacts {
  String FileName;    // name with extension, without folder
  String Folder;      // without a trailing separator; the root stays "/"
  String FileType;    // FileTypeByExtension
  std::int64_t Size = 0;
  String Modified;    // the system's date-and-time text of the last change, first 10 characters
  String VolumeName;  // the label of the file system (else its mount point), cut to 25
};

// Reads the facts of an existing file; raises EInOutError naming the file when it cannot be
// looked at (missing, or a folder on the way that cannot be searched).
TLinkedFileFacts ReadLinkedFileFacts(const String& Path);

// The message refusing a picked file whose name or folder is longer than the book's rows hold;
// empty when the file fits.
String LinkedFileTooLongMessage(const String& Path);
