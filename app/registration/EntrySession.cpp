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
  static const bool seeded = [] {
    std::uint32_t seed = 0;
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

String SessionFilter(std::int32_t Id) { return u"ISZ = " + QuotedStr(IntToStr(Id)); }

void SetSessionFilters(const TEntryTables& Tables, std::int32_t Id) {
  TVuvTable* tables[3];
  workTables(Tables, tables);
  for (TVuvTable* t : tables) {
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

void AddLinkedFileRow(TVuvTable& LinkedTmp, std::int32_t SessionId, const TLinkedFileFacts& Facts) {
  LinkedTmp.Insert();
  LinkedTmp.FieldByName(u"ISZ")->SetAsString(IntToStr(SessionId));
  LinkedTmp.FieldByName(u"FILE")->SetAsString(Facts.FileName);
  LinkedTmp.FieldByName(u"ELUT")->SetAsString(Facts.Folder);
  LinkedTmp.FieldByName(u"FTIP")->SetAsString(Facts.FileType);
  LinkedTmp.FieldByName(u"FSIZE")->SetAsLargeInt(Facts.Size);
  LinkedTmp.FieldByName(u"DNAME")->SetAsString(Facts.VolumeName);
  LinkedTmp.FieldByName(u"UTMDAT")->SetAsString(Facts.Modified);
  LinkedTmp.FieldByName(u"ATMELUT")->SetAsString(String());
  LinkedTmp.FieldByName(u"ATM")->SetAsBoolean(false);
  LinkedTmp.Post();
}

void AddStoredFileRow(TVuvTable& StoredTmp, std::int32_t SessionId, const String& Path) {
  const TLinkedFileFacts facts = ReadLinkedFileFacts(Path);
  StoredTmp.Insert();
  try {
    StoredTmp.FieldByName(u"ISZ")->SetAsString(IntToStr(SessionId));
    StoredTmp.FieldByName(u"FILE")->SetAsString(facts.FileName);
    StoredTmp.FieldByName(u"FTIP")->SetAsString(facts.FileType);
    StoredTmp.FieldByName(u"FSIZE")->SetAsLargeInt(facts.Size);
    {
      std::unique_ptr<TStream> blob = StoredTmp.CreateBlobStream(StoredTmp.FieldByName(u"ALL"), bmWrite);
      TFileStream file(Path, fmOpenRead | fmShareDenyWrite);
      blob->CopyFrom(file, 0);
    }
  } catch (...) {
    StoredTmp.Cancel();
    throw;
  }
  StoredTmp.Post();
}
