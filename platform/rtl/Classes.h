#pragma once
// The platform's lists, string lists and streams.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/rtl/SysUtils.h"

// ---------------------------------------------------------------------------------------
// Lists

namespace rtl {
// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void raiseListIndexError(int64_t index);
}  // namespace rtl

// A list of untyped pointers; indexes are 0-based and checked.
class TList {
 public:
  using TListSortCompare = int (*)(void* Item1, void* Item2);

  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  int Remove(void* Item);         // index it had, -1 when absent
  void* Extract(void* Item);      // removes without freeing; nil when absent
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  int IndexOf(const void* Item) const;
  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  void Clear();
  void Pack();  // drops nil items
  void Sort(TListSortCompare Compare);
  int Count() const { return static_cast<int>(FList.size()); }
  void SetCount(int NewCount);
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity);
  void* operator[](int Index) const { return Get(Index); }

 protected:
  void checkIndex(int Index) const {
    if (Index < 0 || Index >= Count()) rtl::raiseListIndexError(Index);
  }
  std::vector<void*> FList;
};

// A list of objects that owns them when OwnsObjects is true: an item is destroyed when it is
// deleted, removed, replaced, cleared or when the list is destroyed. Extract hands an item
// back undestroyed. A nil item is allowed and never destroyed.
template <class T = TObject>
class TObjectList {
 public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  virtual ~TObjectList() { Clear(); }
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;

  int Add(T* Item) {
    FList.push_back(Item);
    return Count() - 1;
  }
  int Add(std::unique_ptr<T> Item) { return Add(Item.release()); }
  void Insert(int Index, T* Item) {
    if (Index < 0 || Index > Count()) rtl::raiseListIndexError(Index);
    FList.insert(FList.begin() + Index, Item);
  }
  void Delete(int Index) {
    checkIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    release(item);
  }
  int Remove(T* Item) {
    int i = IndexOf(Item);
    if (i >= 0) Delete(i);
    return i;
  }
  T* Extract(T* Item) {
    int i = IndexOf(Item);
    if (i < 0) return nullptr;
    FList.erase(FList.begin() + i);
    return Item;
  }
  T* ExtractAt(int Index) {
    checkIndex(Index);
    T* item = FList[Index];
    FList.erase(FList.begin() + Index);
    return item;
  }
  void Exchange(int Index1, int Index2) {
    checkIndex(Index1);
    checkIndex(Index2);
    std::swap(FList[Index1], FList[Index2]);
  }
  void Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    checkIndex(CurIndex);
    checkIndex(NewIndex);
    T* item = FList[CurIndex];
    FList.erase(FList.begin() + CurIndex);
    FList.insert(FList.begin() + NewIndex, item);
  }
  int IndexOf(const T* Item) const {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == Item) return static_cast<int>(i);
    return -1;
  }
  T* Get(int Index) const {
    checkIndex(Index);
    return FList[Index];
  }
  // Stores Item in slot Index; the previous item is destroyed when owned, unless it is Item.
  void Put(int Index, T* Item) {
    checkIndex(Index);
    T* old = FList[Index];
    FList[Index] = Item;
    if (old != Item) release(old);
  }
  T* operator[](int Index) const { return Get(Index); }
  T* First() const { return Get(0); }
  T* Last() const { return Get(Count() - 1); }
  void Clear() {
    while (!FList.empty()) {
      T* item = FList.back();
      FList.pop_back();
      release(item);
    }
  }
  int Count() const { return static_cast<int>(FList.size()); }
  void SetCount(int NewCount) {
    if (NewCount < 0) rtl::raiseListIndexError(NewCount);
    while (Count() > NewCount) Delete(Count() - 1);
    FList.resize(NewCount, nullptr);
  }
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int NewCapacity) {
    if (NewCapacity < Count()) rtl::raiseListIndexError(NewCapacity);
    FList.reserve(NewCapacity);
  }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  template <class Less>
  void Sort(Less less) {
    std::stable_sort(FList.begin(), FList.end(), less);
  }

  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 protected:
  void checkIndex(int Index) const {
    if (Index < 0 || Index >= Count()) rtl::raiseListIndexError(Index);
  }
  void release(T* item) {
    if (FOwnsObjects) delete item;
  }

  std::vector<T*> FList;
  bool FOwnsObjects;
};

// ---------------------------------------------------------------------------------------
// String lists

enum TDuplicates { dupIgnore, dupAccept, dupError };

// A list of texts, each with an associated object pointer (not owned unless OwnsObjects).
// When Sorted, Add places a text in order and Duplicates decides what happens to a text
// already present; comparisons ignore case unless CaseSensitive.
class TStringList : public TObject {
 public:
  using TStringListSortCompare = std::function<int(TStringList& List, int Index1, int Index2)>;

