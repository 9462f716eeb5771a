#include "engine/storage/VuvBTree.h"

#include <cfenv>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/storage/VuvBulkSource.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvNodeSearch.h"
#include "engine/storage/ZazMemory.h"

namespace {
const std::uint8_t kNoOptions = 0;
}

TVuvBTree::TVuvBTree(TVuvClientStorage* Storage, std::uint16_t AVersion, std::int16_t AOffset, TVglFun CompareFunc)
    : FOffset(AOffset), FVersion(AVersion), FStorage(Storage), Less(std::move(CompareFunc)) {}

TVuvBTree::TVuvBTree(const TVuvBTree& BTree, TVuvClientStorage* Storage)
    : FOffset(BTree.FOffset), FVersion(BTree.FVersion), FStorage(Storage), Less(BTree.Less) {
  FKeySize = BTree.FKeySize;
}

TVuvBTree::~TVuvBTree() { Close(); }

std::unique_ptr<TVuvTreeBase> TVuvBTree::Clone(TVuvClientStorage* Storage) {
  return std::make_unique<TVuvBTree>(*this, Storage);
}

std::int32_t TVuvBTree::HeaderSize() {
  if (FVersion <= 3) return 14;
  if (FVersion <= 6) return 24;
  return 0;
}

bool TVuvBTree::less(const void* X, const void* Y) {
  if (FKeyOrder) return FKeyOrder->Less(*FKeyOrder, X, Y, FUnique);
  return Less(X, Y, FCompareParam, &kNoOptions, FUnique);
}

TVuvStoragePageSite& TVuvBTree::header() {
  FHeaderPage->LoadPage(0);
  return *FHeaderPage;
}

std::int16_t TVuvBTree::Height() { return header().ReadInt16(FHeightOffset); }

std::int32_t TVuvBTree::height() {
  const std::int32_t h = Height();
  // The path slots hold at most MaxLevels levels; a height outside them is a damaged header.
  if (h < 0 || h > MaxLevels) throw EVuvPageManager(u"B-tree height " + IntToStr(h) + u" in " + FStorage->Name());
  return h;
}

std::int32_t TVuvBTree::pageCount() {
  if (FVersion <= 3) return static_cast<std::uint16_t>(header().ReadInt16(FPageCountOffset));
  return header().ReadInt32(FPageCountOffset);
}

void TVuvBTree::setPageCount(std::int32_t Value) {
  if (FVersion <= 3)
    header().WriteInt16(FPageCountOffset, static_cast<std::int16_t>(Value));
  else
    header().WriteInt32(FPageCountOffset, Value);
}

std::int32_t TVuvBTree::firstFree() {
  if (FVersion <= 2) return 0;
  if (FVersion == 3) return header().ReadInt16(FNextPageOffset);
  return header().ReadInt32(FNextPageOffset);
}

void TVuvBTree::setFirstFree(std::int32_t Value) {
  if (FVersion <= 2) return;
  if (FVersion == 3)
    header().WriteInt16(FNextPageOffset, static_cast<std::int16_t>(Value));
  else
    header().WriteInt32(FNextPageOffset, Value);
}

void TVuvBTree::setHeight(std::int16_t Value) { header().WriteInt16(FHeightOffset, Value); }

std::int32_t TVuvBTree::ItemCount() { return FStorage->PageCount() * FPageCapacity; }

std::int32_t TVuvBTree::readLink(TVuvStoragePageSite& Site, std::int32_t Off) {
  if (FLinkSize == 2) return static_cast<std::uint16_t>(Site.ReadInt16(Off));
  return Site.ReadInt32(Off);
}

void TVuvBTree::writeLink(TVuvStoragePageSite& Site, std::int32_t Off, std::int32_t Value) {
  if (FLinkSize == 2)
    Site.WriteInt16(Off, static_cast<std::int16_t>(Value));
  else
    Site.WriteInt32(Off, Value);
}

std::int32_t TVuvBTree::workLink(const std::vector<std::uint8_t>& W) {
  std::int32_t l;
  std::memcpy(&l, W.data(), 4);
  return l;
}

void TVuvBTree::setWorkLink(std::vector<std::uint8_t>& W, std::int32_t Link) { std::memcpy(W.data(), &Link, 4); }

void TVuvBTree::getItem(TVuvStoragePageSite& Site, std::int32_t K, std::vector<std::uint8_t>& W) {
  W.resize(4 + FKeySize);
  setWorkLink(W, itemLink(Site, K));
  Site.CopyTo(itemOffset(K) + FLinkSize, W.data(), 4, FKeySize);
}

void TVuvBTree::putItem(TVuvStoragePageSite& Site, std::int32_t K, const std::vector<std::uint8_t>& W) {
  writeLink(Site, itemOffset(K), workLink(W));
  Site.CopyFrom(W.data(), 4, itemOffset(K) + FLinkSize, FKeySize);
}

void TVuvBTree::insertAt(TVuvStoragePageSite& Site, std::int32_t K, const std::vector<std::uint8_t>& W) {
  std::int32_t c = count(Site);
  if (K <= c) Site.Copy(itemOffset(K), itemOffset(K + 1), (c - K + 1) * FItemSize);
  putItem(Site, K, W);
  setCount(Site, c + 1);
}

void TVuvBTree::removeAt(TVuvStoragePageSite& Site, std::int32_t K) {
  std::int32_t c = count(Site);
  if (K < c) Site.Copy(itemOffset(K + 1), itemOffset(K), (c - K) * FItemSize);
  setCount(Site, c - 1);
}

void TVuvBTree::copyKey(TVuvStoragePageSite& Site, std::int32_t K, void* Dest) {
  Site.CopyTo(itemOffset(K) + FLinkSize, Dest, 0, FKeySize);
}

std::int32_t TVuvBTree::nodeSearch(TVuvStoragePageSite& Site, const void* Probe, bool& Equal) {
  Equal = false;
  const std::int32_t c = count(Site);
  if (c <= 0) return 0;
  auto treeLess = [this](const void* X, const void* Y) { return less(X, Y); };
  std::int32_t found;
  if (c <= FPageCapacity) {
    // The items of a node within its capacity lie in the page the cursor holds, one after
    // another: their addresses are counted from the first one instead of asking the cursor at
    // every probe, and a bound order is called directly, without the tree's compare hop.
    const std::uint8_t* const first = key(Site, 1);
    const std::int32_t size = FItemSize;
    storage::prefetchNode(first, c * size);
    auto at = [first, size](std::int32_t K) { return first + static_cast<std::ptrdiff_t>(K - 1) * size; };
    const TVuvKeyOrder* const order = FKeyOrder;
    const storage::TVuvInPlaceKeyOrder* const inPlace = storage::TVuvInPlaceKeyOrder::Of(order);
    if (inPlace && inPlace->Current()) {
      // A 32-bit integer key: compared where it lies, as the order's function would.
      bool tied = false;
      found = storage::searchInt32Items(inPlace->Kind, inPlace->Descending, first, size, c, Probe, Equal, tied);
      if (tied) FUnique = false;
    } else if (order) {
      const TVuvKeyOrder::LessFunction lessOf = order->Less;
      found = storage::searchItems(c, Probe, Equal, at,
                          [this, order, lessOf](const void* X, const void* Y) { return lessOf(*order, X, Y, FUnique); });
    } else {
      found = storage::searchItems(c, Probe, Equal, at, treeLess);
    }
  } else {
    // A count beyond the capacity (a damaged page): every item is addressed through the
    // cursor, which checks that it lies within its page.
    found = storage::searchItems(c, Probe, Equal, [this, &Site](std::int32_t K) { return key(Site, K); }, treeLess);
  }
  if (found < 0) {
    FTreeError = 1;
    return 0;
  }
  return found;
}

