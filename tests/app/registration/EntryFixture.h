#pragma once
// A database folder for entry tests: the fixed tables, a registry book with its four tables,
// and the table components of one workstation's entry (opened on that folder), as the data
// module holds them.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/registration/EntrySession.h"
#include "app/shell/AppSchema.h"
#include "engine/client/VuvDataSet.h"
#include "platform/ui/Dialogs.h"

namespace entrytest {

// The four tables of a book with stem Stem, made through table components of Database.
void CreateBook(client::TVuvDatabase& Database, const String& Stem);

// A workstation: its own database component on Folder and the entry's tables; the book's four
// are those of the Iktkonyv row AZ = BookKey. Lock conflicts on edits and posts are retried, as a
// user answering Yes to the data module's question does.
class Workstation {
 public:
  Workstation(const std::filesystem::path& Folder, const String& BookKey);
  ~Workstation();
  TEntryTables& Tables() { return FTables; }
  client::TVuvDatabase& Database() { return *FDatabase; }

 private:
  client::TVuvTable* open(const String& Name, const String& Index);
  std::unique_ptr<client::TVuvDatabase> FDatabase;
  std::vector<std::unique_ptr<client::TVuvTable>> FOwned;
  TEntryTables FTables;
};

// A fresh folder with the fixed tables and the book AZ = BookKey (prefix, suffix, stem); the
// book's UTFOSZ is LastMain.
void MakeFolderWithBook(const std::filesystem::path& Folder, const String& BookKey, const String& Prefix,
                        const String& Suffix, const String& Stem, std::int64_t LastMain = 0);

// Message boxes answered as a user who always tries again: Yes to each question of the data
// module's retry policy (a record or table another workstation holds); every other box as
// the script says.
class RetryingDialogs : public ui::ScriptedDialogs {
 public:
  TModalResult message(const ui::MessageRequest& Request) override;
};

}  // namespace entrytest