  TStringList() = default;
  ~TStringList() override;
  TStringList(const TStringList& other);
  TStringList& operator=(const TStringList& other);

  int Add(const String& S);
  int AddObject(const String& S, TObject* AObject);
  void AddStrings(const TStringList& Strings);
  void Append(const String& S) { Add(S); }
  void Assign(const TStringList& Source);
  void Insert(int Index, const String& S);
  void InsertObject(int Index, const String& S, TObject* AObject);
  void Delete(int Index);
  void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  int IndexOf(std::u16string_view S) const;
  int IndexOfName(std::u16string_view Name) const;
  int IndexOfObject(const TObject* AObject) const;
  // Binary search of a sorted list: true on a hit; Index is the hit or the insert place.
  bool Find(std::u16string_view S, int& Index) const;
  void Sort();
  void CustomSort(const TStringListSortCompare& Compare);

  int Count() const { return static_cast<int>(FItems.size()); }
  const String& Get(int Index) const;
  void Put(int Index, const String& S);
  const String& operator[](int Index) const { return Get(Index); }
  TObject* GetObject(int Index) const;
  void PutObject(int Index, TObject* AObject);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  // Lines joined by CR LF, each line followed by one; setting splits at CR LF, LF or CR.
  String Text() const;
  void SetText(std::u16string_view Value);
  // Items separated by Delimiter; an item holding a blank, the delimiter, the quote
  // character or a control character is quoted with QuoteChar (inner quotes doubled).
  String DelimitedText() const;
  void SetDelimitedText(std::u16string_view Value);
  // DelimitedText with "," and '"'; when reading, blanks separate items too.
  String CommaText() const;
  void SetCommaText(std::u16string_view Value);
  char16_t Delimiter() const { return FDelimiter; }
  void SetDelimiter(char16_t Value) { FDelimiter = Value; }
  char16_t QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char16_t Value) { FQuoteChar = Value; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool Value) { FStrictDelimiter = Value; }
  char16_t NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char16_t Value) { FNameValueSeparator = Value; }

  // "Name=Value" items.
  String Names(int Index) const;
  String ValueFromIndex(int Index) const;
  String Values(std::u16string_view Name) const;
  // Sets the value of Name; an empty value deletes the item.
  void SetValue(std::u16string_view Name, std::u16string_view Value);

  // Lines of a UTF-8 file (a leading byte-order mark is skipped); raise EFOpenError or
  // EFCreateError when the file cannot be used.
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  int CompareStrings(std::u16string_view S1, std::u16string_view S2) const;

 private:
  struct Item {
    String FString;
    TObject* FObject = nullptr;
  };
  void checkIndex(int Index) const;
  void insertItem(int Index, const String& S, TObject* AObject);
  void releaseObject(TObject* o) {
    if (FOwnsObjects) delete o;
  }

  std::vector<Item> FItems;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  bool FOwnsObjects = false;
  bool FStrictDelimiter = false;
  char16_t FDelimiter = u',';
  char16_t FQuoteChar = u'"';
  char16_t FNameValueSeparator = u'=';
};

// ---------------------------------------------------------------------------------------
// Streams

enum TSeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
constexpr TSeekOrigin soBeginning = soFromBeginning;
constexpr TSeekOrigin soCurrent = soFromCurrent;
constexpr TSeekOrigin soEnd = soFromEnd;

// The abstract stream: Read and Write move up to Count bytes and answer how many they
// moved; ReadBuffer and WriteBuffer insist on all of them.
class TStream : public TObject {
 public:
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }
  int64_t Size() { return GetSize(); }
  // Raises EReadError "Stream read error" when fewer than Count bytes can be read.
  void ReadBuffer(void* Buffer, int64_t Count);
  // Raises EWriteError "Stream write error" when fewer than Count bytes can be written.
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source from its start.
  // Answers the number of bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream in a growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;

  void* Memory() { return FMemory; }
  const void* Memory() const { return FMemory; }
  void Clear();
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);

 private:
  void setCapacity(int64_t NewCapacity);

  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
};

