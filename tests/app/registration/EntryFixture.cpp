/*
 * Prepares the database folder of an entry test and opens it as one workstation would. A folder is
 * built through a temporary database component: the fixed tables first, then the book's row, then
 * the book's own tables under the stem written in that row. A Workstation later reads the stem
 * back from the row to find those tables, so the folder has to be made before a Workstation is
 * constructed on it. Database names come from one counter, which lets several components work on
 * the same folder within a process.
 */
#include "tests/app/registration/EntryFixture.h"

#include <atomic>

#include "app/registration/RegistryBook.h"
#include "platform/db/DbError.h"

namespace entrytest {

using client::TVuvDatabase;
using client::TVuvTable;

namespace {

// The counter is shared by the different bases, so a maker and a station created after it might be
// EntryMaker1 and EntryStation2.
String uniqueName(const char16_t* Base) {
  static std::atomic<int> counter{0};
  return String(Base) + IntToStr(++counter);
}

// The handlers set no limit on the attempts: an operation is repeated until the lock is gone.
void retryOnLock(TVuvTable& Table) {
  const auto retry = [](TDataSet*, EDatabaseError&, TDataAction& Action) { Action = daRetry; };
  Table.OnEditError = retry;
  Table.OnPostError = retry;
  Table.OnDeleteError = retry;
}

}  // namespace

void CreateBook(TVuvDatabase& Database, const String& Stem) {
  // Throwing from the message callback turns a reported problem into a failed test setup.
  CreateBookTables(Database.DatabaseName(), Stem, [](const String& Message) { throw Exception(Message); });
}

void MakeFolderWithBook(const std::filesystem::path& Folder, const String& BookKey, const String& Prefix,
                        const String& Suffix, const String& Stem, std::int64_t LastMain) {
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  PrepareDatabaseFolder(Folder);
  TVuvDatabase database(nullptr);
  database.SetDatabaseName(uniqueName(u"EntryMaker"));
  database.SetLocation(String(Folder.u16string()));
  database.Open();
  {
    // The block destroys the table component before its database is closed below.
    TVuvTable book(nullptr);
    book.SetDatabaseName(database.DatabaseName());
    book.SetTableName(u"Iktkonyv");
    book.Open();
    book.Insert();
    book.FieldByName(u"AZ")->SetAsString(BookKey);
    book.FieldByName(u"ELOT")->SetAsString(Prefix);
    book.FieldByName(u"UTOT")->SetAsString(Suffix);
    book.FieldByName(u"UTFOSZ")->SetAsLargeInt(LastMain);
    book.FieldByName(u"LEZVA")->SetAsBoolean(false);
    book.FieldByName(u"FILEN")->SetAsString(Stem);
    book.Post();
    book.Close();
  }
  CreateBook(database, Stem);
  database.Close();
}

Workstation::Workstation(const std::filesystem::path& Folder, const String& BookKey) {
  FDatabase = std::make_unique<TVuvDatabase>(nullptr);
  FDatabase->SetDatabaseName(uniqueName(u"EntryStation"));
  FDatabase->SetLocation(String(Folder.u16string()));
  FDatabase->SetLockingTimeout(10);
  FDatabase->Open();
  FTables.Config = open(u"Config", u"");
  FTables.Iktkonyv = open(u"Iktkonyv", u"AZ");
  FTables.Ikt_Tet_tmp = open(u"Ikt_tet_tmp", u"");
  FTables.Ikt_All_tmp = open(u"Ikt_all_tmp", u"");
  FTables.Ikt_Ball_tmp = open(u"Ikt_ball_tmp", u"");
  FTables.HInaplo = open(u"Hinapl", u"DAT");
  // FindKey searches by the index the table was opened with, here AZ. The row it lands on supplies
  // the stem, e.g. QWERTZUIOPA_3 for the table QWERTZUIOPA_3_Ikt.
  if (!FTables.Iktkonyv->FindKey({Variant(BookKey)})) throw Exception(u"no book " + BookKey);
  const String stem = Trim(FTables.Iktkonyv->FieldByName(u"FILEN")->AsString());
  FTables.Ikt = open(stem + u"_Ikt", u"ISZ");
  FTables.Ikt_All = open(stem + u"_Ikt_all", u"ISZ");
  FTables.Ikt_Ball = open(stem + u"_Ikt_ball", u"ISZ");
  FTables.Ikt_Tet = open(stem + u"_Ikt_tet", u"ISZ");
}

Workstation::~Workstation() {
  for (auto& t : FOwned) t->Close();
  FOwned.clear();
  FDatabase->Close();
}

// The pointer returned stays valid when FOwned grows, because the vector moves the owning pointers
// and not the tables. The retry handlers are in place before the table opens.
TVuvTable* Workstation::open(const String& Name, const String& Index) {
  auto t = std::make_unique<TVuvTable>(nullptr);
  t->SetDatabaseName(FDatabase->DatabaseName());
  t->SetTableName(Name);
  if (!Index.empty()) t->SetIndexName(Index);
  retryOnLock(*t);
  t->Open();
  FOwned.push_back(std::move(t));
  return FOwned.back().get();
}

TModalResult RetryingDialogs::message(const ui::MessageRequest& Request) {
  static const String kRetry = u"Megpróbáljuk újra ?";
  const String& text = Request.Text;
  // The size test comes first because the subtraction would wrap round for a text shorter than the
  // question. The Yes is queued before the base class handles the box, which then finds it
  // waiting.
  if (text.size() >= kRetry.size() && text.compare(text.size() - kRetry.size(), kRetry.size(), kRetry) == 0)
    answer(mrYes);
  return ScriptedDialogs::message(Request);
}

}  // namespace entrytest
