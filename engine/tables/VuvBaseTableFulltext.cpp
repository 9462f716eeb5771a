// The base table's full-text indexes: registering, creating, opening, refilling, deleting and
// searching them, and the upkeep of their items when records are appended, replaced and
// deleted. Each index keeps its items in a file beside the table
// ("<table>!<index>.tdbf", ".ift" below level 6) and its words in a dictionary table that
// several indexes may share.

#include <algorithm>

#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "engine/tables/VuvVirtualRelation.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Holds a table's full-text indexes in numbered slots and takes them through their life.
// CheckFullTextIndexOpen is the gate for refilling and searching: it opens the index file, derives
// the field names from the stored column numbers and attaches the dictionary. A refill reads the
// records and feeds their texts to the index in batches under the write lock. Upkeep of single
// records gathers texts with CollectFullTextTexts and ReadFullTextChains, and pending words then
// end in ApplyFullTextChanges or DropFullTextChanges. FFullTextRefillPending carries an owed
// refill over to the next use. Failures come back mostly as negative codes, with the detail left
// in the services' last error.
bool isChainColumn(std::int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// The records' words are applied whenever more than this many words are pending.
constexpr std::int32_t kRefreshBatchWords = TVuvFulltextIndex::kBatchWords;

}  // namespace

// ---- Registering -----------------------------------------------------------------------------

String TVuvBaseTable::FullTextIndexFileName(const String& IndexName) const {
  String base = ExtractFileName(FFileName);
  const std::size_t dot = base.rfind(u'.');
  // Cuts at the last dot alone: table "a.b.dat" with index "ft" gives "a.b!ft.tdbf" at level 6 and
  // "a.b!ft.ift" at level 5.
  if (dot != String::npos) base.resize(dot);
  return ExtractFilePath(FFileName) + base + u"!" + IndexName + (FLevel >= 6 ? u".tdbf" : u".ift");
}

// Sets up the index object in memory and returns its number, counted from 1; the index is neither
// opened nor created here. The first empty slot is reused so that no other index changes its
// number: with slots A, empty, C the new index becomes number 2.
std::int16_t TVuvBaseTable::RegisterFullTextIndex(const String& IndexName) {
  ZazFileSystem* fs = FServices->DataFileSystem() ? FServices->DataFileSystem() : GetIndexFileSystem(tikUser);
  // The table's cryptor is handed to the storage from level 6 on; below that the storage gets
  // none.
  auto index = std::make_unique<TVuvFulltextIndex>(
      IndexName, NewStorage(fs, FullTextIndexFileName(IndexName), FLevel >= 6 ? FCryptor.get() : nullptr), FLevel);
  index->SetFileName(FullTextIndexFileName(IndexName));
  index->SetReadOnly(ReadOnly());
  index->SetExclusive(Exclusive());
  for (std::size_t i = 0; i < FFullTextIndexes.size(); ++i)
    if (!FFullTextIndexes[i]) {
      FFullTextIndexes[i] = std::move(index);
      return static_cast<std::int16_t>(i + 1);
    }
  FFullTextIndexes.push_back(std::move(index));
  return static_cast<std::int16_t>(FFullTextIndexes.size());
}

// Closes the index and empties its slot, leaving the file on disk. Only empty slots at the end are
// cut off, since closing a gap in the middle would renumber the indexes behind it. From A, B, C,
// removing 2 leaves A, empty, C; removing 3 after that leaves just A.
void TVuvBaseTable::RemoveFullTextIndex(std::int16_t IndexNo) {
  if (IndexNo < 1 || IndexNo > FullTextIndexCount()) return;
  auto& entry = FFullTextIndexes[static_cast<std::size_t>(IndexNo - 1)];
  if (entry) entry->Close();
  entry.reset();
  while (!FFullTextIndexes.empty() && !FFullTextIndexes.back()) FFullTextIndexes.pop_back();
}

