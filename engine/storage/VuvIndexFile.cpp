#include "engine/storage/VuvIndexFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>

#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvBulkSource.h"
#include "engine/storage/VuvCollation.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/ZazMemory.h"

namespace storage {

IndexInfoPtr newIndexInfo(std::int32_t Size) {
  const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(Size, 4));
  void* p = ::operator new(n);
  std::memset(p, 0, n);
  return IndexInfoPtr(static_cast<TVuvLongIndexInfo*>(p));
}

}  // namespace storage

namespace {

constexpr std::int32_t kOldDefinitionSize = 59;  // vector form, spare byte, count, item size
constexpr std::int32_t kMaxItemSize = kMaxKeySize + 4;
// A B+-tree page addresses its items with 16-bit offsets; the smallest page still holds the
// index file's header and definition section.
constexpr std::int32_t kMinBPlusPageSize = 256;
constexpr std::int32_t kMaxBPlusPageSize = 65536;

// Thrown inside an operation when a tree or page 0 is found inconsistent; the operation
// reports its own error number for it.
class EIndexFileFault : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void fault(const String& Text) { throw EIndexFileFault(Text); }

// The classic B-tree behind Tree, or none. A tree of exactly that class (every ordinary index)
// or of exactly the B+-tree's (which is no B-tree) is recognised by the address of its type
// object, one pointer comparison each, without comparing type names; a type object met at
// another address goes through the type comparison, any other class (derived from either)
// through the general cast. Asked after every search and change of the index.
TVuvBTree* classicTree(TVuvTreeBase* Tree) {
  if (Tree == nullptr) return nullptr;
  const std::type_info& type = typeid(*Tree);
  if (&type == &typeid(TVuvBPlusTree)) return nullptr;
  if (&type == &typeid(TVuvBTree)) return static_cast<TVuvBTree*>(Tree);
  if (type == typeid(TVuvBTree)) return static_cast<TVuvBTree*>(Tree);
  if (type == typeid(TVuvBPlusTree)) return nullptr;
  return dynamic_cast<TVuvBTree*>(Tree);
}

}  // namespace

TVuvIndexFile::TVuvIndexFile(TVuvServices* Services, std::uint16_t AVersion,
                             std::unique_ptr<TVuvClientStorage> Storage)
    : FServices(Services), FVersion(AVersion), FStorage(std::move(Storage)) {}

TVuvIndexFile::~TVuvIndexFile() {
  try {
    closeParts();
  } catch (...) {
    // Nothing may escape a destructor; the storage closes with its own destructor.
  }
}

std::unique_ptr<TVuvIndexFile> TVuvIndexFile::CreateCopy(const TVuvIndexFile& IndexFile,
                                                         std::unique_ptr<TVuvClientStorage> Storage) {
  auto c = std::make_unique<TVuvIndexFile>(IndexFile.FServices, IndexFile.FVersion, std::move(Storage));
  c->FKind = IndexFile.FKind;
  if (IndexFile.FIndexDef) c->FIndexDef = IndexFile.FIndexDef->CloneSortDef();
  c->FName = IndexFile.FName;
  c->FFileName = IndexFile.FFileName;
  c->FReadOnly = IndexFile.FReadOnly;
  c->FExclusive = IndexFile.FExclusive;
  c->FOnError = IndexFile.FOnError;
  c->FCompareFunction = IndexFile.FCompareFunction;
  c->FIsPrimary = IndexFile.FIsPrimary;
  c->FVarSize = IndexFile.FVarSize;
  if (IndexFile.BTree) {
    // A tree of the same kind and layout on the copy's storage, comparing through the copy
    // (a tree's own clone would keep comparing through the original object).
    const auto offset = static_cast<std::int16_t>(IndexFile.BTree->Offset());
    if (IndexFile.FVarSize) {
      c->BTree = c->newBPlusTree(IndexFile.BTree->Version(), static_cast<std::uint16_t>(offset));
    } else {
      auto t = std::make_unique<TVuvBTree>(c->FStorage.get(), IndexFile.BTree->Version(), offset, c->treeCompare());
      t->SetItemSize(static_cast<std::uint16_t>(c->IndSize()));
      c->BTree = std::move(t);
    }
  }
  return c;
}