TVuvStoragePageSite& TVuvBTree::slot(std::int32_t Level) {
  auto& s = FPath[static_cast<std::size_t>(Level)];
  if (!s.Site) s.Site = FStorage->CreatePageSite();
  return *s.Site;
}

void TVuvBTree::loadSlot(std::int32_t Level, std::int32_t PageNo) {
  // A path deeper than a tree can grow comes from a damaged height.
  if (Level < 1 || Level > MaxLevels) throw EVuvPageManager(u"B-tree path too deep in " + FStorage->Name());
  loadNode(slot(Level), PageNo);
  FPath[static_cast<std::size_t>(Level)].PageNo = PageNo;
}

void TVuvBTree::loadNode(TVuvStoragePageSite& Site, std::int32_t PageNo) {
  // Node pages are 1 to the page count; their item count never exceeds a page's capacity. A
  // damaged link or count is refused before any item of the page is addressed.
  if (PageNo < 1 || PageNo > pageCount())
    throw EVuvPageManager(u"B-tree link to page " + IntToStr(PageNo) + u" in " + FStorage->Name());
  Site.LoadPage(PageNo);
  const std::int32_t c = count(Site);
  // Only the root of a one-level tree is ever left without items (the last item deleted).
  if (c < 0 || c > FPageCapacity || (c == 0 && (PageNo != 1 || height() != 1))) {
    Site.UnloadPage();
    throw EVuvPageManager(u"B-tree page " + IntToStr(PageNo) + u" damaged in " + FStorage->Name());
  }
}

TVuvBTree::SearchResult TVuvBTree::pathSearch(const void* Probe, std::int32_t& Level, std::int32_t& Pos) {
  // The height and the page count come from one positioning on the header page: neither
  // changes during a search.
  TVuvStoragePageSite& head = header();
  const std::int32_t height = head.ReadInt16(FHeightOffset);
  std::int32_t page = 1;
  Level = 1;
  Pos = 0;
  if (height < 1 || height > MaxLevels) {
    FTreeError = 1;
    return SearchResult::Failed;
  }
  try {
    // The checks of loadNode with the page count read once: it does not change during a
    // search, and reading it through the header page at every level costs a page positioning.
    const std::int32_t pages =
        FVersion <= 3 ? static_cast<std::uint16_t>(head.ReadInt16(FPageCountOffset)) : head.ReadInt32(FPageCountOffset);
    while (Level <= height) {
      if (page < 1 || page > pages)
        throw EVuvPageManager(u"B-tree link to page " + IntToStr(page) + u" in " + FStorage->Name());
      TVuvStoragePageSite& site = slot(Level);
      site.LoadPage(page);
      const std::int32_t c = count(site);
      if (c < 0 || c > FPageCapacity || (c == 0 && (page != 1 || height != 1))) {
        site.UnloadPage();
        throw EVuvPageManager(u"B-tree page " + IntToStr(page) + u" damaged in " + FStorage->Name());
      }
      FPath[static_cast<std::size_t>(Level)].PageNo = page;
      bool equal;
      FTreeError = 0;
      Pos = nodeSearch(site, Probe, equal);
      if (FTreeError != 0) return SearchResult::Failed;
      FSearchPos[static_cast<std::size_t>(Level)] = Pos;
      if (equal) return SearchResult::Found;
      if (Level == height) return SearchResult::NotFound;
      page = child(site, Pos + 1);
      ++Level;
    }
  } catch (const EVuvPageManager&) {
    FTreeError = 2;
    return SearchResult::Failed;
  }
  Level = height;
  return SearchResult::NotFound;
}

std::int32_t TVuvBTree::checkedFirstFree() {
  const std::int32_t free = firstFree();
  if (free != 0 && (free < 1 || free > pageCount()))
    throw EVuvPageManager(u"B-tree free page " + IntToStr(free) + u" in " + FStorage->Name());
  return free;
}

std::int32_t TVuvBTree::allocPage() {
  const std::int32_t free = checkedFirstFree();
  if (free != 0) {
    auto& s = slot(0);
    s.LoadPage(free);
    // A freed page holds the negated number of the next free page (0 ends the chain).
    const std::int32_t link = FLinkSize == 2 ? s.ReadInt16(0) : s.ReadInt32(0);
    if (link > 0 || link < -pageCount())
      throw EVuvPageManager(u"B-tree free page link " + IntToStr(link) + u" in " + FStorage->Name());
    setFirstFree(-link);
    return free;
  }
  std::int32_t pc = pageCount();
  std::int32_t maxPages = FVersion <= 3 ? 32766 : 1073741822;
  if (pc >= maxPages) throw EVuvEngine(engine::errCapacityReached, {FormatArg(FStorage->Name())});
  setPageCount(pc + 1);
  return pc + 1;
}

void TVuvBTree::freePage(std::int32_t PageNo) {
  const std::int32_t next = checkedFirstFree();
  auto& s = slot(0);
  s.LoadPage(PageNo);
  setCount(s, 0);
  writeLink(s, 0, -next);
  setFirstFree(PageNo);
}