// Null stands both for a number out of range and for an emptied slot, so loops over the numbers
// must test each result.
TVuvFulltextIndex* TVuvBaseTable::GetFullTextIndex(std::int16_t IndexNo) const {
  if (IndexNo < 1 || IndexNo > FullTextIndexCount()) return nullptr;
  return FFullTextIndexes[static_cast<std::size_t>(IndexNo - 1)].get();
}

bool TVuvBaseTable::HasFullTextIndexes() const {
  for (const auto& ft : FFullTextIndexes)
    if (ft) return true;
  return false;
}

// Returns 0 when no index has the name; valid numbers start at 1.
std::int16_t TVuvBaseTable::GetFullTextIndexNo(const String& IndexName) {
  for (std::int16_t i = 1; i <= FullTextIndexCount(); ++i)
    if (TVuvFulltextIndex* ft = GetFullTextIndex(i); ft && CollateCompareNames(ft->Name(), IndexName) == 0) return i;
  return 0;
}

// ---- Dictionary and columns ------------------------------------------------------------------

std::int16_t TVuvBaseTable::AttachDictionary(TVuvFulltextIndex& Index) {
  const String& name = Index.DictionaryName();
  TVuvRelation* dictionary = nullptr;
  String cause;  // why the catalog could not open a dictionary file that is there
  // A dictionary the session already has open is used as it is; the catalog is asked only when
  // this finds none.
  const TVuvRltnIdx found = FServices->FindRltnIdx(name);
  if (IsValidRltnIdx(found)) dictionary = RelationList().GetSessionRelation(FServices->SessionHdl(), found);
  if (!dictionary) {
    // Not open in the session yet: the session's catalog opens it with every right.
    auto* session = dynamic_cast<TVuvLocalSession*>(GetSessionOfHdl(FServices->SessionHdl()));
    if (session && session->Catalog() && session->Catalog()->IsOpen()) {
      TVuvCatalog& catalog = *session->Catalog();
      const TVuvRltnIdx opened = catalog.OpenTable(name, u"", 15, true, false, false);
      if (opened > 0) {
        dictionary = catalog.GetRelation(opened);
      } else if (catalog.Services()->LastErrorCode() != engine::errFileNotFoundOrAccessDenied) {
        // The cause is kept only when the error is something other than a file that is missing or
        // denied. The message then reads "name: cause", otherwise just the name.
        cause = catalog.Services()->LastErrorMsg();
      }
    }
  }
  if (!dictionary || dictionary == this)
    return SetLastError(engine::errTableNotFound, {cause.empty() ? name : name + u": " + cause});
  // The index takes over the accessor, and WriteDictionaries later reaches the dictionary table
  // through it. The check above has ruled out this table serving as its own dictionary.
  auto accessor = std::make_unique<TVuvAccessor>(dictionary, u"Dictionary_Accessor");
  accessor->SetName(u"Dictionary_Accessor");
  try {
    Index.SetDictionaryAccessor(std::move(accessor));
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  } catch (const Exception& e) {
    return SetLastError(engine::errTableNotFound, {name + u": " + e.Message()});
  }
  return 0;
}