std::int16_t TVuvIndexFile::report(std::int16_t Code, const String& Argument) {
  if (FOnError) FOnError(Code, FormatArgs{FormatArg(Argument)});
  return static_cast<std::int16_t>(-Code);
}

TVglFun TVuvIndexFile::treeCompare() {
  // The trees hand back the compare parameter they were given; the index file always passes
  // its current definition, so that a definition set later never leaves a tree with a freed one.
  return [this](const void* X, const void* Y, const void*, const void* Options, bool& Equal) {
    return FCompareFunction(X, Y, FIndexDef.get(), Options, Equal);
  };
}

void TVuvIndexFile::SetKeyOrder(std::unique_ptr<TVuvKeyOrder> Order) {
  FKeyOrder = std::move(Order);
  useKeyOrder();
}

void TVuvIndexFile::useKeyOrder() {
  if (BTree) BTree->SetKeyOrder(FKeyOrder.get());
}

void TVuvIndexFile::dropKeyOrder() {
  if (BTree) BTree->SetKeyOrder(nullptr);
  FKeyOrder.reset();
}

std::unique_ptr<TVuvBPlusTree> TVuvIndexFile::newBPlusTree(std::uint16_t AVersion, std::uint16_t Offset) {
  auto t = std::make_unique<TVuvBPlusTree>(FStorage.get(), AVersion, Offset, treeCompare());
  // Every item holds the record reference; the owner's measure tells how much of the key its
  // compare reads.
  t->SetItemSizeFunction([this](const std::uint8_t* Item, std::int32_t Size) -> std::int32_t {
    if (Size < 4) return 4;
    return FItemSizeFunction ? FItemSizeFunction(Item, Size) : 4;
  });
  // Steps are handed the caller's item buffers of IndSize bytes, as large as the answer's.
  t->SetStepItemsWhole(true);
  return t;
}

void TVuvIndexFile::checkTree() {
  // The B-tree keeps the outcome of its last step instead of raising; an error left there
  // means that the operation did not complete.
  if (auto* b = classicTree(BTree.get()); b && b->TreeError() != 0)
    fault(u"B-tree error " + IntToStr(b->TreeError()));
}

bool TVuvIndexFile::lastInsertStored() {
  // The B-tree leaves its pages unchanged for an item equal to a stored one; the B+-tree keeps
  // every item it is given.
  auto* b = classicTree(BTree.get());
  return !b || b->InsertStored();
}

TVuvTreeBase& TVuvIndexFile::tree() {
  // A copy's tree exists before its file is opened, but has no pages to work on yet.
  if (!IsOpen || !BTree) fault(u"Index file not open");
  return *BTree;
}

std::int16_t TVuvIndexFile::SetIndexDefinition(std::unique_ptr<TVuvSortDef> IndexDef) {
  const int limit = FVersion < 4 ? kSortVectorLevels : kMaxSortLevels;
  if (IndexDef && IndexDef->LevelCount > limit) return -engine::errTooManyHierarchyLevels;
  dropKeyOrder();
  FIndexDef = std::move(IndexDef);
  return 0;
}

std::int32_t TVuvIndexFile::definitionOffset() const {
  if (FVarSize) return 28;
  return Version4Plus() ? 30 : 14;
}

void TVuvIndexFile::setItemCount(std::int32_t Value) { FPageSite->WriteInt32(FItemCountOffset, Value); }

void TVuvIndexFile::countItem(bool Added) {
  // The stored count stays within 0 to 2,147,483,647 whatever a damaged file held.
  const std::int32_t n = ItemCount();
  if (Added && n >= 0 && n < INT32_MAX) setItemCount(n + 1);
  if (!Added && n > 0) setItemCount(n - 1);
}

std::int32_t TVuvIndexFile::ItemCount() {
  if (!FPageSite) return 0;
  return FPageSite->ReadInt32(FItemCountOffset);
}