void TVuvBTree::New(std::int32_t APageSize, const void* CompareParam) {
  changed();
  FTreeError = 0;
  FCompareParam = CompareParam;
  if (APageSize < 256 || APageSize > GetMaxPageSize(FVersion) || FVersion > 6 || FVersion < 1) {
    FTreeError = 98;
    return;
  }
  const bool old = FVersion <= 3;
  FLinkSize = old ? 2 : 4;
  FDataOffset = old ? 4 : 6;
  FItemCountOffset = old ? 2 : 4;
  FItemSize = static_cast<std::uint16_t>(FKeySize + FLinkSize);
  std::int32_t order = ((APageSize - FDataOffset) / FItemSize) / 2;
  if (order <= 0 || order > 16383) {
    FTreeError = 98;
    return;
  }
  FPageSize = APageSize;
  FOrder = static_cast<std::int16_t>(order);
  FPageCapacity = static_cast<std::uint16_t>(2 * order);
  FHeightOffset = static_cast<std::int16_t>(old ? 6 : FOffset + 8);
  FPageCountOffset = static_cast<std::int16_t>(old ? 8 : FOffset + 10);
  FNextPageOffset = static_cast<std::int16_t>(old ? APageSize - 2 : FOffset + 18);
  try {
    if (FStorage->PageSize() != FPageSize) FStorage->SetPageSize(FPageSize);
    FStorage->SetPageCount(1);
    FHeaderPage = FStorage->CreatePageSite();
    FHeaderPage->InitPage(0);
    u.assign(4 + FKeySize, 0);
    v.assign(4 + FKeySize, 0);
    w.assign(4 + FKeySize, 0);
    auto& h = *FHeaderPage;
    if (old) {
      h.WriteInt16(FOffset + 0, static_cast<std::int16_t>(FPageSize));
      h.WriteInt16(FOffset + 2, static_cast<std::int16_t>(FKeySize));
      h.WriteInt16(FOffset + 4, static_cast<std::int16_t>(FItemSize));
      h.WriteInt16(FOffset + 6, 0);
      h.WriteInt16(FOffset + 8, 0);
      h.WriteInt16(FOffset + 10, FOrder);
      h.WriteInt16(FOffset + 12, static_cast<std::int16_t>(FPageCapacity));
      if (FVersion == 3) h.WriteInt16(FPageSize - 2, 0);
    } else {
      h.WriteInt32(FOffset + 0, FPageSize);
      h.WriteInt16(FOffset + 4, static_cast<std::int16_t>(FKeySize));
      h.WriteInt16(FOffset + 6, static_cast<std::int16_t>(FItemSize));
      h.WriteInt16(FOffset + 8, 0);
      h.WriteInt32(FOffset + 10, 0);
      h.WriteInt16(FOffset + 14, FOrder);
      h.WriteInt16(FOffset + 16, static_cast<std::int16_t>(FPageCapacity));
      h.WriteInt32(FOffset + 18, 0);
      h.WriteInt16(FOffset + 22, 0);
    }
  } catch (const Exception&) {
    FTreeError = 3;
  }
}

void TVuvBTree::Open(const void* CompareParam) {
  changed();
  FTreeError = 0;
  FCompareParam = CompareParam;
  const bool old = FVersion <= 3;
  std::uint8_t hdr[24] = {};
  const std::int32_t hs = old ? 14 : 24;
  // The header is read through the cache: the file may be enciphered, and page 0 may hold
  // changes that have not reached the file yet.
  try {
    if (FVersion > 6 || FStorage->PageCount() < 1 || FStorage->PageSize() < FOffset + hs) {
      FTreeError = 2;
      return;
    }
    FStorage->ReadPage(0)->CopyTo(FOffset, hdr, 0, hs);
  } catch (const Exception&) {
    FTreeError = 2;
    return;
  }
  std::int32_t pageCountField;
  if (old) {
    FPageSize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 0));
    FKeySize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 2));
    FItemSize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 4));
    pageCountField = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 8));
    FOrder = ZazMemory::ReadInt16(hdr, 10);
    FPageCapacity = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 12));
  } else {
    FPageSize = ZazMemory::ReadInt32(hdr, 0);
    FKeySize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 4));
    FItemSize = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 6));
    pageCountField = ZazMemory::ReadInt32(hdr, 10);
    FOrder = ZazMemory::ReadInt16(hdr, 14);
    FPageCapacity = static_cast<std::uint16_t>(ZazMemory::ReadInt16(hdr, 16));
  }
  // The item layout must be the one New derives from page and key size, or node pages would
  // be read and written past their end.
  // The page size must be one the cache holds whole, or pages would be read past their entry.
  const std::int32_t linkSize = old ? 2 : 4, dataOffset = old ? 4 : 6;
  if (FPageSize < 256 || FPageSize > GetMaxPageSize(FVersion) || !FStorage->HoldsPageSize(FPageSize) ||
      FOrder <= 0 || FItemSize != FKeySize + linkSize || FPageCapacity != 2 * FOrder ||
      dataOffset + static_cast<std::int64_t>(FPageCapacity) * FItemSize > FPageSize) {
    FTreeError = 2;
    return;
  }
  // The height must fit the path, and the node pages must lie in the file.
  const std::int16_t heightField = ZazMemory::ReadInt16(hdr, old ? 6 : 8);
  if (heightField < 0 || heightField > MaxLevels || pageCountField < 0) {
    FTreeError = 2;
    return;
  }
  FLinkSize = linkSize;
  FDataOffset = dataOffset;
  FItemCountOffset = old ? 2 : 4;
  FHeightOffset = static_cast<std::int16_t>(old ? 6 : FOffset + 8);
  FPageCountOffset = static_cast<std::int16_t>(old ? 8 : FOffset + 10);
  FNextPageOffset = static_cast<std::int16_t>(old ? FPageSize - 2 : FOffset + 18);
  try {
    if (FStorage->PageSize() != FPageSize) FStorage->SetPageSize(FPageSize);
    FHeaderPage = FStorage->CreatePageSite();
    FHeaderPage->LoadPage(0);
    u.assign(4 + FKeySize, 0);
    v.assign(4 + FKeySize, 0);
    w.assign(4 + FKeySize, 0);
    if (FStorage->PageCount() < static_cast<std::int64_t>(pageCountField) + 1) FTreeError = 2;
  } catch (const Exception&) {
    FTreeError = 2;
  }
}

void TVuvBTree::Preload() {
  changed();
  // Node pages are 1 to page count: the last one is read too.
  std::int32_t pc = pageCount();
  for (std::int32_t p = 1; p <= pc; ++p) FHeaderPage->LoadPage(p);
  FHeaderPage->LoadPage(0);
}

void TVuvBTree::Flush() {
  // Writing the pages out moves none of them: the fingers stay on their leaves, so that a run
  // of changes committed one by one keeps finding its items there.
  const std::uint64_t before = FStamp;
  changed();
  keepFingers(before);
  if (FStorage->ReadOnly()) return;
  try {
    FStorage->Flush();
    if (FTreeError == 0 && FHeaderPage) {
      std::int32_t want = pageCount() + 1;
      if (FStorage->PageCount() != want) {
        for (auto& s : FPath)
          if (s.Site) s.Site->UnloadPage();
        unloadFingers();
        FStorage->SetPageCount(want);
        FStorage->Flush();
      }
    }
  } catch (const Exception&) {
    FTreeError = 3;
  }
}

void TVuvBTree::Update() {
  changed();
  for (auto& s : FPath)
    if (s.Site) s.Site->UnloadPage();
  unloadFingers();
  if (FHeaderPage) FHeaderPage->UnloadPage();
  FStorage->Invalidate();
}

void TVuvBTree::Close() {
  changed();
  FTreeError = 0;
  for (auto& s : FPath) {
    s.Site.reset();
    s.PageNo = 0;
  }
  for (Finger& f : FFingers) f = Finger();
  FHeaderPage.reset();
  u.clear();
  v.clear();
  w.clear();
}