// Turns the comma-separated field names into column numbers. The index gets its columns after the
// whole list has been resolved, so an unknown name leaves them as they were.
std::int16_t TVuvBaseTable::ResolveFullTextColumns(TVuvFulltextIndex& Index) {
  TVuvColumnNoList columns;
  const String& fields = Index.FieldNames();
  std::size_t from = 0;
  // The bound includes the size itself so that the piece after the last comma is looked up even
  // when it is empty. For "a, b" (size 4) the pieces start at 0 and 2, the next start is 5 and the
  // loop ends; for "a," a second, empty name is looked up at 2.
  while (from <= fields.size()) {
    std::size_t comma = fields.find(u',', from);
    if (comma == String::npos) comma = fields.size();
    const String name = Trim(fields.substr(from, comma - from));
    const std::int16_t no = FindColumn(name, FServices->FCaseSensitive);
    if (no <= 0) return SetLastError(engine::errNotADataField, {name});
    columns.push_back(no);
    from = comma + 1;
  }
  try {
    Index.SetColumns(columns);
  } catch (const EVuvEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

bool TVuvBaseTable::CheckFullTextIndexOpen(std::int16_t IndexNo) {
  TVuvFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return false;
  // Both parts are needed: an index can be open with its dictionary still unattached, and then the
  // steps below supply the dictionary without opening the file again.
  if (index->IsOpen() && index->Dictionary()) return true;
  // Opened (and closed again on failure) inside the locking mutex: the unlock thread flushes the
  // table's open full-text indexes under it and must never meet one half open.
  Locking locking(*this);
  try {
    if (!index->IsOpen()) index->Open();
    String names;
    for (std::int16_t column : index->Columns()) {
      // The column numbers come from the index, so they are checked against the table before a
      // name is asked for. A number past the last column means that the index and the table do not
      // belong together.
      if (column < 1 || column > ColumnCount()) throw EVuvEngine(engine::errInconsistentIndexDefinition, index->Name());
      if (!names.empty()) names += u",";
      names += GetFieldName(column);
    }
    index->SetFieldNames(names);
    // AttachDictionary has already recorded its error. kNonCriticalError carries just the fact of
    // the failure to the handler below, which then leaves the recorded error alone.
    if (AttachDictionary(*index) < 0) RaiseEngineError(kNonCriticalError);
  } catch (const EVuvEngine& e) {
    index->Close();
    if (e.Code() != kNonCriticalError) FServices->SetLastError(e);
    return false;
  } catch (const Exception& e) {
    index->Close();
    SetLastError(engine::errInconsistentIndexDefinition, {index->Name()});
    return false;
  }
  return true;
}

// Stops at the first index that does not open and returns its error negated. InFullTextIndex
// counts open indexes alone, so this has to succeed before the texts of a changed record are
// collected, or the columns of a closed index would be passed over.
std::int16_t TVuvBaseTable::OpenFullTextIndexes() {
  RefillAfterDeadWriter();
  // Every registered index is kept up to date, whether or not a search has opened it yet.
  for (std::int16_t i = 1; i <= FullTextIndexCount(); ++i)
    if (GetFullTextIndex(i) && !CheckFullTextIndexOpen(i)) return static_cast<std::int16_t>(-FServices->LastErrorCode());
  return 0;
}

// Tells whether some open index covers the column; a registered index that is still closed does
// not count.
bool TVuvBaseTable::InFullTextIndex(std::int16_t FieldNo) const {
  for (const auto& ft : FFullTextIndexes)
    if (ft && ft->IsOpen() && ft->IncludesColumn(FieldNo)) return true;
  return false;
}

// ---- Creating, refreshing, deleting -----------------------------------------------------------

std::int16_t TVuvBaseTable::NewFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                             const String& Separators, const TVuvProgressFunc& ProgFun) {
  const String fileName = FullTextIndexFileName(Name);
  ZazFileSystem* fs = FServices->DataFileSystem() ? FServices->DataFileSystem() : GetIndexFileSystem(tikUser);
  if (fs->FileExists(fileName)) return SetLastError(engine::errIndexFileExists, {fileName});
  if (GetFullTextIndexNo(Name) > 0) return SetLastError(engine::errIndexAlreadyOpen, {Name});
  // Full-text indexes share one set of names with the table's ordinary indexes, so both kinds are
  // searched for a clash.
  for (TVuvIndexNo i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TVuvIndexFile* f = GetIndexFile(i); f && SameText(f->Name(), Name))
      return SetLastError(engine::errIndexAlreadyOpen, {Name});
  {
    // The dictionary must be found or opened before anything is made.
    TVuvFulltextIndex probe(Name, FLevel);
    probe.SetDictionaryName(Dictionary);
    const TVuvRltnIdx found = FServices->FindRltnIdx(Dictionary);
    // The trial attachment is needed only when the session does not have the dictionary yet. The
    // probe has no file and goes away with this block.
    if (!IsValidRltnIdx(found) || !RelationList().GetSessionRelation(FServices->SessionHdl(), found)) {
      // Its own error names the dictionary and, where the file is there, why it did not open.
      if (const std::int16_t attached = AttachDictionary(probe); attached < 0) return attached;
    }
  }
  // From here on every path runs through EndWrite at the end. The refill below takes the write
  // lock once more inside this one and releases its own.
  std::int16_t result = WaitWrite();
  if (result < 0) return result;
  const std::int16_t no = RegisterFullTextIndex(Name);
  TVuvFulltextIndex* index = GetFullTextIndex(no);
  index->SetPageSize(TVuvFulltextIndex::kPageSize);
  index->SetFieldNames(Fields);
  index->SetDictionaryName(Dictionary);
  // Remembers whether the file came from this call, so that the cleanup deletes nothing when the
  // failure came before NewFile succeeded.
  bool fileMade = false;
  try {
    // With an empty argument the index keeps the separators it was constructed with.
    if (!Separators.empty()) index->SetSeparators(Separators);
    // The columns are resolved before the file is made, so a misspelt field name ends the call
    // without a file on disk.
    result = ResolveFullTextColumns(*index);
    if (result >= 0) {
      index->NewFile();
      fileMade = true;
      result = AttachDictionary(*index);
    }
    // Fills the new index from the records already in the table. This goes through the same path
    // as a later refresh, so a dictionary that no other index is found to use is emptied first.
    if (result >= 0) result = RefreshFullTextIndex(no, ProgFun);
    // The new file was made for this session alone: it is opened again, shared, when used.
    if (result >= 0) {
      index->Flush();
      index->Close();
    }
  } catch (const EVuvEngine& e) {
    result = e.Code() == kNonCriticalError ? static_cast<std::int16_t>(-kNonCriticalError) : FServices->SetLastError(e);
  } catch (const Exception& e) {
    result = SetLastError(engine::errWriteFile, {fileName});
  }
  if (result < 0) {
    // Removing closes the index before its file is deleted, and destroys it: the index pointer
    // must not be used after this.
    RemoveFullTextIndex(no);
    if (fileMade) {
      fs->DeleteFile(fileName);
      fs->syncFolderOf(fileName);
    }
  } else {
    IndexAdded();
    result = no;
  }
  EndWrite();
  return result;
}

// Gives 0 for success instead of the new number; GetFullTextIndexNo finds that by name. A failure
// to make the index and a failure to open it each return one fixed code, whatever the cause was.
std::int16_t TVuvBaseTable::CreateFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                                                const String& Separators, const TVuvProgressFunc& ProgFun) {
  const std::int16_t no = NewFullTextIndex(Name, Fields, Dictionary, Separators, ProgFun);
  if (no < 1) return -engine::errInvalidTextFileHandle;
  return CheckFullTextIndexOpen(no) ? std::int16_t{0} : static_cast<std::int16_t>(-engine::errMemoAndBlobNotAllowed);
}

