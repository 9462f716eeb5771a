/*
 * Provides the program's base objects: pointer and string lists, streams over memory and files,
 * and components that own one another. A sorted string list takes insertion points and lookups
 * from one binary search, so its order must agree with its comparison settings. The memory and
 * file streams supply reading, writing and seeking; the shared stream helpers build on these and
 * turn short transfers into exceptions, and string lists load and save through them. Components
 * keep two relations, ownership and free notification, each recorded on both sides, so both sides
 * must change together. Destruction follows both relations and tells the others before the memory
 * goes.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {
// Does not return, so callers test the index and carry on without an else branch.
void raiseListIndexError(int64_t index) {
  throw EListError(Format(u"List index out of bounds (%d)", {index}));
}
}  // namespace rtl

// ---------------------------------------------------------------------------------------
// TList

int TList::Add(void* Item) {
  FList.push_back(Item);
  return Count() - 1;
}
void TList::Insert(int Index, void* Item) {
  // Index equal to Count is allowed and appends.
  if (Index < 0 || Index > Count()) rtl::raiseListIndexError(Index);
  FList.insert(FList.begin() + Index, Item);
}
void TList::Delete(int Index) {
  checkIndex(Index);
  // Only the pointer leaves the list; what it points at is untouched.
  FList.erase(FList.begin() + Index);
}
int TList::Remove(void* Item) {
  int i = IndexOf(Item);
  if (i >= 0) Delete(i);
  return i;
}
// Answers Item itself when it was in the list and nullptr when it was not; only its first
// occurrence is taken out.
void* TList::Extract(void* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  Delete(i);
  return Item;
}
void TList::Exchange(int Index1, int Index2) {
  checkIndex(Index1);
  checkIndex(Index2);
  std::swap(FList[Index1], FList[Index2]);
}
void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  checkIndex(CurIndex);
  checkIndex(NewIndex);
  void* item = FList[CurIndex];
  // NewIndex counts in the list after the removal: moving index 0 to 2 in a, b, c, d first leaves
  // b, c, d and then gives b, c, a, d.
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, item);
}
int TList::IndexOf(const void* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}
void* TList::Get(int Index) const {
  checkIndex(Index);
  return FList[Index];
}
void TList::Put(int Index, void* Item) {
  checkIndex(Index);
  FList[Index] = Item;
}
void TList::Clear() {
  FList.clear();
  // clear() alone keeps the vector's room; this asks for it to be given back.
  FList.shrink_to_fit();
}
void TList::Pack() { FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end()); }
void TList::Sort(TListSortCompare Compare) {
  // Entries that compare equal keep their order. Compare answers a negative number when its first
  // argument comes first.
  std::stable_sort(FList.begin(), FList.end(), [Compare](void* a, void* b) { return Compare(a, b) < 0; });
}
void TList::SetCount(int NewCount) {
  if (NewCount < 0) rtl::raiseListIndexError(NewCount);
  // Growing fills the new places with nullptr; shrinking drops entries from the end.
  FList.resize(NewCount, nullptr);
}
void TList::SetCapacity(int NewCapacity) {
  if (NewCapacity < Count()) rtl::raiseListIndexError(NewCapacity);
  // reserve never gives room back, so a value between Count and the present capacity changes
  // nothing.
  FList.reserve(NewCapacity);
}

// ---------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  if (FOwnsObjects)
    for (auto& item : FItems) delete item.FObject;
}

TStringList::TStringList(const TStringList& other) : TObject() { Assign(other); }

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) Assign(other);
  return *this;
}

void TStringList::Assign(const TStringList& Source) {
  // Without this test the Clear below would empty the source as well.
  if (this == &Source) return;
  // Must come before FOwnsObjects is switched off at the end, so that the old objects are let go
  // under the ownership setting they were held with.
  Clear();
  FSorted = Source.FSorted;
  FDuplicates = Source.FDuplicates;
  FCaseSensitive = Source.FCaseSensitive;
  FDelimiter = Source.FDelimiter;
  FQuoteChar = Source.FQuoteChar;
  FStrictDelimiter = Source.FStrictDelimiter;
  FNameValueSeparator = Source.FNameValueSeparator;
  // Copied as they stand, without sorting again: the order stays valid because the sort flag and
  // case setting came from the same source.
  FItems = Source.FItems;
  // The copy refers to the same objects; only the source may own them.
  FOwnsObjects = false;
}

// The one comparison behind sorting, searching, duplicate checks and name lookups, so the case
// setting governs them all alike.
int TStringList::CompareStrings(std::u16string_view S1, std::u16string_view S2) const {
  return FCaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

void TStringList::checkIndex(int Index) const {
  if (Index < 0 || Index >= Count()) rtl::raiseListIndexError(Index);
}

int TStringList::Add(const String& S) { return AddObject(S, nullptr); }

// An unsorted list appends and does not look for duplicates. In a sorted list Find sets index
// whether or not the string is there, so it serves both as the position of the match and as the
// place to insert.
int TStringList::AddObject(const String& S, TObject* AObject) {
  int index;
  if (!FSorted) {
    index = Count();
  } else if (Find(S, index)) {
    switch (FDuplicates) {
      // The existing entry stays as it is, with its own object; AObject is not stored.
      case dupIgnore: return index;
      case dupError: throw EListError(u"String list does not allow duplicates");
      case dupAccept: break;
    }
  }
  insertItem(index, S, AObject);
  return index;
}

void TStringList::AddStrings(const TStringList& Strings) {
  // The list takes its room at once (an unsorted list grows by all of them).
  if (!FSorted && &Strings != this) FItems.reserve(FItems.size() + Strings.FItems.size());
  for (const auto& item : Strings.FItems) AddObject(item.FString, item.FObject);
}

void TStringList::Insert(int Index, const String& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const String& S, TObject* AObject) {
  // A position chosen by the caller could break the order that Find's binary search depends on.
  if (FSorted) throw EListError(u"Operation not allowed on sorted list");
  if (Index < 0 || Index > Count()) rtl::raiseListIndexError(Index);
  insertItem(Index, S, AObject);
}

void TStringList::insertItem(int Index, const String& S, TObject* AObject) {
  FItems.insert(FItems.begin() + Index, Item{S, AObject});
}

void TStringList::Delete(int Index) {
  checkIndex(Index);
  TObject* o = FItems[Index].FObject;
  // The entry is gone before its object is released, so anything the release sets off finds a
  // consistent list.
  FItems.erase(FItems.begin() + Index);
  releaseObject(o);
}

void TStringList::Clear() {
  std::vector<Item> items;
  // The items move to a local vector first: code that runs while the objects are released sees an
  // empty list, not a half-cleared one.
  items.swap(FItems);
  for (auto& item : items) releaseObject(item.FObject);
}

void TStringList::Exchange(int Index1, int Index2) {
  checkIndex(Index1);
  checkIndex(Index2);
  std::swap(FItems[Index1], FItems[Index2]);
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  checkIndex(CurIndex);
  checkIndex(NewIndex);
  Item item = std::move(FItems[CurIndex]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(item));
}

int TStringList::IndexOf(std::u16string_view S) const {
  if (FSorted) {
    int index;
    return Find(S, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[i].FString, S) == 0) return i;
  return -1;
}

int TStringList::IndexOfName(std::u16string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& s = FItems[i].FString;
    size_t p = s.find(FNameValueSeparator);
    // Only the text before the first separator is compared, and lines without one are passed over.
    // With '=' as separator, "a=b=c" has the name "a".
    if (p != String::npos && CompareStrings(std::u16string_view(s).substr(0, p), Name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].FObject == AObject) return i;
  return -1;
}

// Binary search for the first position whose string is not less than S; it requires the list to be
// in CompareStrings order. When S is missing, Index is where it would have to be inserted, from 0
// up to Count.
bool TStringList::Find(std::u16string_view S, int& Index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(FItems[mid].FString, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Where duplicates are not accepted one match is enough: lo = mid, now above hi, ends the
        // loop at it. With dupAccept the search goes on to the left for the first equal entry: for
        // b in a, b, b, c it meets index 1, then rejects index 0 and answers 1.
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  Index = lo;
  return found;
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.FString, b.FString) < 0; });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  // A sorted list is left alone, since another order would mislead Find.
  if (FSorted || Count() < 2) return;
  // Sorts a permutation so that the callback sees the list unchanged while it runs.
  std::vector<int> order(Count());
  for (int i = 0; i < Count(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(FItems.size());
  // The strings may be moved out only now that the last comparison is done, because Compare reads
  // them through the list.
  for (int i : order) sorted.push_back(std::move(FItems[i]));
  FItems.swap(sorted);
}

const String& TStringList::Get(int Index) const {
  checkIndex(Index);
  return FItems[Index].FString;
}

void TStringList::Put(int Index, const String& S) {
  if (FSorted) throw EListError(u"Operation not allowed on sorted list");
  checkIndex(Index);
  FItems[Index].FString = S;
}

TObject* TStringList::GetObject(int Index) const {
  checkIndex(Index);
  return FItems[Index].FObject;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  checkIndex(Index);
  TObject* old = FItems[Index].FObject;
  FItems[Index].FObject = AObject;
  // Storing the same object again must not release it. The new pointer is already in place when
  // the old object goes.
  if (old != AObject) releaseObject(old);
}

void TStringList::SetSorted(bool Value) {
  // The items are put in order before the flag is set, since from then on lookups trust the order.
  // Switching the flag off leaves the items where they are.
  if (Value && !FSorted) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  // The order under the old case rule need not hold under the new one.
  if (FSorted) Sort();
}

String TStringList::Text() const {
  String r;
  for (const auto& item : FItems) {
    r += item.FString;
    // Every line gets a line break, the last one too; SetText reads the result back without adding
    // an empty line at the end.
    r += u"\r\n";
  }
  return r;
}

// Splits at CR, LF or CR LF, so "a\r\n\r\nb" gives a, an empty line and b. A last line without a
// break still counts, and a break at the very end starts no further line. The lines go through
// Add, so a sorted list sorts them and applies its duplicate rule.
void TStringList::SetText(std::u16string_view Value) {
  Clear();
  size_t i = 0;
  while (i < Value.size()) {
    size_t j = i;
    while (j < Value.size() && Value[j] != u'\r' && Value[j] != u'\n') ++j;
    Add(String(Value.substr(i, j - i)));
    if (j < Value.size() && Value[j] == u'\r') ++j;
    if (j < Value.size() && Value[j] == u'\n') ++j;
    i = j;
  }
}

String TStringList::DelimitedText() const {
  String r;
  for (int i = 0; i < Count(); ++i) {
    const String& s = FItems[i].FString;
    // A single empty string is written as a pair of quotes; written as nothing it would read back
    // as a list without items. Two empty strings need no quotes, as the delimiter between them
    // already tells.
    bool quote = s.empty() && Count() == 1;
    for (char16_t c : s) {
      // Blanks force quotes only when the delimiter is not strict, because only then do they
      // separate items on reading; control characters force them in either case.
      if (c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && c <= u' ') || c < u' ') {
        quote = true;
        break;
      }
    }
    if (i > 0) r.push_back(FDelimiter);
    r += quote ? AnsiQuotedStr(s, FQuoteChar) : s;
  }
  return r;
}

void TStringList::SetDelimitedText(std::u16string_view Value) {
  Clear();
  // The text ends at a zero character, as the platform's zero-terminated text did.
  Value = Value.substr(0, Value.find(u'\0'));
  size_t i = 0;
  const size_t n = Value.size();
  auto skipBlanks = [&] {
    if (!FStrictDelimiter)
      while (i < n && Value[i] > 0 && Value[i] <= u' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    String item;
    if (Value[i] == FQuoteChar) {
      ++i;
      while (i < n) {
        if (Value[i] == FQuoteChar) {
          // A doubled quote inside a quoted item stands for one quote character. A quoted item
          // that is never closed runs to the end of the text.
          if (i + 1 < n && Value[i + 1] == FQuoteChar) {
            item.push_back(FQuoteChar);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(Value[i++]);
      }
    } else {
      while (i < n && Value[i] != FDelimiter && (FStrictDelimiter || Value[i] > u' ')) item.push_back(Value[i++]);
    }
    Add(item);
    // An item may also end at a blank without a delimiter: unless the delimiter is strict, "a b,c"
    // gives a, b and c, while a strict one gives "a b" and c.
    skipBlanks();
    if (i < n && Value[i] == FDelimiter) {
      ++i;
      if (i >= n) Add(String());  // a delimiter at the very end leaves an empty last item
      skipBlanks();
    }
  }
}

String TStringList::CommaText() const {
  // A fresh list brings its default delimiter and quote settings, so those of this list do not
  // affect the result.
  TStringList tmp;
  tmp.FItems = FItems;
  return tmp.DelimitedText();
}

void TStringList::SetCommaText(std::u16string_view Value) {
  char16_t d = FDelimiter, q = FQuoteChar;
  bool strict = FStrictDelimiter;
  FDelimiter = u',';
  FQuoteChar = u'"';
  FStrictDelimiter = false;
  // Adding an item can raise, for example on a duplicate in a sorted list, and the caller's
  // settings must come back on that path too.
  try {
    SetDelimitedText(Value);
  } catch (...) {
    FDelimiter = d;
    FQuoteChar = q;
    FStrictDelimiter = strict;
    throw;
  }
  FDelimiter = d;
  FQuoteChar = q;
  FStrictDelimiter = strict;
}

String TStringList::Names(int Index) const {
  const String& s = Get(Index);
  size_t p = s.find(FNameValueSeparator);
  return p == String::npos ? String() : s.substr(0, p);
}

String TStringList::ValueFromIndex(int Index) const {
  const String& s = Get(Index);
  size_t p = s.find(FNameValueSeparator);
  // Everything after the first separator belongs to the value, including further separators:
  // "a=b=c" gives "b=c".
  return p == String::npos ? String() : s.substr(p + 1);
}

String TStringList::Values(std::u16string_view Name) const {
  int i = IndexOfName(Name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValue(std::u16string_view Name, std::u16string_view Value) {
  int i = IndexOfName(Name);
  // Setting an empty value removes the line, so a line such as "name=" is never made here.
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  String line = String(Name) + FNameValueSeparator + String(Value);
  if (i < 0) {
    Add(line);
  } else {
    FItems[i].FString = line;
  }
}

void TStringList::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  std::string bytes(static_cast<size_t>(f.Size()), '\0');
  f.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The UTF-8 byte order mark is dropped, or it would become part of the first line. SaveToFile
  // writes none.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  SetText(rtl::fromUtf8(bytes));
}

void TStringList::SaveToFile(const String& FileName) const {
  TFileStream f(FileName, fmCreate);
  std::string bytes = rtl::toUtf8(Text());
  f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError(u"Stream cannot change its size"); }

// All or nothing for the caller: a short read raises, though the bytes that did arrive are already
// in Buffer and the position has moved.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(u"Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  // A count of zero means the whole source from its beginning; any other count copies from the
  // source's current position.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  const int64_t total = Count;
  // The extra byte keeps the buffer from being empty. Large copies go in pieces of at most 61441
  // bytes: 100000 bytes go as 61441 and then 38559.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Count, 61440)) + 1);
  while (Count > 0) {
    int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(buffer.size()));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    Count -= n;
  }
  return total;
}

// ---------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::setCapacity(int64_t NewCapacity) {
  if (NewCapacity == FCapacity) return;
  if (NewCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  void* p = std::realloc(FMemory, static_cast<size_t>(NewCapacity));
  // When realloc fails the old block is still valid, and as no member has changed yet, the stream
  // keeps its content.
  if (!p) throw EStreamError(u"Out of memory while expanding memory stream");
  FMemory = static_cast<uint8_t*>(p);
  FCapacity = NewCapacity;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // Seek accepts positions before the start and past the end; reading there gives nothing.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t end = FPosition + Count;
  // Room grows in steps of 8192 bytes, rounded up: an end at 1 needs 8192, an end at 8193 needs
  // 16384. Many small writes thus share one reallocation.
  if (end > FCapacity) setCapacity((end + 8191) & ~int64_t(8191));
  // After a seek past the end the gap is filled with zeros, so bytes that were never written do
  // not show up in the content.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  if (end > FSize) FSize = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soFromBeginning: FPosition = Offset; break;
    case soFromCurrent: FPosition += Offset; break;
    case soFromEnd: FPosition = FSize + Offset; break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError(u"Invalid stream size");
  if (NewSize > FCapacity) setCapacity((NewSize + 8191) & ~int64_t(8191));
  // The added bytes are zeroed even when the room was there already, as it may hold content from
  // before an earlier shrinking. Shrinking keeps the room.
  if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = NewSize;
  // The position may not stay beyond the new end.
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  setCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t n = Stream.Size();
  SetSize(n);
  if (n != 0) Stream.ReadBuffer(FMemory, n);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
  // Writes the whole content whatever this stream's position is, starting at the target's current
  // position.
  if (FSize != 0) Stream.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::LoadFromFile(const String& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const String& FileName) {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

// ---------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const String& FileName, uint16_t Mode) : FFileName(FileName) {
  std::string path = rtl::osPath(FileName);
  // Any mode whose high byte is all ones creates the file, and an existing one is emptied.
  if (Mode == fmCreate || (Mode & 0xFF00) == 0xFF00) {
    FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) {
      // errno is saved at once, because the calls that build the message may change it.
      int e = errno;
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {ExpandFileName(FileName), SysErrorMessage(e)}));
    }
    return;
  }
  int flags = O_CLOEXEC;
  // The two lowest bits choose the access; anything but write and read-write opens for reading.
  switch (Mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FHandle = ::open(path.c_str(), flags);
  int e = errno;
  if (FHandle >= 0) {
    struct stat st;
    // The system lets a directory be opened for reading, so it is refused here with the matching
    // error. The handle is closed by hand because the destructor does not run when a constructor
    // throws.
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      e = EISDIR;
    }
  }
  if (FHandle < 0) {
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {ExpandFileName(FileName), SysErrorMessage(e)}));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Repeats until Count bytes are there, since one system call may deliver fewer, and starts again
// when a signal interrupts it. An end of file or an error just gives a smaller count, which
// ReadBuffer turns into an exception.
int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soFromCurrent ? SEEK_CUR : (Origin == soFromEnd ? SEEK_END : SEEK_SET);
  off_t r = ::lseek(FHandle, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t NewSize) {
  int64_t pos = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EStreamError(u"Stream size cannot be changed");
  // ftruncate leaves the file position alone, so after a shrinking it is brought back to the new
  // end.
  if (pos > NewSize) SetPosition(NewSize);
}

// ---------------------------------------------------------------------------------------
// Components

void TPersistent::Assign(TPersistent* Source) {
  if (Source != nullptr) {
    // The source does the copying: a class that can be assigned to others overrides AssignTo, and
    // the base version raises.
    Source->AssignTo(this);
    return;
  }
  // A null source ends in the base AssignTo with this object as the target, which is how the
  // message comes to name the source "nil".
  AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  String source = ClassName();
  if (Dest == this) source = u"nil";
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {source, Dest->ClassName()}));
}

TComponent::TComponent(TComponent* AOwner) {
  // Runs while only the TComponent part exists: the owner and siblings are told of a component
  // whose derived members are not yet built, and virtual calls on it still reach the base
  // versions.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

// By now the derived parts are gone, so a class whose owned components reach back into its members
// must call DestroyComponents in its own destructor, as the report and its bands do. Leaving the
// owner comes last.
TComponent::~TComponent() {
  Destroying();
  // Tell everyone who asked, and forget them; they forget this component too.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    // The link is cut on both sides before the call, so neither component can reach the other
    // through it later. The loop looks at the list afresh each time, as a notification may change
    // it.
    FFreeNotifies.pop_back();
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    rtl::raiseListIndexError(Index);
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const String& AName) const {
  // Without this test an empty name would match the first unnamed component.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (AnsiSameText(c->FName, AName)) return c;
  return nullptr;
}

namespace {

// Accepts ASCII letters, digits and underscores, with no digit in front.
bool isIdentifier(const String& s) {
  if (s.empty()) return false;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
  if (!letter(s[0])) return false;
  for (char16_t c : s)
    if (!letter(c) && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

}  // namespace

void TComponent::SetName(const String& NewName) {
  if (FName == NewName) return;
  if (!NewName.empty() && !isIdentifier(NewName))
    throw EComponentError(Format(u"''%s'' is not a valid component name", {NewName}));
  if (FOwner != nullptr && !NewName.empty()) {
    TComponent* other = FOwner->FindComponent(NewName);
    // The lookup ignores case, so changing only the case of a name finds the component itself,
    // which is no conflict. An empty name is allowed for any number of components.
    if (other != nullptr && other != this)
      throw EComponentError(Format(u"A component named %s already exists", {NewName}));
  }
  FName = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  // The name is checked before anything changes, so a conflict leaves the component with its
  // former owner.
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
    throw EComponentError(Format(u"A component named %s already exists", {AComponent->FName}));
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  insertOwned(AComponent);
  notifyFamily(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  // The others are told while the component is still in the list and still has its owner; only
  // then is the link cut.
  notifyFamily(AComponent, opRemove);
  removeOwned(AComponent);
}

void TComponent::insertOwned(TComponent* AComponent) {
  // An owner of one component mostly owns a few (a dataset its fields): room for eight at
  // once spares a growth per doubling.
  if (FComponents.capacity() == 0) FComponents.reserve(8);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::removeOwned(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
}

void TComponent::notifyFamily(TComponent* AComponent, TOperation Operation) {
  // The owner and every sibling learn of the insertion or removal.
  Notification(AComponent, Operation);
  // A sibling's notification may insert or remove components: the siblings are those of the
  // moment, each told while it is still owned. A small family is copied on the stack.
  constexpr std::size_t kOnStack = 16;
  const std::size_t n = FComponents.size();
  TComponent* onStack[kOnStack];
  std::vector<TComponent*> onHeap;
  TComponent** siblings = onStack;
  if (n > kOnStack) {
    onHeap = FComponents;
    siblings = onHeap.data();
  } else {
    std::copy(FComponents.begin(), FComponents.end(), onStack);
  }
  for (std::size_t i = 0; i < n; ++i) {
    TComponent* c = siblings[i];
    // The search compares pointers only, so a sibling that an earlier notification destroyed is
    // not touched. The component concerned is not told about itself.
    if (c != AComponent && std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end())
      c->Notification(AComponent, Operation);
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    // The newest goes first, so a component is destroyed before the siblings inserted ahead of it.
    TComponent* c = FComponents.back();
    // Taken off before it is deleted: its destructor then finds no owner and does not announce the
    // removal a second time, and the loop is sure to get shorter.
    removeOwned(c);
    notifyFamily(c, opRemove);
    delete c;
  }
}

void TComponent::Destroying() {
  // Stops a second pass through a subtree that is already marked, as when an owner has marked its
  // components and each one's own destructor calls this again.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

// Asks that each of the two be told when the other is destroyed. The link is entered on both
// sides, and asking twice adds nothing.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) { removeNotificationLink(AComponent); }

void TComponent::removeNotificationLink(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& back = AComponent->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

// Overrides must call this version: on a removal it drops the free-notification link on both
// sides, so that no pointer to the departing component stays in the list.
void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) removeNotificationLink(AComponent);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  for (TComponent* c : FComponents) c->SetDesigning(Value);
}

void TComponent::beginLoading() {
  FComponentState.Include(csLoading).Include(csReading);
  for (TComponent* c : FComponents) c->beginLoading();
}

void TComponent::endLoading() {
  FComponentState.Exclude(csReading);
  // The direct components leave the reading state before Loaded runs here, though they stay in the
  // loading state until their own turn.
  for (TComponent* c : FComponents) c->FComponentState.Exclude(csReading);
  // Loaded may add or remove components, so the walk uses a copy and skips those no longer owned.
  // An owner's Loaded therefore runs before those of its components.
  std::vector<TComponent*> list = FComponents;
  Loaded();
  for (TComponent* c : list)
    if (std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end()) c->endLoading();
}