void TVuvBTree::Clear() {
  changed();
  for (auto& s : FPath)
    if (s.Site) s.Site->UnloadPage();
  unloadFingers();
  setPageCount(0);
  setHeight(0);
  setFirstFree(0);
}

void TVuvBTree::ReadUserData(std::int32_t AOffset, void* Data, std::int32_t ASize) {
  header().CopyTo(FOffset + HeaderSize() + AOffset, Data, 0, ASize);
}

void TVuvBTree::WriteUserData(std::int32_t AOffset, const void* Data, std::int32_t ASize) {
  changed();
  header().CopyFrom(Data, 0, FOffset + HeaderSize() + AOffset, ASize);
}

std::int32_t TVuvBTree::CalcPageSizeFor(std::uint16_t AVersion, std::int32_t MaxKeySize, std::int32_t Capacity) {
  const bool old = AVersion <= 3;
  const std::int64_t e = MaxKeySize + (old ? 2 : 4);
  const std::int64_t m = GetMaxPageSize(AVersion);
  auto capacityFor = [&](std::int64_t p) -> std::int64_t {
    if (old) return ((p - 4) / e) * 65535;
    return (p - 6) / e >= 1 ? 2147483647 : 0;
  };
  std::int64_t p = 4096;
  while (p < e + 8) p *= 2;
  while (p / e < 39 && 2 * p <= m) p *= 2;
  while (capacityFor(p) < 2 * static_cast<std::int64_t>(Capacity) && 2 * p <= m) p *= 2;
  return static_cast<std::int32_t>(p);
}

std::int32_t TVuvBTree::CalcCapacity() {
  if (FPageCapacity == 0) return 0;
  if (FVersion <= 3) return FPageCapacity * 65535;
  return 2147483647;
}

void TVuvBTree::insertImpl(const void* Item, std::int32_t Level, std::int32_t Pos) {
  // The new item: link 0 and the key.
  u.assign(4 + FKeySize, 0);
  std::memcpy(u.data() + 4, Item, FKeySize);
  const std::int32_t d = FOrder;
  std::vector<std::uint8_t> all;
  for (;;) {
    auto& node = slot(Level);
    std::int32_t c = count(node);
    if (c < FPageCapacity) {
      insertAt(node, Pos + 1, u);
      return;
    }
    // Split the 2d + 1 items: items 1..d stay, item d + 1 moves up, the rest go right.
    all.resize(static_cast<std::size_t>(2 * d + 1) * (4 + FKeySize));
    const std::size_t is = 4 + FKeySize;
    for (std::int32_t k = 1, j = 0; j <= 2 * d; ++j) {
      if (j == Pos) {
        std::memcpy(all.data() + j * is, u.data(), is);
      } else {
        getItem(node, k++, v);
        std::memcpy(all.data() + j * is, v.data(), is);
      }
    }
    std::int32_t newPage = allocPage();
    auto& right = slot(0);
    right.InitPage(newPage);
    std::memcpy(v.data(), all.data() + d * is, is);  // the moving item
    writeLink(right, 0, workLink(v));
    for (std::int32_t j = 0; j < d; ++j) {
      std::memcpy(w.data(), all.data() + (d + 1 + j) * is, is);
      putItem(right, j + 1, w);
    }
    setCount(right, d);
    for (std::int32_t j = 0; j < d; ++j) {
      std::memcpy(w.data(), all.data() + j * is, is);
      putItem(node, j + 1, w);
    }
    setCount(node, d);
    setWorkLink(v, newPage);
    if (Level == 1) {
      std::int32_t leftPage = allocPage();
      auto& moved = slot(0);
      moved.InitPage(leftPage);
      auto& root = slot(1);
      moved.CopyFrom(root, 0, 0, FPageSize);
      writeLink(root, 0, leftPage);
      putItem(root, 1, v);
      setCount(root, 1);
      setHeight(static_cast<std::int16_t>(Height() + 1));
      return;
    }
    --Level;
    bool equal;
    Pos = nodeSearch(slot(Level), v.data() + 4, equal);
    if (FTreeError != 0) throw EVuvEngine(engine::errWriteIndex);
    u = v;
  }
}

void TVuvBTree::BulkInsert(const TVuvBulkItemSource& Next) {
  const bool* ordered = bulkOrderFlag(Next);
  FBulkStored = 0;
  FTreeError = 0;
  const void* item = nullptr;
  std::int32_t size = 0;
  bool more = Next(item, size);
  const auto oneByOne = [&] {
    // The first item that fails ends the load with its error in TreeError.
    for (; more; more = Next(item, size)) {
      Insert(item, size);
      if (FTreeError != 0) return;
      if (FInsertStored) ++FBulkStored;
    }
  };
  if (!more || Height() != 0) {
    oneByOne();
    return;
  }
  // Items in ascending order fill the pages from left to right, each page to its capacity;
  // the root stays page 1. The first item not greater than the one before ends this, and the
  // rest go in one by one. An item the source vouches for is not compared.
  changed();
  for (auto& s : FPath)
    if (s.Site) s.Site->UnloadPage();
  std::vector<BulkLevel> levels;
  levels.reserve(static_cast<std::size_t>(MaxLevels) + 1);
  std::vector<std::uint8_t> last(FKeySize);
  try {
    levels.emplace_back();
    levels[0].Page = allocPage();
    levels[0].Site = FStorage->CreatePageSite();
    levels[0].Site->InitPage(levels[0].Page);
    writeLink(*levels[0].Site, 0, 0);
    setCount(*levels[0].Site, 0);
    bool first = true;
    for (; more; more = Next(item, size)) {
      const auto* key = static_cast<const std::uint8_t*>(item);
      if (!first && !(ordered && *ordered) && !less(last.data(), key)) break;
      std::int32_t page, pos;
      bulkAdd(levels, 0, key, 0, page, pos);
      std::memcpy(last.data(), key, FKeySize);
      first = false;
      ++FBulkStored;
    }
  } catch (...) {
    try {
      bulkFinish(levels);
    } catch (...) {
    }
    changed();
    throw;
  }
  bulkFinish(levels);
  changed();
  oneByOne();
}