// Decides whether a refill may empty the dictionary. Dictionaries are matched by base file name
// under the name collation, so two that differ only in their folder count as one; the result is
// then merely that words are kept.
bool TVuvBaseTable::DictionaryShared(const TVuvFulltextIndex& Index) {
  auto uses = [&Index](const TVuvFulltextIndex* Other) {
    return Other && Other != &Index && CollateCompareNames(ExtractFileBaseName(Other->DictionaryName()),
                                                           ExtractFileBaseName(Index.DictionaryName())) == 0;
  };
  for (const auto& ft : FFullTextIndexes)
    if (uses(ft.get())) return true;
  // The other tables open in the session.
  for (TVuvRltnIdx i = 1; i <= 254; ++i) {
    // Relations that are not base tables come out of the cast as null and are skipped, as are
    // numbers with nothing open.
    auto* table = dynamic_cast<TVuvBaseTable*>(RelationList().GetSessionRelation(FServices->SessionHdl(), i));
    if (!table || table == this) continue;
    for (const auto& ft : table->FFullTextIndexes) {
      if (!ft) continue;
      // An index never opened in that session knows its dictionary only from its file.
      if (!ft->IsOpen()) table->CheckFullTextIndexOpen(table->GetFullTextIndexNo(ft->Name()));
      if (uses(ft.get())) return true;
    }
  }
  return false;
}