void TVuvIndexFile::writeDefinition() {
  const TVuvSortDef& d = *FIndexDef;
  const std::int32_t at = definitionOffset();
  std::vector<std::uint8_t> buf;
  // The last bytes of page 0 hold the old B-tree's first free page.
  std::int32_t limit = FStorage->PageSize();
  if (!Version4Plus()) {
    buf.assign(kOldDefinitionSize, 0);
    std::uint8_t vector[kSortVectorSize];
    d.GetVectorData(vector);
    std::memcpy(buf.data(), vector, kSortVectorSize);
    ZazMemory::WriteInt32(buf.data(), 55, d.Size());
    limit -= 2;
  } else {
    buf.assign(9, 0);
    buf[5] = d.IsCalculated ? 1 : 0;
    buf[6] = d.IsUnique ? 1 : 0;
    ZazMemory::WriteInt16(buf.data(), 7, d.LevelCount);
    if (d.IsCalculated) {
      String src = d.Source();
      if (FVersion >= 5 && d.Calculation() && d.Calculation()->Kind() == tesRezivUZ) src = u"@" + src;
      if (src.size() > 32767) fault(u"Calculation too long");
      buf.resize(14 + 2 * src.size());
      buf[9] = d.Items[0].ColumnType;
      ZazMemory::WriteInt16(buf.data(), 10, d.Items[0].Size);
      ZazMemory::WriteInt16(buf.data(), 12, static_cast<std::int16_t>(src.size()));
      for (std::size_t i = 0; i < src.size(); ++i)
        ZazMemory::WriteInt16(buf.data(), static_cast<std::int32_t>(14 + 2 * i), static_cast<std::int16_t>(src[i]));
    } else {
      if (d.LevelCount < 0 || d.LevelCount > kMaxSortLevels) fault(u"Bad level count");
      buf.resize(9 + 5 * static_cast<std::size_t>(d.LevelCount));
      for (int i = 0; i < d.LevelCount; ++i) {
        std::uint16_t col = static_cast<std::uint16_t>(d.Items[i].ColumnNo) & 0x7FFF;
        if (d.Items[i].Descending) col |= 0x8000;
        ZazMemory::WriteInt16(buf.data(), 9 + 5 * i, static_cast<std::int16_t>(col));
        ZazMemory::WriteInt16(buf.data(), 11 + 5 * i, d.Items[i].Size);
        buf[static_cast<std::size_t>(13 + 5 * i)] = d.Items[i].ColumnType;
      }
    }
    const std::size_t n = buf.size();
    buf.resize(n + 2);
    ZazMemory::WriteInt16(buf.data(), static_cast<std::int32_t>(n), static_cast<std::int16_t>(d.Size()));
  }
  // A definition that does not fit behind the tree header would overrun page 0.
  if (at + static_cast<std::int32_t>(buf.size()) > limit) fault(u"Index definition does not fit into page 0");
  FPageSite->CopyFrom(buf.data(), 0, at, static_cast<std::int32_t>(buf.size()));
}