void TVuvBTree::bulkAdd(std::vector<BulkLevel>& Levels, std::size_t L, const std::uint8_t* Key, std::int32_t Link,
                        std::int32_t& AtPage, std::int32_t& AtPos) {
  BulkLevel& lv = Levels[L];
  if (lv.Count < FPageCapacity) {
    TVuvStoragePageSite& site = *lv.Site;
    ++lv.Count;
    writeLink(site, itemOffset(lv.Count), Link);
    site.CopyFrom(Key, 0, itemOffset(lv.Count) + FLinkSize, FKeySize);
    setCount(site, lv.Count);
    AtPage = lv.Page;
    AtPos = lv.Count;
    return;
  }
  if (L + 1 == Levels.size()) {
    // The root is full: its items move to a new page, and page 1 becomes the root of a new
    // level above with that page as its first child.
    if (Levels.size() >= static_cast<std::size_t>(MaxLevels))
      throw EVuvEngine(engine::errCapacityReached, {FormatArg(FStorage->Name())});
    const std::int32_t moved = allocPage();
    auto site = FStorage->CreatePageSite();
    site->InitPage(moved);
    site->CopyFrom(*lv.Site, 0, 0, FPageSize);
    for (BulkLevel& other : Levels)
      if (other.SepPage == lv.Page) other.SepPage = moved;
    lv.Site = std::move(site);
    lv.Page = moved;
    Levels.emplace_back();
    BulkLevel& root = Levels.back();
    root.Page = 1;
    root.Site = FStorage->CreatePageSite();
    root.Site->InitPage(1);
    writeLink(*root.Site, 0, moved);
    setCount(*root.Site, 0);
  }
  // The full page stays as it is; a new page starts with Link as its first child, and the
  // item separates the two one level up.
  BulkLevel& cur = Levels[L];
  const std::int32_t page = allocPage();
  cur.PrevPage = cur.Page;
  cur.Page = page;
  cur.Count = 0;
  cur.Site->InitPage(page);
  writeLink(*cur.Site, 0, Link);
  setCount(*cur.Site, 0);
  bulkAdd(Levels, L + 1, Key, page, AtPage, AtPos);
  Levels[L].SepPage = AtPage;
  Levels[L].SepPos = AtPos;
}

void TVuvBTree::bulkFinish(std::vector<BulkLevel>& Levels) {
  if (Levels.empty()) return;
  const std::int32_t d = FOrder;
  const std::size_t is = FItemSize;
  std::vector<std::uint8_t> all;
  auto sep = FStorage->CreatePageSite();
  auto left = FStorage->CreatePageSite();
  for (std::size_t L = 0; L + 1 < Levels.size(); ++L) {
    BulkLevel& lv = Levels[L];
    if (lv.Count >= d) continue;
    // The page before is full. Its items, the separator (with the first child of this page
    // as its link) and this page's items are shared out: the left page keeps the first k,
    // item k + 1 separates, this page takes the rest; both hold at least the order's items.
    left->LoadPage(lv.PrevPage);
    sep->LoadPage(lv.SepPage);
    TVuvStoragePageSite& right = *lv.Site;
    const std::int32_t lc = count(*left), rc = lv.Count;
    const std::int32_t total = lc + 1 + rc;
    all.resize(static_cast<std::size_t>(total) * is);
    left->CopyTo(itemOffset(1), all.data(), 0, lc * FItemSize);
    std::uint8_t* s = all.data() + static_cast<std::size_t>(lc) * is;
    right.CopyTo(0, s, 0, FLinkSize);
    sep->CopyTo(itemOffset(lv.SepPos) + FLinkSize, s, FLinkSize, FKeySize);
    right.CopyTo(itemOffset(1), all.data(), static_cast<std::int32_t>((lc + 1) * is), rc * FItemSize);
    const std::int32_t k = (total - 1) / 2;
    setCount(*left, k);
    const std::uint8_t* middle = all.data() + static_cast<std::size_t>(k) * is;
    sep->CopyFrom(middle, FLinkSize, itemOffset(lv.SepPos) + FLinkSize, FKeySize);
    right.CopyFrom(middle, 0, 0, FLinkSize);
    right.CopyFrom(all.data(), static_cast<std::int32_t>((k + 1) * is), itemOffset(1), (total - 1 - k) * FItemSize);
    lv.Count = total - 1 - k;
    setCount(right, lv.Count);
  }
  setHeight(static_cast<std::int16_t>(Levels.size()));
  Levels.clear();
}

void TVuvBTree::Insert(const void* Item, std::int32_t /*ItemSize*/) {
  // The path of the last search goes on to Item's place when the tree is unchanged since, every
  // page of it is still loaded and linked from the one above, and on every level the items
  // around the search's position bound Item strictly: a search for Item would take that path
  // and end in the same leaf at the same position, not finding it.
  const std::int32_t placedHeight = FPlaceStamp != 0 && FPlaceStamp == FStamp ? Height() : 0;
  bool placed = placedHeight >= 1 && placedHeight <= MaxLevels && FPath[1].PageNo == 1;
  try {
    for (std::int32_t l = 1; placed && l <= placedHeight; ++l) {
      const auto& s = FPath[static_cast<std::size_t>(l)];
      placed = s.Site && s.Site->PageNo() == s.PageNo && s.Site->StorageTile() != nullptr;
      if (!placed) break;
      auto& node = *s.Site;
      const std::int32_t p = FSearchPos[static_cast<std::size_t>(l)], c = count(node);
      placed = p >= 0 && p <= c && c <= FPageCapacity && (p == 0 || less(key(node, p), Item)) &&
               (p == c || less(Item, key(node, p + 1))) &&
               (l == placedHeight || child(node, p + 1) == FPath[static_cast<std::size_t>(l) + 1].PageNo);
    }
  } catch (const EVuvPageManager&) {
    placed = false;
  }
  FPlaceStamp = 0;
  changed();
  FTreeError = 0;
  FInsertStored = false;
  if (Height() == 0) {
    try {
      setHeight(1);
      setPageCount(1);
      auto& root = slot(1);
      root.InitPage(1);
      FPath[1].PageNo = 1;
      writeLink(root, 0, 0);
      u.assign(4 + FKeySize, 0);
      std::memcpy(u.data() + 4, Item, FKeySize);
      putItem(root, 1, u);
      setCount(root, 1);
    } catch (const EVuvPageManager&) {
      throw Exception(u"BTree error while inserting item in root page");
    }
    FInsertStored = true;
    return;
  }
  std::int32_t level, pos;
  if (placed) {
    level = placedHeight;
    pos = FSearchPos[static_cast<std::size_t>(level)];
  } else {
    SearchResult r = pathSearch(Item, level, pos);
    if (r == SearchResult::Failed) throw Exception(u"BTree error while searching start node for insertion");
    if (r == SearchResult::Found) return;
  }
  // A tree of the deepest height whose whole path is full would grow one level more.
  if (level >= MaxLevels) {
    bool full = true;
    for (std::int32_t l = 1; l <= level && full; ++l) full = count(slot(l)) >= FPageCapacity;
    if (full) throw EVuvEngine(engine::errCapacityReached, {FormatArg(FStorage->Name())});
  }
  try {
    insertImpl(Item, level, pos);
  } catch (const EVuvPageManager&) {
    throw EVuvEngine(engine::errWriteIndex);
  }
  FInsertStored = true;
}

