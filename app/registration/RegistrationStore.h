#pragma once
// Storing a registration: its registry number, its row in the book, and the copy of the rows
// its entry session gathered into the book's tables.
//
// Numbers are never issued twice, however many workstations store into one book at once. A new
// document's main number is taken under the record lock of the book's Iktkonyv row: the edit
// reads UTFOSZ afresh, the number is UTFOSZ + 1 and the post of the raised UTFOSZ ends the lock.
// A follow-up's sub-number is found while the same lock is held, and its registration row is
// posted before the lock goes. Either way a number whose registry number is already stored in
// the book (written by a program that did not take the lock) is skipped for the next one.
//
// The main number is written back before the registration row is posted: a post that fails
// after that leaves a gap in the main numbers, never a number issued twice.

#include <cstdint>
#include <functional>

#include "app/registration/EntrySession.h"
#include "platform/rtl/SysUtils.h"

// A store refused with a message for the user: the book is gone, a number would not fit...
class ERegistrationRefused : public Exception {
 public:
  ERegistrationRefused(String Message, String ACaption) : Exception(std::move(Message)), Caption(std::move(ACaption)) {}
  String Caption;
};

struct TRegistrationNumber {
  String Prefix;
  std::int64_t Main = 0;
  std::int64_t Sub = 0;
  String Suffix;
  String Text;  // the registry number ISZ
};

// The predecessor of a follow-up; empty texts and zeros for a new document.
struct TPredecessor {
  String Isz;
  String Prefix;
  std::int64_t Main = 0;
  std::int64_t Sub = 0;
  String Suffix;
};

// Puts Iktkonyv (refreshed, on index AZ) on the book whose AZ is BookKey. A database error while
// searching calls OnSearchError and counts as not found.
bool FindBookRow(client::TVuvTable& Iktkonyv, const String& BookKey, const std::function<void()>& OnSearchError);

// The row of Isz in the book's registrations, found through a filter that is cleared again.
bool ReadPredecessor(client::TVuvTable& Ikt, const String& Isz, TPredecessor& Out);

// The highest sub-number among the registrations with this prefix and main number (0 when none),
// cancelled and disposed ones included; the filter is cleared again.
std::int64_t HighestSubNumber(client::TVuvTable& Ikt, const String& Prefix, std::int64_t Main);

// Whether the book's registrations hold the registry number (looked for after a refresh).
bool RegistryNumberStored(client::TVuvTable& Ikt, const String& Isz);

// The number a store would give now, read without a lock (the entry form shows it before the
// store): UTFOSZ + 1 and sub-number 1 for a new document, the predecessor's main number and the
// next sub-number for a follow-up. Raises ERegistrationRefused when the number would pass
// 9,999,999 or the predecessor is not in the book. Iktkonyv stands on the book.
TRegistrationNumber ForeseeNumber(const TEntryTables& Tables, const TPredecessor* Predecessor);

// Takes the number and posts the registration row: FillRow sets every field of the inserted Ikt
// row but the number's (ISZ, ELOT, FOSZ, ALSZ, UTOT), which are set before it runs; the row is
// posted after it. Refuses (ERegistrationRefused) when the book row is not found or the number
// would pass 9,999,999, before anything is written. Errors of the edit and the posts go through
// the tables' error events (a retry answered there repeats the step).
TRegistrationNumber PostRegistration(const TEntryTables& Tables, const String& BookKey,
                                     const TPredecessor* Predecessor,
                                     const std::function<void(client::TVuvTable& Ikt)>& FillRow,
                                     const std::function<void()>& OnSearchError);

// Copies the session's items, linked files and stored files (as the work tables' filters show
// them) into the book's tables under the registry number Isz.
void CopySessionRows(const TEntryTables& Tables, const String& Isz);

// Whether a dataset has a row as its filter shows it (the filtered count is -1 over large tables).
bool HasRows(client::TVuvTable& Table);