std::unique_ptr<TVuvSortDef> TVuvIndexFile::readDefinition(bool VarSize) {
  const std::int32_t at = definitionOffset();
  std::int32_t end = FStorage->PageSize();
  if (!Version4Plus()) end -= 2;
  if (end - at < 9) fault(u"Page 0 too small");
  // Every byte of the buffer is copied from the page: it is not cleared first.
  const std::int32_t avail = end - at;
  const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(avail));
  std::uint8_t* const buf = bytes.get();
  FPageSite->CopyTo(at, buf, 0, avail);
  auto need = [&](std::int32_t n) {
    if (n > avail) fault(u"Index definition runs past page 0");
  };
  auto d = std::make_unique<TVuvSortDef>(FName);
  std::int32_t itemSize;
  if (!Version4Plus()) {
    need(kOldDefinitionSize);
    std::uint8_t vector[kSortVectorSize];
    std::memcpy(vector, buf, kSortVectorSize);
    TVuvServices* services = FServices;
    d->SetVectorData(
        vector,
        [services](const String& Source, std::int16_t Level) -> std::unique_ptr<TVuvCalculation> {
          return services ? services->CreateCalculation(Source, Level) : nullptr;
        },
        static_cast<std::int16_t>(FVersion));
    itemSize = ZazMemory::ReadInt32(buf, 55) & 0xFFFF;
  } else {
    d->IsCalculated = buf[5] != 0;
    d->IsUnique = buf[6] != 0;
    const std::int16_t levels = ZazMemory::ReadInt16(buf, 7);
    if (levels < 0 || levels > kMaxSortLevels) fault(u"Bad level count");
    d->LevelCount = levels;
    std::int32_t pos;
    if (d->IsCalculated) {
      need(14);
      d->Items[0] = TVuvSortLevel{buf[9], 0, ZazMemory::ReadInt16(buf, 10), false};
      const std::int32_t n = static_cast<std::uint16_t>(ZazMemory::ReadInt16(buf, 12));
      need(14 + 2 * n + 2);
      String src(static_cast<std::size_t>(n), u' ');
      for (std::int32_t i = 0; i < n; ++i)
        src[static_cast<std::size_t>(i)] = static_cast<char16_t>(ZazMemory::ReadInt16(buf, 14 + 2 * i));
      if (FServices) d->SetCalculation(FServices->CreateCalculation(src, static_cast<std::int16_t>(FVersion)));
      d->FSource = d->Calculation() ? d->Calculation()->Source() : src;
      pos = 14 + 2 * n;
    } else {
      need(9 + 5 * levels + 2);
      for (int i = 0; i < levels; ++i) {
        const auto col = static_cast<std::uint16_t>(ZazMemory::ReadInt16(buf, 9 + 5 * i));
        d->Items[i] = TVuvSortLevel{buf[static_cast<std::size_t>(13 + 5 * i)], static_cast<std::int16_t>(col & 0x7FFF),
                                    ZazMemory::ReadInt16(buf, 11 + 5 * i), (col & 0x8000) != 0};
      }
      pos = 9 + 5 * levels;
    }
    itemSize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(buf, pos));
  }
  if (itemSize < 5 || itemSize > kMaxItemSize) fault(u"Bad item size");
  d->SetSize(itemSize);
  d->IsVarSize = VarSize;
  return d;
}

void TVuvIndexFile::closeParts() {
  FWorkInfos.clear();
  FWorkInfoSize = 0;
  FScratch.clear();
  if (BTree) {
    BTree->Close();
    BTree.reset();
  }
  FPageSite.reset();
  FEncryption = nullptr;
  IsOpen = false;
  if (FStorage) FStorage->Close();
}

void TVuvIndexFile::setOffsets() {
  const std::int32_t at = definitionOffset();
  FItemCountOffset = Version4Plus() ? at : at + 51;
  FIsUniqueOffset = Version4Plus() ? at + 6 : at + 50;
}

void TVuvIndexFile::setOpen() {
  FEncryption = FStorage->PageManager()->Storage(FStorage->StorageHdl())->FEncryption.get();
  IsOpen = true;
  IsLost = false;
}

void TVuvIndexFile::closeAfterFailure() {
  try {
    closeParts();
  } catch (...) {
    // The operation failed already and reports that; a failing close adds nothing.
  }
}