void TVuvBTree::descendLeftmost(std::int32_t Level, std::int32_t PageNo) {
  const std::int32_t height = this->height();
  while (true) {
    loadSlot(Level, PageNo);
    if (Level >= height) return;
    PageNo = child(slot(Level), 1);
    ++Level;
  }
}

void TVuvBTree::descendRightmost(std::int32_t Level, std::int32_t PageNo) {
  const std::int32_t height = this->height();
  while (true) {
    loadSlot(Level, PageNo);
    if (Level >= height) return;
    PageNo = child(slot(Level), count(slot(Level)) + 1);
    ++Level;
  }
}

void TVuvBTree::deleteImpl(const void* Item, std::int32_t Level, std::int32_t Pos, std::int32_t TreeHeight) {
  const std::int32_t height = TreeHeight;
  // Work key: the key whose path the rebalancing follows.
  w.assign(4 + FKeySize, 0);
  std::memcpy(w.data() + 4, Item, FKeySize);
  if (Level < height) {
    descendLeftmost(Level + 1, itemLink(slot(Level), Pos));
    auto& leaf = slot(height);
    getItem(leaf, 1, v);
    getItem(slot(Level), Pos, u);
    std::memcpy(u.data() + 4, v.data() + 4, FKeySize);
    putItem(slot(Level), Pos, u);
    std::memcpy(w.data() + 4, v.data() + 4, FKeySize);
    Level = height;
    Pos = 1;
  }
  removeAt(slot(Level), Pos);
  while (Level > 1 && count(slot(Level)) < FOrder) {
    auto& parent = slot(Level - 1);
    bool equal;
    std::int32_t q = nodeSearch(parent, w.data() + 4, equal);
    if (FTreeError != 0) throw EVuvEngine(engine::errIndexDelete, {FormatArg(FStorage->Name())});
    std::int32_t sep;
    TVuvStoragePageSite* left;
    TVuvStoragePageSite* right;
    std::int32_t rightPage;
    auto& sib = slot(0);
    if (q == 0) {
      sep = 1;
      rightPage = itemLink(parent, 1);
      loadNode(sib, rightPage);
      left = &slot(Level);
      right = &sib;
    } else {
      sep = q;
      loadNode(sib, child(parent, q));
      left = &sib;
      right = &slot(Level);
      rightPage = FPath[static_cast<std::size_t>(Level)].PageNo;
    }
    std::int32_t lc = count(*left), rc = count(*right);
    if (lc + rc < FPageCapacity) {
      getItem(parent, sep, u);
      setWorkLink(u, readLink(*right, 0));
      putItem(*left, lc + 1, u);
      left->CopyFrom(*right, itemOffset(1), itemOffset(lc + 2), rc * FItemSize);
      setCount(*left, lc + 1 + rc);
      std::int32_t leftPage = left->PageNo();
      removeAt(parent, sep);
      freePage(rightPage);
      --Level;
      if (Level == 1 && count(slot(1)) == 0) {
        auto& root = slot(1);
        sib.LoadPage(leftPage);
        root.CopyFrom(sib, 0, 0, FPageSize);
        freePage(leftPage);
        setHeight(static_cast<std::int16_t>(height - 1));
        return;
      }
      continue;
    }
    if (q == 0) {
      // Borrow the right sibling's first item through the parent.
      getItem(*right, 1, v);
      getItem(parent, sep, u);
      setWorkLink(u, readLink(*right, 0));
      putItem(*left, lc + 1, u);
      setCount(*left, lc + 1);
      writeLink(*right, 0, workLink(v));
      removeAt(*right, 1);
      setWorkLink(v, rightPage);
      putItem(parent, sep, v);
    } else {
      // Borrow the left sibling's last item through the parent.
      getItem(*left, lc, v);
      getItem(parent, sep, u);
      setWorkLink(u, readLink(*right, 0));
      insertAt(*right, 1, u);
      writeLink(*right, 0, workLink(v));
      setCount(*left, lc - 1);
      setWorkLink(v, rightPage);
      putItem(parent, sep, v);
    }
    return;
  }
}

bool TVuvBTree::Delete(const void* Item) {
  const std::uint64_t before = FStamp;
  changed();
  FTreeError = 0;
  Finger& finger = FFingers[0];
  if (finger.Try) {
    // Removed from the finger's leaf when it holds the item and keeps at least the order's
    // items: no rebalancing follows, which would need the path above the leaf.
    const std::int32_t at = fingerFind(finger, before, Item);
    if (at > 0 && count(*finger.Site) > FOrder) {
      removeAt(*finger.Site, at);
      finger.Pos = at;
      keepFingers(before);
      return true;
    }
    finger.Try = false;
  }
  std::int32_t level, pos;
  SearchResult r = pathSearch(Item, level, pos);
  if (r == SearchResult::Failed) {
    // An empty tree (height 0) holds no item: nothing is deleted, and that is no failure. The
    // height is asked only here, as the search has read it already.
    if (Height() == 0) {
      FTreeError = 0;
      return false;
    }
    throw EVuvEngine(engine::errIndexDelete, {FormatArg(FStorage->Name())});
  }
  if (r == SearchResult::NotFound) {
    keepFingers(before);
    return false;
  }
  try {
    const std::int32_t height = this->height();
    // Only an item taken from a leaf that keeps enough items leaves every page in its place.
    const bool inPlace = level == height && count(slot(level)) > FOrder;
    const std::int32_t page = FPath[static_cast<std::size_t>(level)].PageNo;
    deleteImpl(Item, level, pos, height);
    if (inPlace) {
      setFinger(finger, page, pos);
      keepFingers(before);
    }
  } catch (const EVuvPageManager&) {
    throw EVuvEngine(engine::errIndexDelete, {FormatArg(FStorage->Name())});
  }
  return true;
}

bool TVuvBTree::Replace(const void* Item, const void* NewItem, std::int32_t) {
  const std::uint64_t before = FStamp;
  changed();
  FTreeError = 0;
  // The height read once: the search does not change it, and it finds an item only in a tree
  // whose height lies within the path.
  const std::int32_t height = Height();
  if (height == 0) return false;
  Finger& finger = FFingers[1];
  TVuvStoragePageSite* leaf = nullptr;
  std::int32_t pos = 0;
  if (finger.Try) {
    pos = fingerFind(finger, before, Item);
    if (pos > 0)
      leaf = finger.Site.get();
    else
      finger.Try = false;
  }
  if (!leaf) {
    std::int32_t level;
    // A search that fails leaves the tree to the delete and insert, which report it.
    const SearchResult r = pathSearch(Item, level, pos);
    if (r == SearchResult::Failed) return false;
    keepFingers(before);
    if (r != SearchResult::Found || level != height) return false;
    leaf = &slot(level);
    setFinger(finger, FPath[static_cast<std::size_t>(level)].PageNo, pos);
  } else {
    finger.Pos = pos;
    keepFingers(before);
  }
  if (pos < 2 || pos >= count(*leaf)) return false;
  if (!less(key(*leaf, pos - 1), NewItem) || !less(NewItem, key(*leaf, pos + 1))) return false;
  leaf->CopyFrom(NewItem, 0, itemOffset(pos) + FLinkSize, FKeySize);
  return true;
}