std::int16_t TVuvBaseTable::RefreshFullTextIndex(std::int16_t IndexNo, const TVuvProgressFunc& ProgFun) {
  return RefillFullTextIndex(IndexNo, ProgFun, false);
}

// Empties the index and builds it again from the records under the write lock. KeepWords leaves
// the dictionary untouched whatever DictionaryShared would say, as RefillAfterDeadWriter needs.
// After a failure the index is not put back to its former items, so the caller has to treat it as
// unfilled.
std::int16_t TVuvBaseTable::RefillFullTextIndex(std::int16_t IndexNo, const TVuvProgressFunc& ProgFun, bool KeepWords) {
  if (!CheckFullTextIndexOpen(IndexNo)) {
    if (FServices->LastErrorCode() == 0) SetLastError(kNonCriticalError);
    return -kNonCriticalError;
  }
  TVuvFulltextIndex& index = *GetFullTextIndex(IndexNo);
  std::int16_t result = WaitWrite();
  if (result < 0) return result;
  try {
    // A dictionary that another full-text index of the database uses keeps its words: their
    // ids are in that index's items.
    if (!KeepWords && !DictionaryShared(index)) {
      result = index.ClearDictionary();
      if (result < 0) throw EVuvEngine(kNonCriticalError);
    }
    index.Clear();
    // Discards words still pending from earlier record changes; the scan below meets those records
    // again.
    index.StartScan();
    // The items are written at the end, sorted, page by page.
    const std::int32_t total = RecordCount();
    index.KeepRefillItems(true, total);
    if (ProgFun) ProgFun(0, total);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(RecordSize()));
    TVuvBlobDataList chains, texts;
    std::int32_t done = 0;
    for (std::int32_t no = GetFirstRecordNo(); no > 0; no = GetNextRecordNo(no)) {
      if (ReadRecord(no, record.data()) != 0) throw EVuvEngine(engine::errReadFile, FFileName);
      ++done;
      chains.clear();
      for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
        if (!isChainColumn(GetDataType(f)) || !index.IncludesColumn(f)) continue;
        // Each memo or blob column is read by a request of its own naming just that field, and the
        // values are gathered in column order.
        TVuvBlobDataList only(1);
        only[0].FieldNo = f;
        TVuvBlobDataList value;
        if (ReadChains(record.data(), &only, value) < 0) throw EVuvEngine(kNonCriticalError);
        chains.insert(chains.end(), value.begin(), value.end());
      }
      texts.clear();
      for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
        if (!index.IncludesColumn(f)) continue;
        const std::int16_t type = GetDataType(f);
        TVuvBlobData d;
        d.FieldNo = f;
        if (type == ctString) {
          GetAnsiString(record.data(), f, d.AnsiData);
        } else if (type == ctWideString) {
          GetWideString(record.data(), f, d.WideData);
        } else {
          // Columns of other types add nothing here; the memo and blob values read above are
          // appended after the strings.
          continue;
        }
        texts.push_back(std::move(d));
      }
      texts.insert(texts.end(), chains.begin(), chains.end());
      index.InsertStrings(texts, no);
      // Applying in batches bounds the words held in memory on a large table. Progress is reported
      // at these points too, so a small table may report only its start and its end.
      if (index.GetCurrentWordCount() > kRefreshBatchWords) {
        const std::int16_t r = index.ApplyScan(true);
        if (r < 0) throw EVuvEngine(kNonCriticalError);
        if (ProgFun) ProgFun(done, total);
      }
    }
    // Applies what is left since the last full batch, which for a small table is everything. It
    // must come before the items are written, or those of the last records would be missing.
    std::int16_t r = index.ApplyScan(true);
    if (r < 0) throw EVuvEngine(kNonCriticalError);
    r = index.WriteRefillItems();
    if (r < 0) throw EVuvEngine(static_cast<engine::ErrorCode>(-r), {index.FileName()});
    index.Flush();
    if (ProgFun) ProgFun(total, total);
    result = 0;
  } catch (const EVuvEngine& e) {
    // Drops the words not yet applied and leaves the refill mode, so that the next ordinary change
    // to a record does not carry on with the remains of this run. The handler below does the same.
    index.StartScan();
    index.KeepRefillItems(false);
    result = e.Code() == kNonCriticalError ? static_cast<std::int16_t>(-kNonCriticalError) : FServices->SetLastError(e);
  } catch (const Exception& e) {
    index.StartScan();
    index.KeepRefillItems(false);
    result = SetLastError(engine::errWriteFile, {index.FileName()});
  }
  EndWrite();
  return result;
}