std::int16_t TVuvIndexFile::NewStorage(std::uint16_t AVersion, std::int32_t PageSize) {
  try {
    closeParts();
    FVersion = AVersion;
    if (!FIndexDef) fault(u"No index definition");
    FVarSize = FVersion > 5 && FIndexDef->IsVarSize;
    if (FVarSize) {
      // The page size asked for follows the B-tree's rule, which grows pages for large items
      // beyond what a B+-tree page can address.
      if (PageSize < kMinBPlusPageSize) fault(u"Page size too small");
      PageSize = std::min(PageSize, kMaxBPlusPageSize);
    }
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(PageSize);
    FStorage->NewStorage();
    FPageSite = FStorage->CreatePageSite();
    FPageSite->InitPage(0);
    if (FVarSize) {
      FPageSite->WriteInt32(0, static_cast<std::int32_t>(BPlusTreeMagic));
      FPageSite->WriteInt16(4, static_cast<std::int16_t>(FVersion));
      BTree = newBPlusTree(FVersion, 6);
    } else {
      const bool magic = FVersion > 3;
      if (magic) {
        FPageSite->WriteInt32(0, static_cast<std::int32_t>(BTreeMagic));
        FPageSite->WriteInt16(4, static_cast<std::int16_t>(FVersion));
      }
      auto t = std::make_unique<TVuvBTree>(FStorage.get(), FVersion, magic ? 6 : 0, treeCompare());
      t->SetItemSize(static_cast<std::uint16_t>(IndSize()));
      BTree = std::move(t);
    }
    useKeyOrder();
    BTree->New(PageSize, FIndexDef.get());
    checkTree();
    setOffsets();
    writeDefinition();
    setItemCount(0);
    setOpen();
    return 0;
  } catch (...) {
    closeAfterFailure();
    return report(engine::errIndexInsert, FName);
  }
}

std::int16_t TVuvIndexFile::Open() {
  if (IsOpen) Close(false);
  // The definition read below replaces the one an order was bound for.
  dropKeyOrder();
  const std::uint16_t oldVersion = FVersion;
  const bool oldVarSize = FVarSize;
  try {
    FStorage->SetName(FFileName);
    FStorage->SetPageSize(4096);
    try {
      FStorage->Open(FReadOnly, FExclusive);
    } catch (const EVuvPMStorageNotFound&) {
      IsLost = true;
      return report(engine::errFileNotFoundOrAccessDenied, FFileName);
    }
    FPageSite = FStorage->ReadPage(0);
    const auto magic = static_cast<std::uint32_t>(FPageSite->ReadInt32(0));
    if (magic == BPlusTreeMagic) {
      FVersion = static_cast<std::uint16_t>(FPageSite->ReadInt16(4));
      if (FVersion != 6) fault(u"Bad version");
      FVarSize = true;
      // The B+-tree works at the page size the storage has; take it from its header first.
      const std::int32_t pageSize = FPageSite->ReadInt32(6 + 14);
      if (pageSize < kMinBPlusPageSize || pageSize > kMaxBPlusPageSize) fault(u"Bad page size");
      FStorage->SetPageSize(pageSize);
      FPageSite->LoadPage(0);
      BTree = newBPlusTree(FVersion, 6);
    } else if (magic == BTreeMagic) {
      FVersion = static_cast<std::uint16_t>(FPageSite->ReadInt16(4));
      if (FVersion < 4 || FVersion > 6) fault(u"Bad version");
      FVarSize = false;
      BTree = std::make_unique<TVuvBTree>(FStorage.get(), FVersion, 6, treeCompare());
    } else {
      FVersion = 1;
      FVarSize = false;
      BTree = std::make_unique<TVuvBTree>(FStorage.get(), FVersion, 0, treeCompare());
    }
    BTree->Open(FIndexDef.get());
    checkTree();
    if (FVarSize && !static_cast<TVuvBPlusTree&>(*BTree).IsHeaderSound()) fault(u"Bad B+-tree header");
    if (FStorage->PageSize() != BTree->PageSize()) FStorage->SetPageSize(BTree->PageSize());
    FPageSite->LoadPage(0);
    auto def = readDefinition(FVarSize);
    if (!FVarSize) {
      // The B-tree copies whole keys into item buffers: its key must be exactly one item.
      const std::int32_t keySize =
          static_cast<std::uint16_t>(FPageSite->ReadInt16(BTree->Offset() + (Version4Plus() ? 4 : 2)));
      if (keySize != def->Size()) fault(u"Key size differs from the item size");
    }
    setOffsets();
    FIndexDef = std::move(def);
    setOpen();
    return 0;
  } catch (...) {
    closeAfterFailure();
    FVersion = oldVersion;
    FVarSize = oldVarSize;
    IsLost = true;
    return report(engine::errInconsistentIndexDefinition, FFileName);
  }
}