// File open modes: one access mode combined with one share mode, or fmCreate.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A stream on an operating-system file. fmCreate creates (or empties) the file for reading
// and writing; otherwise the file is opened with the access of the mode's low bits. The
// share bits are accepted; exclusive sharing between programs is the business of the
// operating-system layer's locks. Failures raise EFCreateError "Cannot create file "%s". %s"
// or EFOpenError "Cannot open file "%s". %s" with the full path and the system's text.
class TFileStream : public TStream {
 public:
  TFileStream(const String& FileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  const String& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  String FFileName;
  int FHandle = -1;
};

// ---------------------------------------------------------------------------------------
// Components
//
// The component model that forms, controls and datasets stand on: persistent objects that can
// copy each other (TPersistent), and components (TComponent) with an owner that destroys
// them, a name unique among the owner's components, notification of removal, and a
// loading state during which property changes are only stored.
//
// Ownership: a component created with an owner belongs to that owner, which destroys it
// in its own destructor; such a component must be created with new. A component without
// an owner belongs to whoever created it (a std::unique_ptr or a local object).
// Destroying a component early is always allowed: it leaves its owner's list and tells
// every component that asked for free notification.

namespace rtl {

// A set of enumeration values (the enumerators must lie below 64).
template <typename E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> items) {
    for (E e : items) FBits |= bit(e);
  }
  constexpr bool Contains(E e) const { return (FBits & bit(e)) != 0; }
  constexpr Set& Include(E e) {
    FBits |= bit(e);
    return *this;
  }
  constexpr Set& Exclude(E e) {
    FBits &= ~bit(e);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Set operator+(const Set& o) const { return FromBits(FBits | o.FBits); }
  constexpr Set operator-(const Set& o) const { return FromBits(FBits & ~o.FBits); }
  constexpr Set operator*(const Set& o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const Set& o) const { return FBits == o.FBits; }
  constexpr std::uint64_t Bits() const { return FBits; }
  static constexpr Set FromBits(std::uint64_t bits) {
    Set s;
    s.FBits = bits;
    return s;
  }

 private:
  static constexpr std::uint64_t bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  std::uint64_t FBits = 0;
};

}  // namespace rtl

using TNotifyEvent = std::function<void(TObject* Sender)>;

// How a text sits in its space (field display, labels, grid columns).
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// An object whose properties can be copied from another object with Assign.
class TPersistent : public TObject {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  // The class's name, as messages show it ("TDataSource").
  virtual String ClassName() const { return u"TPersistent"; }
  // Copies Source into this object; a source this class does not know is offered
  // AssignTo, which raises EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
  // The owner of this object in the sense of the property editors (a collection's owner).
  virtual TPersistent* GetOwner() { return nullptr; }
};

// A component name that is not an identifier, or that another component of the same
// owner already has.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = rtl::Set<TComponentStateItem>;

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  // A component that gets its name at creation (forms name their controls so).
  TComponent(TComponent* AOwner, const String& AName) : TComponent(AOwner) { SetName(AName); }
  ~TComponent() override;
  String ClassName() const override { return u"TComponent"; }

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  // Renames the component: the name must be empty or an identifier (letters, digits, "_",
  // not starting with a digit) and unique (without regard to case) among the owner's
  // components.
  virtual void SetName(const String& NewName);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;
  int ComponentIndex() const;
  // The owned component of that name (without regard to case), or nullptr.
  TComponent* FindComponent(const String& AName) const;
  // Takes over (or gives up) ownership of AComponent.
  void InsertComponent(TComponent* AComponent);
  // Takes over a component held by a std::unique_ptr (created with this owner or not).
  TComponent* InsertComponent(std::unique_ptr<TComponent> AComponent) {
    TComponent* c = AComponent.get();
    InsertComponent(c);
    return AComponent.release();
  }
  // Creates a component that this one owns (timers, menus, dialogs, data sources).
  template <class T, class... Args>
  T* Create(const String& AName, Args&&... args) {
    auto c = std::make_unique<T>(this, AName, std::forward<Args>(args)...);
    T* raw = c.get();
    InsertComponent(std::move(c));
    return raw;
  }
  void RemoveComponent(TComponent* AComponent);
  // Destroys every owned component.
  void DestroyComponents();

  const TComponentState& ComponentState() const { return FComponentState; }
  // Marks the component and its owned components as being destroyed.
  void Destroying();

  // Asks to be told (Notification with opRemove) when AComponent is destroyed, even
  // when it belongs to another owner.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Loading: between beginLoading and endLoading the component and its owned components
  // are in the loading and reading states, in which properties that would act (open a
  // dataset, connect a database) are only stored; endLoading calls Loaded on each, which
  // then acts on the stored values.
  void beginLoading();
  void endLoading();

  std::intptr_t Tag = 0;

 protected:
  // AComponent was inserted into or is being removed from this component's owner
  // family, or a component this one asked free notification of is being destroyed.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once loading ends; the default leaves the loading state.
  virtual void Loaded();
  void SetDesigning(bool Value);
  TComponentState FComponentState;

 private:
  void insertOwned(TComponent* AComponent);
  void removeOwned(TComponent* AComponent);
  void notifyFamily(TComponent* AComponent, TOperation Operation);
  void removeNotificationLink(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;     // owned, destroyed by this component
  std::vector<TComponent*> FFreeNotifies;   // told when this component is destroyed
};