std::int16_t TVuvBaseTable::RefreshAllFulltextIndexes() {
  // Refilling writes every index: the whole pass runs under the write lock.
  std::int16_t result = WaitWrite();
  if (result < 0) return result;
  // The first failure ends the pass and leaves the later indexes unrefreshed. Two indexes of this
  // table with one dictionary do not wipe each other's words, since DictionaryShared finds the
  // other one.
  for (std::int16_t i = 1; i <= FullTextIndexCount() && result >= 0; ++i)
    if (GetFullTextIndex(i)) result = RefreshFullTextIndex(i, nullptr);
  EndWrite();
  return result < 0 ? result : std::int16_t{0};
}

std::int16_t TVuvBaseTable::DeleteFulltextIndex(std::int16_t IndexNo) {
  TVuvFulltextIndex* index = GetFullTextIndex(IndexNo);
  if (!index) return SetLastError(engine::errIndexDoesNotMatchTable, {IntToStr(IndexNo)});
  const std::int16_t r = BeginExclusive();
  if (r < 0) return r;
  // Copied because the index object is gone after RemoveFullTextIndex, and taken before closing so
  // that the file can be deleted by name.
  const String fileName = index->FileName();
  index->Close();
  ZazFileSystem* fs = FServices->DataFileSystem() ? FServices->DataFileSystem() : GetIndexFileSystem(tikUser);
  fs->DeleteFile(fileName);
  fs->syncFolderOf(fileName);
  RemoveFullTextIndex(IndexNo);
  // Written after the slot has been emptied, so that the deleted index is no longer among the
  // registered ones, and still under the exclusive hold.
  WriteIndNames(false);
  EndExclusive();
  return 0;
}

void TVuvBaseTable::RefillAfterDeadWriter() {
  // A writer killed in a refill leaves its index part filled, one killed between the pages of
  // its records and those of their items leaves items missing: every index is filled again from
  // the records. The words stay in the dictionary (the index of another table, not open in this
  // session, may use them; the items find theirs again). A dictionary that cannot be reached
  // now (not open, locked) leaves the refill to the next use of the indexes in this session.
  if (!FFullTextRefillPending || ReadOnly()) return;
  // Cleared before the work, so that a call arriving here during the refill returns at once. It is
  // set again below if the lock or one of the indexes fails, and the next use then starts over
  // with all of them.
  FFullTextRefillPending = false;
  std::int16_t result = WaitWrite();
  if (result >= 0) {
    for (std::int16_t i = 1; i <= FullTextIndexCount() && result >= 0; ++i)
      if (GetFullTextIndex(i)) result = RefillFullTextIndex(i, nullptr, true);
    EndWrite();
  }
  if (result < 0) FFullTextRefillPending = true;
}

// Brings the dictionary tables of the open indexes to disk. Returns false if one that was tried
// failed; one that is busy is skipped and does not count as a failure.
bool TVuvBaseTable::WriteDictionaries() {
  bool ok = true;
  for (const auto& ft : FFullTextIndexes) {
    const auto* dictionary = ft && ft->IsOpen() ? dynamic_cast<TVuvTableDictionary*>(ft->Dictionary()) : nullptr;
    if (!dictionary) continue;
    TVuvRelation* relation = dictionary->Accessor()->Relation();
    // An alias has no file objects of its own to flush, so the base table behind it is taken.
    if (const auto* alias = dynamic_cast<TVuvVirtualRelation*>(relation)) relation = alias->BaseRelation();
    auto* table = dynamic_cast<TVuvBaseTable*>(relation);
    if (!table || table == this) continue;
    // A dictionary in the middle of an operation (of another thread, while the unlock thread
    // lowers this table) is left to its own lowering: its file objects serve one thread at a
    // time.
    if (!table->FLockingMutex.TryEnter()) continue;
    // TryEnter takes the bare mutex, so the counter is raised by hand to match the LeaveLocking
    // below.
    ++table->FLockingMutexCounter;
    // The earlier result stands last in the condition so that a failure at one dictionary does not
    // keep the next from being written. A table with operations running is left alone.
    if (table->FLock.Operations() == 0) ok = table->Flush(1) >= 0 && table->SyncFiles() && ok;
    table->LeaveLocking();
  }
  return ok;
}