std::int16_t TVuvIndexFile::Close(bool /*Update*/) {
  std::int16_t result = 0;
  try {
    dropKeyOrder();
    FIndexDef.reset();
    closeParts();
  } catch (...) {
    result = report(engine::errCloseFile, FName);
  }
  BTree.reset();
  FPageSite.reset();
  IsOpen = false;
  return result;
}

std::uint8_t* TVuvIndexFile::scratch() {
  // Room for the largest item a B+-tree page holds, whatever the item size: a search copies the
  // whole stored item, and only IndSize bytes of it go on to the caller.
  const auto size = static_cast<std::size_t>(std::max<std::int32_t>(IndSize(), 4));
  std::size_t room = size;
  if (FVarSize && BTree)
    room = std::max(room, static_cast<std::size_t>(static_cast<TVuvBPlusTree&>(*BTree).MaxItemSize()));
  if (FScratch.size() < room) FScratch.resize(room);
  std::fill_n(FScratch.begin(), size, 0);
  return FScratch.data();
}

// A tree search that answers into a work item; Key becomes that item when the search found one.
// Examine: the step sets the B-tree's error field, which is then looked at.
template <typename Step>
std::int16_t TVuvIndexFile::searchInto(PVuvLongIndexInfo Key, bool Examine, Step TreeStep) {
  try {
    TVuvTreeBase& t = tree();
    std::uint8_t* found = scratch();
    const std::int16_t r = TreeStep(t, found);
    if (Examine) checkTree();
    // An item of the fixed-size tree whose stored lengths claim more than it holds is damaged
    // (the variable-size tree refuses its page when loading it).
    if (r == 0 && !FVarSize && FItemSizeFunction && FItemSizeFunction(found, IndSize()) > IndSize())
      fault(u"Damaged item");
    if (r == 0) std::memcpy(Key, found, static_cast<std::size_t>(IndSize()));
    return r;
  } catch (...) {
    return report(engine::errReadIndex, FName);
  }
}

std::int16_t TVuvIndexFile::Erster_Index(PVuvLongIndexInfo Key) {
  return searchInto(Key, false, [this](TVuvTreeBase& T, void* Found) { return T.FindFirst(Found, IndSize()); });
}

std::int16_t TVuvIndexFile::Letzter_Index(PVuvLongIndexInfo Key) {
  return searchInto(Key, false, [this](TVuvTreeBase& T, void* Found) { return T.FindLast(Found, IndSize()); });
}

std::int16_t TVuvIndexFile::Naechster_Index(PVuvLongIndexInfo Key) {
  return searchInto(Key, true, [this, Key](TVuvTreeBase& T, void* Found) { return T.FindNext(Key, Found, IndSize()); });
}

std::int32_t TVuvIndexFile::NextItemRun(const TVuvLongIndexInfo* Key, std::uint8_t* Dest, std::int32_t MaxCount) {
  try {
    const std::int32_t size = IndSize();
    const std::int32_t n = tree().FindNextRun(Key, Dest, size, MaxCount);
    checkTree();
    // The variable-size tree checks every item of a page with the measure when it loads the
    // page, as it does for a single step.
    if (FVarSize) return n;
    // Each item is checked as a single step checks the item it answers. Where the measure does
    // not read the item (asked with none, it answers what every item measures, else -1), the
    // run is checked once: each item would measure the same.
    if (FItemSizeFunction && n > 0) {
      const std::int32_t every = FItemSizeFunction(nullptr, size);
      if (every >= 0) {
        if (every > size) fault(u"Damaged item");
      } else {
        for (std::int32_t i = 0; i < n; ++i)
          if (FItemSizeFunction(Dest + static_cast<std::size_t>(i) * static_cast<std::size_t>(size), size) > size)
            fault(u"Damaged item");
      }
    }
    return n;
  } catch (...) {
    return report(engine::errReadIndex, FName);
  }
}