std::int32_t TVuvBTree::fingerFind(Finger& F, std::uint64_t Stamp, const void* Item) {
  if (F.Page == 0 || F.Stamp != Stamp) return 0;
  if (!F.Site) F.Site = FStorage->CreatePageSite();
  auto& s = *F.Site;
  try {
    s.LoadPage(F.Page);
    const std::int32_t c = count(s);
    if (c < 1 || c > FPageCapacity) return 0;
    // Where the last item was found and beside it first: the next item of a run of deletes or
    // replacements going up or down lies there. The same bytes are the same item.
    for (const std::int32_t at : {F.Pos, F.Pos - 1, F.Pos + 1})
      if (at >= 1 && at <= c && std::memcmp(key(s, at), Item, FKeySize) == 0) return at;
    bool equal = false;
    const std::int32_t at = nodeSearch(s, Item, equal);
    if (FTreeError != 0) {
      FTreeError = 0;
      return 0;
    }
    return equal ? at : 0;
  } catch (const Exception&) {
    // A page that cannot be read now is left to the search, which reports it.
    return 0;
  }
}

void TVuvBTree::setFinger(Finger& F, std::int32_t Page, std::int32_t Pos) {
  // Tried when two operations of its kind in a row found their items in the same leaf.
  F.Try = F.Page == Page;
  F.Page = Page;
  F.Pos = Pos;
  F.Stamp = FStamp;
}

void TVuvBTree::keepFingers(std::uint64_t Before) {
  for (Finger& f : FFingers)
    if (f.Stamp == Before) f.Stamp = FStamp;
}

void TVuvBTree::unloadFingers() {
  for (Finger& f : FFingers)
    if (f.Site) f.Site->UnloadPage();
}

void TVuvBTree::remember(std::int32_t Level, std::int32_t Pos, std::int32_t Height) {
  for (std::int32_t l = 1; l <= Level; ++l) FHintPages[static_cast<std::size_t>(l)] = FPath[static_cast<std::size_t>(l)].PageNo;
  FHintLevel = Level;
  FHintPos = Pos;
  FHintHeight = Height;
  FHintStamp = FStamp;
}

bool TVuvBTree::hintHolds(const void* Item) {
  if (FHintLevel == 0 || FHintStamp != FStamp) return false;
  for (std::int32_t l = 1; l <= FHintLevel; ++l) {
    const auto& s = FPath[static_cast<std::size_t>(l)];
    const std::int32_t page = FHintPages[static_cast<std::size_t>(l)];
    if (!s.Site || s.PageNo != page || s.Site->PageNo() != page || s.Site->StorageTile() == nullptr) return false;
  }
  auto& node = slot(FHintLevel);
  if (FHintPos < 1 || FHintPos > count(node)) return false;
  const std::uint8_t* k = key(node, FHintPos);
  // A step goes on from the key the last step copied out: the same bytes are the same key,
  // and only a key given otherwise is compared through the tree's order.
  if (std::memcmp(k, Item, FKeySize) == 0) return true;
  return !less(k, Item) && !less(Item, k);
}

std::int16_t TVuvBTree::FindFirst(void* Item, std::int32_t) {
  FHintLevel = 0;
  std::int32_t height;
  try {
    height = this->height();
    if (height == 0) return 1;
    descendLeftmost(1, 1);
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindFirst");
  }
  auto& leaf = slot(height);
  if (count(leaf) == 0) return 1;
  copyKey(leaf, 1, Item);
  remember(height, 1, height);
  return 0;
}

std::int16_t TVuvBTree::FindLast(void* Item, std::int32_t) {
  FHintLevel = 0;
  std::int32_t height;
  try {
    height = this->height();
    if (height == 0) return 1;
    descendRightmost(1, 1);
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindLast");
  }
  auto& leaf = slot(height);
  std::int32_t c = count(leaf);
  if (c == 0) return 1;
  copyKey(leaf, c, Item);
  remember(height, c, height);
  return 0;
}

bool TVuvBTree::walkStart(const void* Item, const char16_t* Operation, std::int32_t& Level, std::int32_t& Pos,
                          std::int32_t& Height) {
  if (hintHolds(Item)) {
    Level = FHintLevel;
    Pos = FHintPos;
    Height = FHintHeight;
    FHintLevel = 0;
    return true;
  }
  FHintLevel = 0;
  if (this->Height() == 0) return false;
  const SearchResult r = pathSearch(Item, Level, Pos);
  if (r == SearchResult::Failed) throw Exception(Operation);
  if (r == SearchResult::NotFound) return false;
  Height = -1;
  return true;
}

std::uint64_t TVuvTreeBase::NewTreeStamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The items after Item in the leaf that the remembered path ends at: the answers of as many
// FindNext steps, since a step from a leaf item that is not the leaf's last answers the next
// item of the same leaf.
std::int32_t TVuvBTree::FindNextRun(const void* Item, void* Dest, std::int32_t Stride, std::int32_t MaxCount) {
  if (MaxCount < 1 || Stride < FKeySize || !hintHolds(Item)) return 0;
  const std::int32_t level = FHintLevel, pos = FHintPos, height = FHintHeight;
  if (level != height) return 0;
  try {
    auto& leaf = slot(level);
    const std::int32_t n = std::min<std::int32_t>(count(leaf) - pos, MaxCount);
    if (n < 1) return 0;
    auto* out = static_cast<std::uint8_t*>(Dest);
    for (std::int32_t i = 0; i < n; ++i, out += Stride) {
      copyKey(leaf, pos + 1 + i, out);
      if (Stride > FKeySize) std::memset(out + FKeySize, 0, static_cast<std::size_t>(Stride - FKeySize));
    }
    remember(level, pos + n, height);
    return n;
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindNext");
  }
}

// A step goes on from the remembered path when it still ends at Item: it is the path a
// search for Item takes (items are unique), so the step below answers what a search would.
std::int16_t TVuvBTree::FindNext(const void* Item, void* SuccItem, std::int32_t) {
  std::int32_t level, pos, height;
  if (!walkStart(Item, u"FindNext", level, pos, height)) return -1;
  try {
    if (height < 0) height = this->height();
    if (level < height) {
      descendLeftmost(level + 1, itemLink(slot(level), pos));
      copyKey(slot(height), 1, SuccItem);
      remember(height, 1, height);
      return 0;
    }
    if (pos < count(slot(level))) {
      copyKey(slot(level), pos + 1, SuccItem);
      remember(level, pos + 1, height);
      return 0;
    }
    for (std::int32_t l = level - 1; l >= 1; --l) {
      bool equal;
      std::int32_t p = nodeSearch(slot(l), Item, equal);
      if (p + 1 <= count(slot(l))) {
        copyKey(slot(l), p + 1, SuccItem);
        remember(l, p + 1, height);
        return 0;
      }
    }
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindNext");
  }
  return 1;
}

