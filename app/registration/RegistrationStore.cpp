/*
 * Issues registry numbers and writes registrations with their gathered rows. ForeseeNumber gives a
 * preview; PostRegistration finds the book row, locks it by editing, settles the number and posts
 * the Ikt row; CopySessionRows then takes the returned number's text as ISZ for the items and
 * files. The helpers work by moving the cursor, index and filter of the tables they are given, so
 * callers cannot count on those surviving a call. The session's filters must still be set when
 * CopySessionRows runs, because it copies whatever the work tables show.
 */
#include "app/registration/RegistrationStore.h"

#include <memory>

#include "app/registration/RegistryNumbers.h"
#include "platform/db/DbError.h"

using client::TVuvTable;

namespace {

const char16_t kBookMissing[] = u"Nem találhatók az iktatókönyv adatai !!!";
const char16_t kErrorCaption[] = u"Hiba történt:";

// Leaves the book row's edit (and with it its record lock) whatever ends the scope.
class BookEdit {
 public:
  // Edit takes the record lock, so the object's scope is the span in which other stores into this
  // book have to wait.
  explicit BookEdit(TVuvTable& Book) : FBook(Book) { FBook.Edit(); }
  ~BookEdit() {
    // After a successful Post the table is no longer in dsEdit and nothing is left to cancel. In
    // the other cases, an exception or the follow-up's return, Cancel gives the lock back.
    if (FBook.State() == dsEdit) {
      // The destructor may run while another exception is unwinding; a second one leaving it would
      // end the program.
      try {
        FBook.Cancel();
      } catch (...) {
      }
    }
  }
  BookEdit(const BookEdit&) = delete;
  BookEdit& operator=(const BookEdit&) = delete;

 private:
  TVuvTable& FBook;
};

// The limit itself passes and the next number is refused. Thrown inside BookEdit's scope, the
// refusal also releases the book row with UTFOSZ unchanged.
void refuseLarge(std::int64_t Value, bool Main) {
  if (Value > kMaxRegistryNumberPart)
    throw ERegistrationRefused(Main ? MainNumberTooLargeMessage(Value) : SubNumberTooLargeMessage(Value),
                               kErrorCaption);
}

void setNumberFields(TVuvTable& Ikt, const TRegistrationNumber& N) {
  Ikt.FieldByName(u"ISZ")->SetAsString(N.Text);
  Ikt.FieldByName(u"ELOT")->SetAsString(N.Prefix);
  // The number parts are stored as floating point; a double holds whole numbers exactly up to
  // 2^53, far beyond the permitted range.
  Ikt.FieldByName(u"FOSZ")->SetAsFloat(static_cast<double>(N.Main));
  Ikt.FieldByName(u"ALSZ")->SetAsFloat(static_cast<double>(N.Sub));
  Ikt.FieldByName(u"UTOT")->SetAsString(N.Suffix);
}

TRegistrationNumber numberOf(const String& Prefix, std::int64_t Main, std::int64_t Sub, const String& Suffix) {
  return {Prefix, Main, Sub, Suffix, RegistryNumberText(Prefix, Main, Sub, Suffix)};
}

}  // namespace

// Moves the table to its first row as a side effect, so a caller in the middle of a scan would
// lose its place.
bool HasRows(TVuvTable& Table) {
  Table.First();
  return !Table.Eof();
}

bool FindBookRow(TVuvTable& Iktkonyv, const String& BookKey, const std::function<void()>& OnSearchError) {
  Iktkonyv.Refresh();
  Iktkonyv.First();
  // FindKey searches the current index, so AZ must be set first; the table stays on it afterwards.
  Iktkonyv.SetIndexName(u"AZ");
  try {
    return Iktkonyv.FindKey({Variant(BookKey)});
  } catch (EDatabaseError&) {
    if (OnSearchError) OnSearchError();
    return false;
  }
}

