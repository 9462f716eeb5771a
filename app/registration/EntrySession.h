#pragma once
// The tables an entry works on, and its session: the id that tags the items, linked files and
// stored files gathered in the three work tables that every workstation shares.
//
// Every open session owns one Config row "IAZ" whose C holds its id; a new id is drawn until no
// such row holds it. While a session is open the three work tables are filtered on its id, so a
// workstation sees only its own rows and DeleteAll removes only them.

#include <cstdint>

#include "engine/client/VuvDataSet.h"

// The table components of an entry: the data module's in the program, a workstation's own in a
// helper process.
struct TEntryTables {
  client::TVuvTable* Config = nullptr;
  client::TVuvTable* Iktkonyv = nullptr;
  client::TVuvTable* Ikt = nullptr;
  client::TVuvTable* Ikt_Tet = nullptr;
  client::TVuvTable* Ikt_All = nullptr;
  client::TVuvTable* Ikt_Ball = nullptr;
  client::TVuvTable* Ikt_Tet_tmp = nullptr;
  client::TVuvTable* Ikt_All_tmp = nullptr;
  client::TVuvTable* Ikt_Ball_tmp = nullptr;
  client::TVuvTable* HInaplo = nullptr;
};

// The largest session id; ids run from 0 to it.
constexpr std::int32_t kMaxRegistrationSessionId = 999999999;

// Draws random ids until Config (refreshed before each look) has no "IAZ" row holding one.
std::int32_t NewRegistrationSessionId(client::TVuvTable& Config);
// Adds the session's Config row ("IAZ", C = Id).
void InsertSessionRow(client::TVuvTable& Config, std::int32_t Id);
// Deletes the session's Config row; false when it was not found.
bool RemoveSessionRow(client::TVuvTable& Config, std::int32_t Id);

// The filter that confines a work table to a session: ISZ = '<id>'.
String SessionFilter(std::int32_t Id);
// Puts the three work tables on the session's filter (filtering off, text cleared, the new
// text, filtering on).
void SetSessionFilters(const TEntryTables& Tables, std::int32_t Id);
// Switches the three work tables' filtering off and clears their texts.
void ClearSessionFilters(const TEntryTables& Tables);
// Refreshes each work table and deletes its rows under the session's filter.
void DeleteSessionRows(const TEntryTables& Tables);
// Whether all three work tables are empty under the session's filter.
bool SessionRowsEmpty(const TEntryTables& Tables);

struct TLinkedFileFacts;

// Adds a linked file's row to the session (ISZ = the id, ATMELUT empty, ATM false) and posts it.
void AddLinkedFileRow(client::TVuvTable& LinkedTmp, std::int32_t SessionId, const TLinkedFileFacts& Facts);
// Adds a stored file's row to the session: its name, type and size, and its whole content,
// read while others may read the file but not write it, written into ALL through a blob stream.
void AddStoredFileRow(client::TVuvTable& StoredTmp, std::int32_t SessionId, const String& Path);

// The same rows straight into a registration's tables under its registry number Isz; a linked
// row's ATMELUT and ATM are left unset.
void AddLinkedFileRow(client::TVuvTable& Linked, const String& Isz, const TLinkedFileFacts& Facts);
void AddStoredFileRow(client::TVuvTable& Stored, const String& Isz, const String& Path);