// ---- Searching -------------------------------------------------------------------------------

std::int16_t TVuvBaseTable::FindFtIndexNo(const TVuvColumnNoList& ColumnNos) {
  // Takes the first index that covers all the columns asked for: for columns 2 and 5, an index
  // over 2 alone is passed over and one over 2, 5 and 7 is chosen. An empty list fits the first
  // registered index. A result of -1 means none fits, while -kNonCriticalError means an index
  // would not open.
  for (std::int16_t i = 1; i <= FullTextIndexCount(); ++i) {
    TVuvFulltextIndex* index = GetFullTextIndex(i);
    if (!index) continue;
    if (!CheckFullTextIndexOpen(i)) return -kNonCriticalError;
    bool all = true;
    for (std::int16_t c : ColumnNos) all = all && index->IncludesColumn(c);
    if (all) return i;
  }
  return -1;
}

std::int16_t TVuvBaseTable::SearchFullText(const TVuvColumnArray& Columns, const String& SearchExpression,
                                           TVuvFulltextResult* FulltextResult, std::int16_t Mode,
                                           const TVuvProgressFunc& ProgressFun) {
  // From level 4 on the indexes of this file do the search. Below that it runs through the first
  // relation column and its keyword and pair tables, and Columns is not consulted.
  if (FLevel >= 4) return SearchFullText4(Columns, SearchExpression, FulltextResult, Mode, ProgressFun);
  for (std::int16_t f = 1; f <= ColumnCount(); ++f)
    if (GetDataType(f) == ctRelation) return SearchFullText3(GetFieldName(f), SearchExpression, FulltextResult, Mode);
  return SearchFullText3(String(), SearchExpression, FulltextResult, Mode);
}

std::int16_t TVuvBaseTable::SearchFullText4(const TVuvColumnArray& Columns, const String& SearchExpression,
                                            TVuvFulltextResult* FulltextResult, std::int16_t, const TVuvProgressFunc&) {
  auto columnNames = [&] {
    String names;
    for (std::int16_t c : Columns) {
      if (!names.empty()) names += u",";
      // A number outside the table's columns is shown as digits, since it has no field name to put
      // into the message.
      names += c >= 1 && c <= ColumnCount() ? GetFieldName(c) : IntToStr(c);
    }
    return names;
  };
  // Without columns the search uses index number 1; if that slot is empty the check below reports
  // that no index is suitable.
  std::int16_t no = 1;
  if (!Columns.empty()) {
    no = FindFtIndexNo(TVuvColumnNoList(Columns.begin(), Columns.end()));
    if (no == -kNonCriticalError) return no;
  }
  if (no < 1 || !GetFullTextIndex(no)) return SetLastError(engine::errNoSuitableIndex, {columnNames()});
  if (!Columns.empty() && FLevel < 6)
    return SetLastError(engine::errFeatureNotSupportedByLevel, {String(u"full-text search"), String(u"column-sensitivity")});
  // FindFtIndexNo has opened the index it chose, but number 1 taken by default may still be
  // closed.
  if (!CheckFullTextIndexOpen(no)) return -kNonCriticalError;
  // Runs before the read lock is taken, because an owed refill needs the write lock. The search
  // then meets the refilled items.
  RefillAfterDeadWriter();
  TVuvFulltextIndex& index = *GetFullTextIndex(no);
  std::int16_t r = WaitRead();
  if (r < 0) return r;
  try {
    // Record numbers can run past the record count, so the larger of the two sizes the result:
    // with 3 records whose last number is 9, max(3, 9) gives 9. Sizing by the count alone would
    // leave no room for record 9.
    FulltextResult->SetMaxRecordCount(std::max<std::int32_t>(RecordCount(), GetLastRecordNo()));
    index.Search(SearchExpression, index.CalcColumnMask(TVuvColumnNoList(Columns.begin(), Columns.end())),
                 *FulltextResult);
    r = 0;
  } catch (const EVuvEngine& e) {
    r = e.Code() == kNonCriticalError ? static_cast<std::int16_t>(-kNonCriticalError) : FServices->SetLastError(e);
  } catch (const Exception&) {
    r = SetLastError(engine::errReadIndex, {index.FileName()});
  }
  EndRead();
  return r;
}

