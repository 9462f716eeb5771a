/*
 * Carries an entry session through the work tables that all workstations share. The usual path is
 * to draw an id, claim it with InsertSessionRow, set the filters, add file rows tagged with the
 * id, and at the end delete the rows, clear the filters and remove the Config row. The order at
 * the end matters: DeleteSessionRows names no id itself and relies on the filters still being set.
 * The file rows take their facts from ReadLinkedFileFacts.
 */
#include "app/registration/EntrySession.h"

#include <sys/random.h>
#include <unistd.h>

#include <memory>

#include "app/registration/EntryFiles.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"

using client::TVuvTable;

namespace {

const char16_t kSessionKey[] = u"IAZ";

// Leaves Config standing on the row it finds; RemoveSessionRow depends on that for its Delete. The
// refresh brings in rows that other workstations have posted.
bool findSessionRow(TVuvTable& Config, std::int32_t Id) {
  Config.Refresh();
  return Config.Locate(u"A;C", VarArrayOf({Variant(String(kSessionKey)), Variant(Id)}), TLocateOptions());
}

void workTables(const TEntryTables& Tables, TVuvTable* (&Out)[3]) {
  Out[0] = Tables.Ikt_Tet_tmp;
  Out[1] = Tables.Ikt_All_tmp;
  Out[2] = Tables.Ikt_Ball_tmp;
}

// Workstations started at the same moment must not draw one sequence of ids: the process-wide
// generator is seeded once from the kernel before the first draw.
void seedOnce() {
  // A static local is initialised once per process, even when threads arrive together, so later
  // calls cost nothing and do not restart the sequence.
  static const bool seeded = [] {
    std::uint32_t seed = 0;
    // If the kernel gives fewer bytes than asked, the process id is used. The multiplier is odd,
    // so different process ids still give different 32-bit seeds.
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
      seed = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
    SetRandSeed(seed);
    return true;
  }();
  (void)seeded;
}

}  // namespace

std::int32_t NewRegistrationSessionId(TVuvTable& Config) {
  seedOnce();
  for (;;) {
    // Random(n) yields 0 to n - 1; the + 1 makes the largest id reachable.
    const std::int32_t id = Random(kMaxRegistrationSessionId + 1);
    if (!findSessionRow(Config, id)) return id;
  }
}

void InsertSessionRow(TVuvTable& Config, std::int32_t Id) {
  Config.Insert();
  Config.FieldByName(u"A")->SetAsString(kSessionKey);
  Config.FieldByName(u"C")->SetAsInteger(Id);
  Config.Post();
}

bool RemoveSessionRow(TVuvTable& Config, std::int32_t Id) {
  if (!findSessionRow(Config, Id)) return false;
  Config.Delete();
  return true;
}

// ISZ is a text field, so the id is quoted: 42 gives ISZ = '42'.
String SessionFilter(std::int32_t Id) { return u"ISZ = " + QuotedStr(IntToStr(Id)); }

void SetSessionFilters(const TEntryTables& Tables, std::int32_t Id) {
  TVuvTable* tables[3];
  workTables(Tables, tables);
  for (TVuvTable* t : tables) {
    // Filtering goes off before the text changes, so no half-set filter is applied. Until it is on
    // again the table shows the rows of every session, so nothing may be deleted in between.
    t->SetFiltered(false);
    t->SetFilter(String());
    t->SetFilter(SessionFilter(Id));
    t->SetFiltered(true);
  }
}

void ClearSessionFilters(const TEntryTables& Tables) {
  TVuvTable* tables[3];
  workTables(Tables, tables);
  for (TVuvTable* t : tables) {
    t->SetFiltered(false);
    t->SetFilter(String());
  }
}

void DeleteSessionRows(const TEntryTables& Tables) {
  TVuvTable* tables[3];
  workTables(Tables, tables);
  for (TVuvTable* t : tables) {
    t->Refresh();
    if (t->RecordCount() > 0) t->DeleteAll();
  }
}

bool SessionRowsEmpty(const TEntryTables& Tables) {
  TVuvTable* tables[3];
  workTables(Tables, tables);
  for (TVuvTable* t : tables)
    if (t->RecordCount() > 0) return false;
  return true;
}

namespace {

// Inserts a linked file's row with its facts under Isz; the caller posts it.
void insertLinkedRow(TVuvTable& Linked, const String& Isz, const TLinkedFileFacts& Facts) {
  Linked.Insert();
  Linked.FieldByName(u"ISZ")->SetAsString(Isz);
  Linked.FieldByName(u"FILE")->SetAsString(Facts.FileName);
  Linked.FieldByName(u"ELUT")->SetAsString(Facts.Folder);
  Linked.FieldByName(u"FTIP")->SetAsString(Facts.FileType);
  Linked.FieldByName(u"FSIZE")->SetAsLargeInt(Facts.Size);
  Linked.FieldByName(u"DNAME")->SetAsString(Facts.VolumeName);
  Linked.FieldByName(u"UTMDAT")->SetAsString(Facts.Modified);
}

}  // namespace

void AddLinkedFileRow(TVuvTable& LinkedTmp, std::int32_t SessionId, const TLinkedFileFacts& Facts) {
  insertLinkedRow(LinkedTmp, IntToStr(SessionId), Facts);
  LinkedTmp.FieldByName(u"ATMELUT")->SetAsString(String());
  LinkedTmp.FieldByName(u"ATM")->SetAsBoolean(false);
  LinkedTmp.Post();
}

void AddLinkedFileRow(TVuvTable& Linked, const String& Isz, const TLinkedFileFacts& Facts) {
  insertLinkedRow(Linked, Isz, Facts);
  Linked.Post();
}

void AddStoredFileRow(TVuvTable& StoredTmp, std::int32_t SessionId, const String& Path) {
  AddStoredFileRow(StoredTmp, IntToStr(SessionId), Path);
}

void AddStoredFileRow(TVuvTable& Stored, const String& Isz, const String& Path) {
  // The facts are read before Insert, so a missing file raises while the table has no pending row.
  const TLinkedFileFacts facts = ReadLinkedFileFacts(Path);
  Stored.Insert();
  try {
    Stored.FieldByName(u"ISZ")->SetAsString(Isz);
    Stored.FieldByName(u"FILE")->SetAsString(facts.FileName);
    Stored.FieldByName(u"FTIP")->SetAsString(facts.FileType);
    Stored.FieldByName(u"FSIZE")->SetAsLargeInt(facts.Size);
    {
      // The inner block destroys the blob stream before Post, so the content is complete when the
      // row is written. A count of 0 makes CopyFrom take the whole source from its start.
      std::unique_ptr<TStream> blob = Stored.CreateBlobStream(Stored.FieldByName(u"ALL"), bmWrite);
      TFileStream file(Path, fmOpenRead | fmShareDenyWrite);
      blob->CopyFrom(file, 0);
    }
  } catch (...) {
    // A failure while filling the row or reading the file drops the pending row, and the caller
    // still gets the original exception.
    Stored.Cancel();
    throw;
  }
  Stored.Post();
}