std::int16_t TVuvIndexFile::Vorheriger_Index(PVuvLongIndexInfo Key) {
  return searchInto(Key, true, [this, Key](TVuvTreeBase& T, void* Found) { return T.FindPrev(Key, Found, IndSize()); });
}

std::int16_t TVuvIndexFile::Suche_Index(PVuvLongIndexInfo Key) {
  return searchInto(Key, true, [this, Key](TVuvTreeBase& T, void* Found) { return T.Find(Key, Found, IndSize()); });
}

std::int16_t TVuvIndexFile::Add_Index(const TVuvLongIndexInfo* Item, std::int32_t ItemSize) {
  try {
    TVuvTreeBase& t = tree();
    // Every item must fit the buffers of item size that searches copy stored items into.
    if (FVarSize && (ItemSize < 1 || ItemSize > IndSize())) fault(u"Bad item size");
    t.Insert(Item, ItemSize);
    checkTree();
    // Only an item the tree took is counted.
    if (lastInsertStored()) countItem(true);
    return 0;
  } catch (...) {
    return report(engine::errWriteIndex, FName);
  }
}

std::int16_t TVuvIndexFile::Loesche_Index(PVuvLongIndexInfo Key) {
  try {
    const bool deleted = tree().Delete(Key);
    checkTree();
    // Only an item that was there is counted off.
    if (deleted) countItem(false);
    return 0;
  } catch (...) {
    return report(engine::errWriteIndex, FName);
  }
}

std::int16_t TVuvIndexFile::ReplaceItem(const TVuvLongIndexInfo* Item, const TVuvLongIndexInfo* NewItem,
                                        std::int32_t ItemSize) {
  try {
    TVuvTreeBase& t = tree();
    if (FVarSize && (ItemSize < 1 || ItemSize > IndSize())) fault(u"Bad item size");
    const bool replaced = t.Replace(Item, NewItem, ItemSize);
    checkTree();
    return replaced ? 0 : 1;
  } catch (...) {
    return report(engine::errWriteIndex, FName);
  }
}

std::int16_t TVuvIndexFile::Clear_Index() {
  try {
    tree().Clear();
    setItemCount(0);
    return 0;
  } catch (...) {
    return report(engine::errWriteIndex, FName);
  }
}

std::int16_t TVuvIndexFile::BulkInsert(void* Param, std::int32_t Count,
                                       const storage::GetIndexItemFunc& GetIndexItemFunc,
                                       const TVuvProgressFunc& ProgressFunc) {
  auto record = [this](std::int16_t Code, const String& Text) -> std::int16_t {
    return FServices ? FServices->SetLastError(Code, Text) : static_cast<std::int16_t>(-Code);
  };
  storage::IndexInfoPtr item = storage::newIndexInfo(IndSize());
  try {
    TVuvTreeBase& t = tree();
    if (ProgressFunc) ProgressFunc(0, Count);
    std::int32_t done = 0;
    std::int32_t size = IndSize();
    bool ordered = false;
    // Hands the tree the caller's items, checking their size and reporting progress.
    const auto next = [&](const void*& Item, std::int32_t& Size) {
      size = IndSize();
      // Ordered vouches that the item follows the one before it strictly in the index's order
      // (the tree then takes it without a comparison); a source that does not tell vouches for
      // nothing.
      ordered = false;
      if (!GetIndexItemFunc(Param, item.get(), size, ordered)) return false;
      if (FVarSize && (size < 1 || size > IndSize())) throw EVuvEngine(engine::errIndexDataTooLarge, IntToStr(size));
      ++done;
      if (done % 1000 == 0 && ProgressFunc) ProgressFunc(done, Count);
      Item = item.get();
      Size = size;
      return true;
    };
    const TVuvOrderedBulkSource source{next, &ordered};
    if (dynamic_cast<TVuvBPlusTree*>(&t)) {
      // The B+-tree writes items that arrive in order page by page; it keeps every item.
      const std::int32_t before = t.ItemCount();
      const auto countAdded = [&] {
        const std::int32_t n = ItemCount(), added = t.ItemCount() - before;
        // The stored count stays within 0 to 2,147,483,647 whatever a damaged file held.
        if (added > 0 && n >= 0) setItemCount(added > INT32_MAX - n ? INT32_MAX : n + added);
      };
      try {
        t.BulkInsert(source);
      } catch (...) {
        countAdded();
        throw;
      }
      countAdded();
    } else {
      // The B-tree fills its pages one after the other while the items come in order; it
      // drops an item equal to a stored one.
      auto& b = dynamic_cast<TVuvBTree&>(t);
      const auto countAdded = [&] {
        const std::int32_t n = ItemCount(), added = b.BulkStored();
        if (added > 0 && n >= 0) setItemCount(added > INT32_MAX - n ? INT32_MAX : n + added);
      };
      try {
        b.BulkInsert(source);
      } catch (...) {
        countAdded();
        throw;
      }
      countAdded();
      checkTree();
    }
    if (ProgressFunc) ProgressFunc(Count, Count);
    return 0;
  } catch (const EVuvEngine& e) {
    return FServices ? FServices->SetLastError(e) : static_cast<std::int16_t>(-e.Code());
  } catch (const Exception& e) {
    return record(52, e.Message());
  } catch (const std::exception& e) {
    return record(52, rtl::fromUtf8(e.what()));
  }
}