// Out is filled only when the row is found and is otherwise left as it was. The fields are read
// before the filter is cleared, since changing the filter may move the cursor. A filter the caller
// had set is replaced and not put back.
bool ReadPredecessor(TVuvTable& Ikt, const String& Isz, TPredecessor& Out) {
  Ikt.SetFilter(u"ISZ=" + QuotedStr(Isz));
  Ikt.SetFiltered(true);
  const bool found = HasRows(Ikt);
  if (found) {
    Out.Isz = Isz;
    Out.Prefix = Ikt.FieldByName(u"ELOT")->AsString();
    Out.Main = static_cast<std::int64_t>(Ikt.FieldByName(u"FOSZ")->AsFloat());
    Out.Sub = static_cast<std::int64_t>(Ikt.FieldByName(u"ALSZ")->AsFloat());
    Out.Suffix = Ikt.FieldByName(u"UTOT")->AsString();
  }
  Ikt.SetFilter(String());
  Ikt.SetFiltered(false);
  return found;
}

std::int64_t HighestSubNumber(TVuvTable& Ikt, const String& Prefix, std::int64_t Main) {
  Ikt.SetFilter(u"ELOT=" + QuotedStr(Prefix) + u" and FOSZ=" + IntToStr(Main));
  Ikt.SetFiltered(true);
  Ikt.Refresh();
  // Takes the maximum over a full scan, so the row order does not matter and gaps are not
  // refilled: sub-numbers 1, 2 and 5 give 5, and the next follow-up gets 6. With no rows the 0
  // makes the next one 1.
  std::int64_t highest = 0;
  for (Ikt.First(); !Ikt.Eof(); Ikt.Next()) {
    const auto sub = static_cast<std::int64_t>(Ikt.FieldByName(u"ALSZ")->AsFloat());
    if (sub > highest) highest = sub;
  }
  Ikt.SetFilter(String());
  Ikt.SetFiltered(false);
  return highest;
}

bool RegistryNumberStored(TVuvTable& Ikt, const String& Isz) {
  Ikt.Refresh();
  // The book's tables are kept on their index ISZ, which finds a number without a scan.
  if (SameText(Ikt.IndexName(), u"ISZ") && !Ikt.Filtered()) return Ikt.FindKey({Variant(Isz)});
  return Ikt.Locate(u"ISZ", Variant(Isz), TLocateOptions());
}

// Nothing is reserved here, and the number is not checked against those stored, so
// PostRegistration may settle on a later one. With UTFOSZ at 41 a new document is shown main
// number 42, sub-number 1. Of the predecessor only Main is used; prefix and suffix are the book's.
TRegistrationNumber ForeseeNumber(const TEntryTables& Tables, const TPredecessor* Predecessor) {
  TVuvTable& book = *Tables.Iktkonyv;
  book.Refresh();
  const String prefix = book.FieldByName(u"ELOT")->AsString();
  const String suffix = book.FieldByName(u"UTOT")->AsString();
  if (Predecessor == nullptr) {
    const std::int64_t main = book.FieldByName(u"UTFOSZ")->AsLargeInt() + 1;
    refuseLarge(main, true);
    return numberOf(prefix, main, 1, suffix);
  }
  const std::int64_t sub = HighestSubNumber(*Tables.Ikt, prefix, Predecessor->Main) + 1;
  refuseLarge(sub, false);
  return numberOf(prefix, Predecessor->Main, sub, suffix);
}