// ---- Upkeep of the items ---------------------------------------------------------------------

void TVuvBaseTable::CollectFullTextTexts(const std::uint8_t* RecBuffer, const TVuvBlobDataList& Chains,
                                         TVuvBlobDataList& Texts) {
  // Builds the texts of one record for all open indexes together: string columns first in column
  // order, then the memo and blob values, the same order a refill uses. The list passed in is
  // emptied first.
  Texts.clear();
  for (std::int16_t f = 1; f <= ColumnCount(); ++f) {
    if (!InFullTextIndex(f)) continue;
    const std::int16_t type = GetDataType(f);
    TVuvBlobData d;
    d.FieldNo = f;
    if (type == ctString)
      GetAnsiString(RecBuffer, f, d.AnsiData);
    else if (type == ctWideString)
      GetWideString(RecBuffer, f, d.WideData);
    else
      continue;
    Texts.push_back(std::move(d));
  }
  // Chains may hold values of columns that no open index covers, or of other types; those are
  // filtered out, and a field number is checked against the table's range before its type is asked
  // for.
  for (const TVuvBlobData& e : Chains)
    if (e.FieldNo >= 1 && e.FieldNo <= ColumnCount() && isChainColumn(GetDataType(static_cast<std::int16_t>(e.FieldNo))) &&
        InFullTextIndex(static_cast<std::int16_t>(e.FieldNo)))
      Texts.push_back(e);
}

// Reads from the record just the memo and blob values that an open index needs, which
// CollectFullTextTexts then takes as its Chains.
std::int16_t TVuvBaseTable::ReadFullTextChains(const std::uint8_t* RecBuffer, TVuvBlobDataList& Values) {
  TVuvBlobDataList only;
  for (std::int16_t f = 1; f <= ColumnCount(); ++f)
    if (isChainColumn(GetDataType(f)) && InFullTextIndex(f)) {
      TVuvBlobData d;
      d.FieldNo = f;
      only.push_back(d);
    }
  Values.clear();
  // With no such column the record's chains are not touched, and the caller gets 0 and an empty
  // list.
  if (only.empty()) return 0;
  return ReadChains(RecBuffer, &only, Values);
}

// Applies the pending words of each open index. A failure does not stop the loop, so the other
// indexes still get their changes; the first error is the one returned.
std::int16_t TVuvBaseTable::ApplyFullTextChanges() {
  std::int16_t result = 0;
  for (auto& ft : FFullTextIndexes) {
    if (!ft || !ft->IsOpen()) continue;
    try {
      const std::int16_t r = ft->ApplyScan();
      if (r < 0 && result == 0) result = r;
    } catch (const EVuvEngine& e) {
      if (result == 0)
        result = e.Code() == kNonCriticalError ? static_cast<std::int16_t>(-kNonCriticalError) : FServices->SetLastError(e);
    }
  }
  return result;
}

// The counterpart of ApplyFullTextChanges for a change that is given up: StartScan begins afresh,
// so the collected words do not slip into the next record's update.
void TVuvBaseTable::DropFullTextChanges() {
  for (auto& ft : FFullTextIndexes)
    if (ft) ft->StartScan();
}