std::int16_t TVuvIndexFile::Flush() {
  if (FReadOnly || !IsOpen || !BTree) return 0;
  try {
    BTree->Flush();
    checkTree();
    return 0;
  } catch (...) {
    return report(engine::errWriteIndex, FName);
  }
}

void TVuvIndexFile::Undo() {
  if (IsOpen && BTree) BTree->Undo();
}

void TVuvIndexFile::Update() {
  if (IsOpen && BTree) BTree->Update();
}

void TVuvIndexFile::UpdateDir() { FStorage->UpdateDir(); }

std::int32_t TVuvIndexFile::CalcPageSizeForCapacity(std::int32_t Capacity) const {
  return TVuvBTree::CalcPageSizeFor(FVersion, IndSize(), Capacity);
}

storage::IndexInfoPtr TVuvIndexFile::CreateLongIndexInfo() const { return storage::newIndexInfo(IndSize()); }

PVuvLongIndexInfo TVuvIndexFile::GetWorkInfo(int Index) {
  if (Index < 0 || Index >= WorkInfoCount || !FIndexDef) return nullptr;
  if (FWorkInfos.empty() || FWorkInfoSize != IndSize()) {
    FWorkInfos.clear();
    for (int i = 0; i < WorkInfoCount; ++i) FWorkInfos.push_back(storage::newIndexInfo(IndSize()));
    FWorkInfoSize = IndSize();
  }
  return FWorkInfos[static_cast<std::size_t>(Index)].get();
}

void TVuvIndexFile::SetUnique() {
  if (FIndexDef) FIndexDef->IsUnique = true;
}

void TVuvIndexFile::SetPrimary() {
  FIsPrimary = true;
  SetUnique();
}

bool TVuvIndexFile::IsSameName(const String& AName) const {
  // The extension is what follows the last dot behind the last path delimiter; it is looked
  // at in place, for look-ups by name come on every key search.
  std::size_t n = AName.size();
  const std::size_t dot = AName.rfind(u'.');
  if (dot != String::npos && AName.find_first_of(u"/\\", dot) == String::npos) {
    const auto sameLower = [&](std::u16string_view Ext) {
      if (n - dot != Ext.size()) return false;
      for (std::size_t i = 0; i < Ext.size(); ++i) {
        char16_t c = AName[dot + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != Ext[i]) return false;
      }
      return true;
    };
    if (sameLower(u".ind") || sameLower(u".tdbi")) n = dot;
  }
  return CollateCompareW(AName.data(), static_cast<int>(n), FName.data(), static_cast<int>(FName.size()), 0) == 0;
}