TRegistrationNumber PostRegistration(const TEntryTables& Tables, const String& BookKey,
                                     const TPredecessor* Predecessor, const std::function<void(TVuvTable& Ikt)>& FillRow,
                                     const std::function<void()>& OnSearchError) {
  TVuvTable& book = *Tables.Iktkonyv;
  TVuvTable& ikt = *Tables.Ikt;
  if (!FindBookRow(book, BookKey, OnSearchError)) throw ERegistrationRefused(kBookMissing, kErrorCaption);
  TRegistrationNumber number;
  {
    BookEdit lock(book);  // the edit re-reads the row under its record lock
    const String prefix = book.FieldByName(u"ELOT")->AsString();
    const String suffix = book.FieldByName(u"UTOT")->AsString();
    if (Predecessor == nullptr) {
      std::int64_t main = book.FieldByName(u"UTFOSZ")->AsLargeInt() + 1;
      // With UTFOSZ at 41 and number 42 already stored, the loop goes on to 43, and 43 is what is
      // written back. The size check is inside the loop because skipping can also run past the
      // limit.
      for (;; ++main) {
        refuseLarge(main, true);
        number = numberOf(prefix, main, 1, suffix);
        if (!RegistryNumberStored(ikt, number.Text)) break;
      }
      book.FieldByName(u"UTFOSZ")->SetAsLargeInt(main);
      book.Post();  // the main number is taken; the record lock goes
    } else {
      std::int64_t sub = HighestSubNumber(ikt, prefix, Predecessor->Main) + 1;
      for (;; ++sub) {
        refuseLarge(sub, false);
        number = numberOf(prefix, Predecessor->Main, sub, suffix);
        if (!RegistryNumberStored(ikt, number.Text)) break;
      }
      // No counter records sub-numbers; the posted row itself is what the next HighestSubNumber
      // sees. Releasing the book before this Post would let another workstation find the same
      // sub-number.
      ikt.Insert();
      setNumberFields(ikt, number);
      // FillRow runs here while the book row is locked, so a slow callback, or one that waits for
      // the user, holds up other stores into the book.
      if (FillRow) FillRow(ikt);
      ikt.Post();  // posted while the book row is still locked
      return number;
    }
  }
  // Reached only for a new document. Its main number is already secured by the raised UTFOSZ, so
  // the row can be filled and posted without the lock.
  ikt.Insert();
  setNumberFields(ikt, number);
  if (FillRow) FillRow(ikt);
  ikt.Post();
  return number;
}

// Rows are added without looking for earlier copies, so it should run once per registration. The
// work tables are only read; removing their rows is left to DeleteSessionRows.
void CopySessionRows(const TEntryTables& Tables, const String& Isz) {
  TVuvTable& items = *Tables.Ikt_Tet_tmp;
  if (HasRows(items)) {
    for (items.First(); !items.Eof(); items.Next()) {
      TVuvTable& to = *Tables.Ikt_Tet;
      to.Insert();
      to.FieldByName(u"ISZ")->SetAsString(Isz);
      for (const char16_t* f : {u"A", u"B", u"C", u"D"}) to.FieldByName(f)->SetAsString(items.FieldByName(f)->AsString());
      to.Post();
    }
  }
  TVuvTable& linked = *Tables.Ikt_All_tmp;
  if (HasRows(linked)) {
    for (linked.First(); !linked.Eof(); linked.Next()) {
      TVuvTable& to = *Tables.Ikt_All;
      to.Insert();
      to.FieldByName(u"ISZ")->SetAsString(Isz);
      for (const char16_t* f : {u"FILE", u"ELUT", u"FTIP", u"DNAME", u"UTMDAT", u"ATMELUT"})
        to.FieldByName(f)->SetAsString(linked.FieldByName(f)->AsString());
      // The size is read as a 64-bit integer and stored as a double, which stays exact up to 2^53
      // bytes.
      to.FieldByName(u"FSIZE")->SetAsFloat(static_cast<double>(linked.FieldByName(u"FSIZE")->AsLargeInt()));
      // ATM is set to false for each copied row, whatever the work row holds, while ATMELUT is
      // carried over.
      to.FieldByName(u"ATM")->SetAsBoolean(false);
      to.Post();
    }
  }
  TVuvTable& stored = *Tables.Ikt_Ball_tmp;
  if (HasRows(stored)) {
    for (stored.First(); !stored.Eof(); stored.Next()) {
      TVuvTable& to = *Tables.Ikt_Ball;
      to.Insert();
      to.FieldByName(u"ISZ")->SetAsString(Isz);
      for (const char16_t* f : {u"FILE", u"FTIP"}) to.FieldByName(f)->SetAsString(stored.FieldByName(f)->AsString());
      to.FieldByName(u"FSIZE")->SetAsFloat(static_cast<double>(stored.FieldByName(u"FSIZE")->AsLargeInt()));
      {
        // Both streams end with this block, before the Post below, so the content is handed over
        // completely while the row is still being inserted.
        std::unique_ptr<TStream> from = stored.CreateBlobStream(stored.FieldByName(u"ALL"), bmRead);
        std::unique_ptr<TStream> into = to.CreateBlobStream(to.FieldByName(u"ALL"), bmWrite);
        into->CopyFrom(*from, 0);
      }
      to.Post();
    }
  }
}