std::int16_t TVuvBTree::FindPrev(const void* Item, void* PrevItem, std::int32_t) {
  std::int32_t level, pos, height;
  if (!walkStart(Item, u"FindPrev", level, pos, height)) return -1;
  try {
    if (height < 0) height = this->height();
    if (level < height) {
      descendRightmost(level + 1, child(slot(level), pos));
      const std::int32_t c = count(slot(height));
      copyKey(slot(height), c, PrevItem);
      remember(height, c, height);
      return 0;
    }
    if (pos > 1) {
      copyKey(slot(level), pos - 1, PrevItem);
      remember(level, pos - 1, height);
      return 0;
    }
    for (std::int32_t l = level - 1; l >= 1; --l) {
      bool equal;
      std::int32_t p = nodeSearch(slot(l), Item, equal);
      if (p >= 1) {
        copyKey(slot(l), p, PrevItem);
        remember(l, p, height);
        return 0;
      }
    }
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindPrev");
  }
  return 1;
}

std::int16_t TVuvBTree::Find(const void* Item, void* FoundItem, std::int32_t FoundSize) {
  FHintLevel = 0;
  const std::int32_t height = Height();
  if (height == 0) return -1;
  // pathSearch refuses a height outside the path before any slot is addressed.
  std::int32_t level, pos;
  SearchResult r = pathSearch(Item, level, pos);
  if (r == SearchResult::Failed) return -1;
  if (r == SearchResult::NotFound) FPlaceStamp = FStamp;
  auto& node = slot(level);
  if (r == SearchResult::Found) {
    copyKey(node, pos, FoundItem);
    remember(level, pos, height);
    return 0;
  }
  std::int32_t c = count(node);
  if (pos < c) {
    copyKey(node, pos + 1, FoundItem);
    remember(level, pos + 1, height);
    return 0;
  }
  if (c == 0) return 1;
  // Item lies beyond the last item of its leaf. The next item is the first of the path's
  // inner items that follows the branch the search took, the nearest level first: no item
  // lies between the leaf's last item and Item, so the search for either takes this path.
  (void)FoundSize;
  try {
    for (std::int32_t l = level - 1; l >= 1; --l) {
      auto& inner = slot(l);
      const std::int32_t p = FSearchPos[static_cast<std::size_t>(l)];
      if (p + 1 <= count(inner)) {
        copyKey(inner, p + 1, FoundItem);
        remember(l, p + 1, height);
        return 0;
      }
    }
  } catch (const EVuvPageManager&) {
    throw Exception(u"FindNext");
  }
  return 1;
}

void TVuvBTree::walk(std::int32_t PageNo, int Depth, std::vector<std::uint8_t>& Prev, bool& HasPrev,
                     std::int32_t& Count, std::int32_t& Wrong, std::int32_t& Budget) {
  // A sound tree reaches each node page once: more visits than pages come from damaged links.
  if (Depth > MaxLevels || Budget <= 0) return;
  --Budget;
  auto site = FStorage->CreatePageSite();
  try {
    loadNode(*site, PageNo);
  } catch (const EVuvPageManager&) {
    return;
  }
  std::int32_t c = count(*site);
  const bool leaf = readLink(*site, 0) == 0;
  std::vector<std::uint8_t> k(FKeySize);
  for (std::int32_t i = 1; i <= c + 1; ++i) {
    if (!leaf) {
      std::int32_t ch = child(*site, i);
      if (ch != 0) walk(ch, Depth + 1, Prev, HasPrev, Count, Wrong, Budget);
    }
    if (i > c) break;
    copyKey(*site, i, k.data());
    ++Count;
    if (HasPrev && !less(Prev.data(), k.data())) ++Wrong;
    Prev = k;
    HasPrev = true;
  }
}

void TVuvBTree::Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) {
  AItemCount = 0;
  WrongSortCount = 0;
  if (pageCount() <= 0 || Height() == 0) return;
  std::vector<std::uint8_t> prev(FKeySize);
  bool hasPrev = false;
  std::int32_t budget = pageCount();
  walk(1, 1, prev, hasPrev, AItemCount, WrongSortCount, budget);
}

bool TVuvBTree::countLess(std::int32_t PageNo, int Depth, const void* Item, std::int32_t& Count) {
  auto site = FStorage->CreatePageSite();
  loadNode(*site, PageNo);
  const std::int32_t height = this->height();
  const bool leaf = Depth >= height;
  // A sound tree reaches each node page once: more visits than pages come from damaged links.
  std::int32_t budget = pageCount();
  bool equal;
  std::int32_t p = nodeSearch(*site, Item, equal);
  // Items 1..p are not greater than Item; an equal item p is not counted.
  if (!leaf) {
    for (std::int32_t i = 1; i <= p; ++i) {
      std::function<void(std::int32_t, int)> all = [&](std::int32_t pg, int d) {
        if (--budget < 0) throw EVuvPageManager(u"B-tree pages linked more than once in " + FStorage->Name());
        auto s = FStorage->CreatePageSite();
        loadNode(*s, pg);
        std::int32_t n = count(*s);
        Count += n;
        if (d < height)
          for (std::int32_t j = 1; j <= n + 1; ++j) all(child(*s, j), d + 1);
      };
      all(child(*site, i), Depth + 1);
    }
  }
  Count += equal ? p - 1 : p;
  if (equal || leaf) return equal;
  return countLess(child(*site, p + 1), Depth + 1, Item, Count);
}

std::int32_t TVuvBTree::CalcItemSequenceNo(const void* Item) {
  std::int32_t pc = pageCount();
  if (pc <= 0 || Height() == 0) return 0;
  if (pc > 1000) {
    bool equal;
    auto& root = slot(1);
    loadSlot(1, 1);
    std::int32_t r = nodeSearch(root, Item, equal);
    std::int32_t c = count(root);
    if (c == 0) return 1;
    double x = static_cast<double>(pc) * 1.5 * FOrder * r / c;
    int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    double rounded = std::nearbyint(x);
    std::fesetround(mode);
    // An estimate beyond the largest rank comes only from a damaged count.
    return static_cast<std::int32_t>(std::min(rounded, 2147483646.0)) + 1;
  }
  std::int32_t level, pos;
  FTreeError = 0;
  SearchResult r = pathSearch(Item, level, pos);
  if (r == SearchResult::Failed) return 0;
  std::int32_t smaller = 0;
  try {
    countLess(1, 1, Item, smaller);
  } catch (const EVuvPageManager&) {
    return 0;
  }
  if (r == SearchResult::Found) return smaller + 1;
  // Absent: the rank of the greatest smaller item, or one more when the search ended
  // before the first item of its leaf.
  return pos >= 1 ? smaller : smaller + 1;
}
