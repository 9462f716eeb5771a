#include "engine/storage/VuvBPlusTree.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/storage/VuvBulkSource.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvNodeSearch.h"
#include "engine/storage/VuvTiedKeyOrder.h"

namespace {
const std::uint8_t kNoOptions = 0;

TVglPlainFun plainFunction(const TVglFun& F) {
  const TVglPlainFun* p = F.target<TVglPlainFun>();
  return p ? *p : nullptr;
}
// Header fields, in bytes from the header offset.
constexpr int kPageCount = 0, kRoot = 6, kFreePage = 10, kPageSize = 14, kItemCount = 18;
constexpr std::uint16_t kInnerItemOffset = 4, kLeafItemOffset = 8;
constexpr std::uint8_t kCheckedLeaf = 1, kCheckedInner = 2;

// Slotted-page access on a bare cursor; K is 0-based.
std::int32_t itemCount(TVuvStoragePageSite& S) { return S.ReadInt16(S.PageSize() - 2); }
void setItemCount(TVuvStoragePageSite& S, std::int32_t C) {
  // The count and its directory fit the page (callers check the room first).
  VUV_INVARIANT(C >= 0 && 2 * C + 2 <= S.PageSize());
  S.WriteInt16(S.PageSize() - 2, static_cast<std::int16_t>(C));
}
std::int32_t itemEnd(TVuvStoragePageSite& S, std::int32_t K) {
  return static_cast<std::uint16_t>(S.ReadInt16(S.PageSize() - 4 - 2 * K));
}
void setItemEnd(TVuvStoragePageSite& S, std::int32_t K, std::int32_t E) {
  S.WriteInt16(S.PageSize() - 4 - 2 * K, static_cast<std::int16_t>(E));
}
std::int32_t itemBegin(TVuvStoragePageSite& S, std::int32_t K, std::int32_t Start) {
  return K == 0 ? Start : itemEnd(S, K - 1);
}
std::int32_t usedEnd(TVuvStoragePageSite& S, std::int32_t Start) {
  const std::int32_t c = itemCount(S);
  return c == 0 ? Start : itemEnd(S, c - 1);
}

// Entry K of the item directory of a page read in place (Page its first byte, Size its size):
// the offset just behind item K, as itemEnd reads it through the cursor.
std::int32_t directoryEnd(const std::uint8_t* Page, std::int32_t Size, std::int32_t K) {
  std::uint16_t v;
  std::memcpy(&v, Page + Size - 4 - 2 * K, 2);
  return v;
}

// Whether the slotted layout of the page under S is whole: the count and the directory fit the
// page, item ends rise from Start by at least MinItem and at most MaxItem bytes per item and stay
// below the directory. Only such a page is worked on, so that a damaged page never makes the
// tree address bytes outside it.
bool layoutIsSound(TVuvStoragePageSite& S, std::int32_t Start, std::int32_t MinItem, std::int32_t MaxItem) {
  const std::int32_t c = itemCount(S), size = S.PageSize();
  if (c < 0 || Start + 2 * c + 2 > size) return false;
  const std::uint8_t* page = S.Memory();
  const std::int32_t top = size - 2 - 2 * c;
  std::int32_t prev = Start;
  for (std::int32_t k = 0; k < c; ++k) {
    const std::int32_t e = directoryEnd(page, size, k);
    if (e - prev < MinItem || e - prev > MaxItem || e > top) return false;
    prev = e;
  }
  return true;
}

// Rewrites the directory entries of items From..To-1 of the page under S as entries of items From+Shift..To-1+Shift, each end moved by Delta bytes. The
// directory lies in the page's own bytes (item I's entry at PageSize - 4 - 2 * I), so the
// entries move as one block and their ends are moved four at a time, instead of positioning
// the cursor for every entry.
void shiftItemEnds(TVuvStoragePageSite& S, std::int32_t From, std::int32_t To, std::int32_t Shift,
                   std::int32_t Delta) {
  if (From >= To) return;
  const std::int32_t size = S.PageSize();
  // The entries read and written lie inside the page, below its count.
  VUV_INVARIANT(From >= 0 && From + Shift >= 0 && size - 4 - 2 * (To - 1 + std::max(Shift, 0)) >= 0);
  const auto bytes = static_cast<std::size_t>(2 * (To - From));
  const std::int32_t from = size - 4 - 2 * (To - 1);
  std::uint8_t* const block = S.WriteAddress(from - 2 * Shift, static_cast<std::int32_t>(bytes));
  std::memmove(block, S.GetAddress(from), bytes);
  // Four 16-bit ends in a 64-bit word: each lane's sum modulo 2^16, no carry into the next.
  const auto d16 = static_cast<std::uint16_t>(Delta);
  const std::uint64_t d = 0x0001000100010001ull * d16;
  constexpr std::uint64_t kLow = 0x7FFF7FFF7FFF7FFFull, kHigh = 0x8000800080008000ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, block + i, 8);
    x = ((x & kLow) + (d & kLow)) ^ ((x ^ d) & kHigh);
    std::memcpy(block + i, &x, 8);
  }
  for (; i < bytes; i += 2) {
    std::uint16_t v;
    std::memcpy(&v, block + i, 2);
    v = static_cast<std::uint16_t>(v + d16);
    std::memcpy(block + i, &v, 2);
  }
}

// Removes item K, moving the following items and directory entries down.
void deleteItem(TVuvStoragePageSite& S, std::int32_t Start, std::int32_t K) {
  const std::int32_t c = itemCount(S);
  const std::int32_t b = itemBegin(S, K, Start), e = itemEnd(S, K), n = e - b;
  const std::int32_t used = usedEnd(S, Start);
  if (used > e) S.Copy(e, b, used - e);
  shiftItemEnds(S, K + 1, c, -1, -n);
  setItemCount(S, c - 1);
}

// Appends the items K.. of From behind the items of To and removes them from From.
void moveItems(TVuvStoragePageSite& From, TVuvStoragePageSite& To, std::int32_t Start, std::int32_t K) {
  const std::int32_t c = itemCount(From);
  if (K >= c) return;
  const std::int32_t b = itemBegin(From, K, Start), used = usedEnd(From, Start);
  const std::int32_t tc = itemCount(To), tu = usedEnd(To, Start);
  VUV_INVARIANT(tu + (used - b) <= To.PageSize() - 2 - 2 * (tc + c - K));
  To.CopyFrom(From, b, tu, used - b);
  for (std::int32_t i = K; i < c; ++i) setItemEnd(To, tc + i - K, itemEnd(From, i) - b + tu);
  setItemCount(To, tc + c - K);
  setItemCount(From, K);
}
}  // namespace

// ---- TVuvBPlusPage

TVuvBPlusPage::TVuvBPlusPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction,
                             const void* CompareParam, std::uint16_t ItemOffset)
    : FOnIsLess(std::move(CompareFunction)),
      FLessFunction(plainFunction(FOnIsLess)),
      FIsLessParameter(CompareParam),
      FStoragePage(std::move(PageSite)),
      FItemOffset(ItemOffset) {}

TVuvBPlusPage::~TVuvBPlusPage() = default;

std::uint16_t TVuvBPlusPage::GetKeySize(std::int32_t) { return 0; }

void TVuvBPlusPage::MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest) {
  moveItems(*FStoragePage, *Dest.FStoragePage, FItemOffset, KeyIndex);
}

void TVuvBPlusPage::AppendKeys(TVuvStoragePageSite& Source) { moveItems(Source, *FStoragePage, FItemOffset, 0); }

void TVuvBPlusPage::InitializePage() { setItemCount(*FStoragePage, 0); }

void TVuvBPlusPage::CreatePage(std::int32_t PageNo) {
  FStoragePage->InitPage(PageNo);
  InitializePage();
}

void TVuvBPlusPage::LoadPage(std::int32_t PageNo) { FStoragePage->LoadPage(PageNo); }

void TVuvBPlusPage::UnloadPage() { FStoragePage->UnloadPage(); }

std::int32_t TVuvBPlusPage::GetItem(std::int32_t KeyIndex, void* Item, std::int32_t MaxItemSize) {
  std::int32_t n = ItemSize(KeyIndex);
  if (n > MaxItemSize) n = MaxItemSize;
  if (n > 0) FStoragePage->CopyTo(itemBegin(*FStoragePage, KeyIndex, FItemOffset), Item, 0, n);
  return n;
}

void TVuvBPlusPage::DeleteKey(std::int32_t KeyIndex) { deleteItem(*FStoragePage, FItemOffset, KeyIndex); }

void TVuvBPlusPage::OverwriteKey(std::int32_t KeyIndex, const void* Data, std::int32_t Size) {
  VUV_INVARIANT(ItemSize(KeyIndex) == Size);
  FStoragePage->CopyFrom(Data, 0, itemBegin(*FStoragePage, KeyIndex, FItemOffset), Size);
}

void TVuvBPlusPage::insertBytes(std::int32_t KeyIndex, const void* Data, std::int32_t Size) {
  auto& s = *FStoragePage;
  const std::int32_t c = itemCount(s);
  const std::int32_t b = itemBegin(s, KeyIndex, FItemOffset);
  const std::int32_t used = usedEnd(s, FItemOffset);
  // The caller made room: the items end below the directory of one more item.
  VUV_INVARIANT(KeyIndex >= 0 && KeyIndex <= c && used + Size <= s.PageSize() - 4 - 2 * c);
  if (used > b) s.Copy(b, b + Size, used - b);
  shiftItemEnds(s, KeyIndex, c, 1, Size);
  s.CopyFrom(Data, 0, b, Size);
  setItemEnd(s, KeyIndex, b + Size);
  setItemCount(s, c + 1);
}

std::int32_t TVuvBPlusPage::Count() { return itemCount(*FStoragePage); }

const std::uint8_t* TVuvBPlusPage::ItemAddress(std::int32_t KeyIndex) {
  return FStoragePage->GetAddress(itemBegin(*FStoragePage, KeyIndex, FItemOffset));
}

std::int32_t TVuvBPlusPage::ItemSize(std::int32_t KeyIndex) {
  return itemEnd(*FStoragePage, KeyIndex) - itemBegin(*FStoragePage, KeyIndex, FItemOffset);
}

std::int32_t TVuvBPlusPage::ItemEnd(std::int32_t KeyIndex) { return itemEnd(*FStoragePage, KeyIndex); }

std::int32_t TVuvBPlusPage::UsedEnd() { return usedEnd(*FStoragePage, FItemOffset); }

std::int32_t TVuvBPlusPage::FreeSpace() { return FStoragePage->PageSize() - 2 * Count() - UsedEnd() - 2; }

std::int32_t TVuvBPlusPage::Fill() { return (UsedEnd() + 2 * Count() + 2) * 100 / FStoragePage->PageSize(); }

bool TVuvBPlusPage::IsLess(const void* X, const void* Y) {
  bool equal = false;
  if (FKeyOrder) return FKeyOrder->Less(*FKeyOrder, X, Y, equal);
  if (FLessFunction) return FLessFunction(X, Y, FIsLessParameter, &kNoOptions, equal);
  return FOnIsLess(X, Y, FIsLessParameter, &kNoOptions, equal);
}

std::int32_t TVuvBPlusPage::UpperBound(const void* Key) {
  // The page's bytes are read in place: count and directory at its end, items from the start.
  const std::uint8_t* page = FStoragePage->Memory();
  const std::int32_t size = FStoragePage->PageSize();
  const auto u16 = [&](std::int32_t At) {
    std::uint16_t v;
    std::memcpy(&v, page + At, 2);
    return static_cast<std::int32_t>(v);
  };
  std::int32_t lo = -1, hi = static_cast<std::int16_t>(u16(size - 2));
  storage::prefetchNode(page, size);
  const auto search = [&](auto&& Less) {
    while (lo + 1 < hi) {
      const std::int32_t mid = (lo + hi) / 2;
      const std::int32_t begin = mid == 0 ? FItemOffset : u16(size - 4 - 2 * (mid - 1));
      if (Less(page + begin))
        hi = mid;
      else
        lo = mid;
    }
  };
  if (const TVuvKeyOrder* order = FKeyOrder) {
    // The bound order called at once on every probe, as IsLess would call it.
    search([order, Key](const std::uint8_t* Item) {
      bool equal = false;
      return order->Less(*order, Key, Item, equal);
    });
  } else {
    search([this, Key](const std::uint8_t* Item) { return IsLess(Key, Item); });
  }
  return hi;
}

// ---- TVuvBPlusInnerPage

TVuvBPlusInnerPage::TVuvBPlusInnerPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction,
                                       const void* CompareParam)
    : TVuvBPlusPage(std::move(PageSite), std::move(CompareFunction), CompareParam, kInnerItemOffset) {}

std::uint16_t TVuvBPlusInnerPage::GetKeySize(std::int32_t KeyIndex) {
  return static_cast<std::uint16_t>(ItemSize(KeyIndex) - 4);
}

void TVuvBPlusInnerPage::MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest) {
  static_cast<TVuvBPlusInnerPage&>(Dest).SetChildPageNo(GetChildPageNo(KeyIndex + 1));
  TVuvBPlusPage::MoveKeys(KeyIndex + 1, Dest);
  DeleteKey(KeyIndex);
}

bool TVuvBPlusInnerPage::CanInsert(std::int32_t KeySize) { return FreeSpace() >= KeySize + 6; }

bool TVuvBPlusInnerPage::CanMerge(std::int32_t ParentKeySize, TVuvStoragePageSite& PageSite) {
  const std::int32_t counts = Count() + itemCount(PageSite);
  return FStoragePage->PageSize() >=
         ParentKeySize + UsedEnd() + usedEnd(PageSite, FItemOffset) + 2 * counts + 4;
}

void TVuvBPlusInnerPage::InsertKey(std::int32_t KeyIndex, const void* Key, const void* Data, std::int32_t KeySize) {
  std::vector<std::uint8_t> item(static_cast<std::size_t>(KeySize) + 4);
  std::memcpy(item.data(), Key, static_cast<std::size_t>(KeySize));
  std::memcpy(item.data() + KeySize, Data, 4);
  insertBytes(KeyIndex, item.data(), KeySize + 4);
}

std::int32_t TVuvBPlusInnerPage::GetChildPageNo(std::int32_t KeyIndex) {
  return KeyIndex == 0 ? FStoragePage->ReadInt32(0) : FStoragePage->ReadInt32(itemEnd(*FStoragePage, KeyIndex - 1) - 4);
}

void TVuvBPlusInnerPage::SetChildPageNo(std::int32_t PageNo) { FStoragePage->WriteInt32(0, PageNo); }

std::int32_t TVuvBPlusInnerPage::FindFollowUpPage(const void* Key, const void* Options) {
  if (Options == nullptr) return GetChildPageNo(UpperBound(Key));
  std::int32_t lo = -1, hi = Count();
  while (lo + 1 < hi) {
    const std::int32_t mid = (lo + hi) / 2;
    bool equal = false;
    if (FOnIsLess(Key, ItemAddress(mid), FIsLessParameter, Options, equal))
      hi = mid;
    else
      lo = mid;
  }
  return GetChildPageNo(hi);
}

std::int32_t TVuvBPlusInnerPage::ChildIndex(std::int32_t ChildPageNo) {
  const std::int32_t c = Count();
  std::int32_t i = 0;
  while (i <= c && GetChildPageNo(i) != ChildPageNo) ++i;
  return i;
}

// ---- TVuvBPlusLeafPage

TVuvBPlusLeafPage::TVuvBPlusLeafPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction,
                                     const void* CompareParam, std::uint16_t ValueSize)
    : TVuvBPlusPage(std::move(PageSite), std::move(CompareFunction), CompareParam, kLeafItemOffset),
      FValueSize(ValueSize),
      FWorkPageSite(FStoragePage->CreateSibling()) {}

TVuvBPlusLeafPage::~TVuvBPlusLeafPage() = default;

std::uint16_t TVuvBPlusLeafPage::GetKeySize(std::int32_t KeyIndex) {
  return static_cast<std::uint16_t>(ItemSize(KeyIndex) - FValueSize);
}

void TVuvBPlusLeafPage::MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest) {
  auto& right = static_cast<TVuvBPlusLeafPage&>(Dest);
  const std::int32_t oldNext = NextPageNo();
  right.SetPrevPageNo(PageNo());
  right.SetNextPageNo(oldNext);
  if (oldNext != 0) {
    FWorkPageSite->LoadPage(oldNext);
    FWorkPageSite->WriteInt32(0, right.PageNo());
    FWorkPageSite->UnloadPage();
  }
  SetNextPageNo(right.PageNo());
  TVuvBPlusPage::MoveKeys(KeyIndex, Dest);
}

void TVuvBPlusLeafPage::AppendKeys(TVuvStoragePageSite& Source) {
  TVuvBPlusPage::AppendKeys(Source);
  const std::int32_t next = Source.ReadInt32(4);
  SetNextPageNo(next);
  if (next != 0) {
    // The following leaf now follows this page.
    FWorkPageSite->LoadPage(next);
    FWorkPageSite->WriteInt32(0, PageNo());
    FWorkPageSite->UnloadPage();
  }
}

bool TVuvBPlusLeafPage::CanInsert(std::int32_t KeySize) { return FreeSpace() >= KeySize + FValueSize + 2; }

bool TVuvBPlusLeafPage::CanMerge(std::int32_t, TVuvStoragePageSite& PageSite) {
  const std::int32_t counts = Count() + itemCount(PageSite);
  return FStoragePage->PageSize() >= UsedEnd() + usedEnd(PageSite, FItemOffset) - 8 + 2 * counts + 2;
}

void TVuvBPlusLeafPage::InitializePage() {
  TVuvBPlusPage::InitializePage();
  SetPrevPageNo(0);
  SetNextPageNo(0);
}

void TVuvBPlusLeafPage::InsertKey(std::int32_t KeyIndex, const void* Key, const void*, std::int32_t KeySize) {
  insertBytes(KeyIndex, Key, KeySize);
}

std::int32_t TVuvBPlusLeafPage::GetKey(std::int32_t KeyIndex, void* Key) {
  const std::int32_t n = GetKeySize(KeyIndex);
  if (n > 0) FStoragePage->CopyTo(itemBegin(*FStoragePage, KeyIndex, FItemOffset), Key, 0, n);
  return n;
}

std::int32_t TVuvBPlusLeafPage::PrevPageNo() { return FStoragePage->ReadInt32(0); }
std::int32_t TVuvBPlusLeafPage::NextPageNo() { return FStoragePage->ReadInt32(4); }
void TVuvBPlusLeafPage::SetPrevPageNo(std::int32_t PageNo) { FStoragePage->WriteInt32(0, PageNo); }
void TVuvBPlusLeafPage::SetNextPageNo(std::int32_t PageNo) { FStoragePage->WriteInt32(4, PageNo); }

// ---- TVuvBPlusTree

namespace {
// UpperBound's answer for Key on Page (the number of its items not greater than Key), told by
// comparing Key with the items next to slot Near when the answer lies within one item of
// Near + 1 (the place behind the item at Near): two compares where a search of a full leaf takes
// seven or more. Anywhere else, and when Near is below 0, the whole page is searched.
std::int32_t upperBoundNear(TVuvBPlusPage& Page, std::int32_t Near, const void* Key) {
  const std::int32_t c = Page.Count();
  if (Near >= 0 && c > 0) {
    const std::int32_t s = std::min(Near, c - 1);
    if (Page.IsLess(Key, Page.ItemAddress(s))) {
      // Item s is greater than Key: the answer is s when item s - 1 (if any) is not.
      if (s == 0 || !Page.IsLess(Key, Page.ItemAddress(s - 1))) return s;
    } else {
      // Item s is not greater than Key: the answer is the first place behind it, at most two
      // on, whose item is greater than Key (or the page's end).
      for (std::int32_t u = s + 1; u <= s + 2 && u <= c; ++u)
        if (u == c || Page.IsLess(Key, Page.ItemAddress(u))) return u;
    }
  }
  return Page.UpperBound(Key);
}
}  // namespace

TVuvBPlusTree::TVuvBPlusTree(TVuvClientStorage* Storage, std::uint16_t, std::uint16_t AOffset,
                             TVglFun CompareFunction)
    : FStorage(Storage),
      FOffset(AOffset),
      FOnIsLess(std::move(CompareFunction)),
      FLessFunction(plainFunction(FOnIsLess)) {}

TVuvBPlusTree::TVuvBPlusTree(TVuvClientStorage* Storage, const TVuvBPlusTree& Source)
    : FStorage(Storage),
      FOffset(Source.FOffset),
      FOnIsLess(Source.FOnIsLess),
      FLessFunction(plainFunction(FOnIsLess)),
      FFirstPageNo(Source.FFirstPageNo),
      FItemSizeFunction(Source.FItemSizeFunction) {}

TVuvBPlusTree::~TVuvBPlusTree() { Close(); }

std::unique_ptr<TVuvTreeBase> TVuvBPlusTree::Clone(TVuvClientStorage* Storage) {
  return std::make_unique<TVuvBPlusTree>(Storage, *this);
}

TVuvStoragePageSite& TVuvBPlusTree::header() {
  FHeaderPageSite->LoadPage(0);
  return *FHeaderPageSite;
}

std::int16_t TVuvBPlusTree::Height() { return header().ReadInt16(FOffset + 4); }
std::int32_t TVuvBPlusTree::ItemCount() { return hdr32(kItemCount); }
std::int32_t TVuvBPlusTree::PageSize() { return hdr32(kPageSize); }

bool TVuvBPlusTree::less(const void* X, const void* Y) {
  bool equal = false;
  if (FKeyOrder) return FKeyOrder->Less(*FKeyOrder, X, Y, equal);
  if (FLessFunction) return FLessFunction(X, Y, FIsLessParam, &kNoOptions, equal);
  return FOnIsLess(X, Y, FIsLessParam, &kNoOptions, equal);
}

std::unique_ptr<TVuvBPlusPage> TVuvBPlusTree::newPage(bool Leaf) {
  std::unique_ptr<TVuvBPlusPage> page;
  if (Leaf)
    page = std::make_unique<TVuvBPlusLeafPage>(FStorage->CreatePageSite(), FOnIsLess, FIsLessParam, FValueSize);
  else
    page = std::make_unique<TVuvBPlusInnerPage>(FStorage->CreatePageSite(), FOnIsLess, FIsLessParam);
  page->SetKeyOrder(FKeyOrder);
  return page;
}

void TVuvBPlusTree::SetKeyOrder(const TVuvKeyOrder* Order) {
  FKeyOrder = Order;
  for (auto& p : FPages)
    if (p) p->SetKeyOrder(Order);
  for (Finger& f : FFingers)
    if (f.Leaf) f.Leaf->SetKeyOrder(Order);
}

// The object of level L, made on first use as an inner page above the leaf level and as a
// leaf page on it.
TVuvBPlusPage& TVuvBPlusTree::levelPage(int L, bool Leaf) {
  const auto l = static_cast<std::size_t>(L);
  if (FPages.size() <= l) FPages.resize(l + 1);
  auto& page = FPages[l];
  if (!page || (page->ItemOffset() == kLeafItemOffset) != Leaf) page = newPage(Leaf);
  return *page;
}

void TVuvBPlusTree::loadLevel(int L, std::int32_t PageNo, bool Leaf) {
  auto& p = levelPage(L, Leaf);
  if (p.PageNo() != PageNo || !p.IsLoaded()) loadSound(p.PageSite(), PageNo, Leaf);
}

[[noreturn]] void TVuvBPlusTree::corrupt() { throw EVuvEngine(engine::errIndexCorrupt, {FormatArg(FStorage->Name())}); }

bool TVuvBPlusTree::isTreePage(std::int32_t PageNo) {
  return PageNo >= FFirstPageNo && PageNo < hdr32(kPageCount);
}

void TVuvBPlusTree::loadSound(TVuvStoragePageSite& Site, std::int32_t PageNo, bool Leaf) {
  if (!isTreePage(PageNo)) corrupt();
  Site.LoadPage(PageNo);
  const auto n = static_cast<std::size_t>(PageNo);
  const std::uint8_t kind = Leaf ? kCheckedLeaf : kCheckedInner;
  if (n < FChecked.size() && FChecked[n] == kind) return;
  // An inner item is a key of at least one byte and a child link; a leaf item at least a byte.
  bool sound = layoutIsSound(Site, Leaf ? kLeafItemOffset : kInnerItemOffset, Leaf ? 1 : 5,
                             Leaf ? MaxItemSize() : MaxItemSize() + 4);
  if (sound && Leaf) {
    for (const int at : {0, 4}) {
      const std::int32_t link = Site.ReadInt32(at);
      if (link != 0 && !isTreePage(link)) sound = false;
    }
  }
  if (sound && FItemSizeFunction) {
    // The compare reads an item by the lengths stored in it: they must stay inside its slot.
    const std::int32_t start = Leaf ? kLeafItemOffset : kInnerItemOffset, link = Leaf ? 0 : 4;
    // The page is read in place: its layout was found whole just now.
    const std::int32_t c = itemCount(Site), size = Site.PageSize();
    const std::uint8_t* page = Site.Memory();
    std::int32_t b = start;
    for (std::int32_t k = 0; k < c && sound; ++k) {
      const std::int32_t e = directoryEnd(page, size, k), n = e - b - link;
      sound = FItemSizeFunction(page + b, n) <= n;
      b = e;
    }
  }
  if (!sound) {
    // Not left positioned there: a later step must not take the page as checked.
    Site.UnloadPage();
    corrupt();
  }
  if (FChecked.size() <= n) FChecked.resize(n + 1, 0);
  FChecked[n] = kind;
}

void TVuvBPlusTree::Undo() {
  changed();
  FChecked.clear();
  FStorage->Undo();
}

TVuvBPlusLeafPage& TVuvBPlusTree::descend(const void* Probe) { return descend(Probe, Height(), hdr32(kRoot)); }

TVuvBPlusLeafPage& TVuvBPlusTree::descend(const void* Probe, int Height, std::int32_t Root) {
  const int h = Height;
  Descent& d = FDescent;
  d.Depth = 0;
  d.Stamp = 0;
  loadLevel(0, Root, h == 1);
  for (int l = 0; l + 1 < h; ++l) {
    // As FindFollowUpPage: the child after the separators not greater than Probe.
    auto& page = inner(l);
    const std::int32_t child = page.UpperBound(Probe);
    if (l < kPathLevels) {
      d.Child[static_cast<std::size_t>(l)] = child;
      d.Depth = l + 1;
    }
    loadLevel(l + 1, page.GetChildPageNo(child), l + 2 == h);
  }
  return leafAt(h - 1);
}

TVuvBPlusLeafPage& TVuvBPlusTree::descendEdge(int From, bool Rightmost) {
  const int h = Height();
  if (From == 0) loadLevel(0, hdr32(kRoot), h == 1);
  for (int l = From; l + 1 < h; ++l) {
    auto& p = inner(l);
    loadLevel(l + 1, p.GetChildPageNo(Rightmost ? p.Count() : 0), l + 2 == h);
  }
  return leafAt(h - 1);
}

std::int32_t TVuvBPlusTree::allocPage() {
  const std::int32_t n = hdr32(kPageCount);
  if (n == INT32_MAX) throw EVuvEngine(engine::errCapacityReached, {FormatArg(FStorage->Name())});
  setHdr32(kPageCount, n + 1);
  return n;
}

void TVuvBPlusTree::freePage(std::int32_t PageNo) {
  const std::int32_t n = hdr32(kPageCount);
  if (n == PageNo + 1) {
    for (auto& p : FPages)
      if (p && p->PageNo() == PageNo) p->UnloadPage();
    unloadFingers();
    FWorkPageSite->UnloadPage();
    setHdr32(kPageCount, n - 1);
    FStorage->SetPageCount(n - 1);
    return;
  }
  FWorkPageSite->LoadPage(PageNo);
  FWorkPageSite->WriteInt32(0, hdr32(kFreePage));
  setHdr32(kFreePage, PageNo);
}

void TVuvBPlusTree::New(std::int32_t APageSize, const void* CompareParam) {
  changed();
  auto site = FStorage->CreatePageSite();
  site->InitPage(0);
  site->WriteInt32(FOffset + kPageSize, APageSize);
  site->WriteInt16(FOffset + 4, 0);
  site->WriteInt32(FOffset + kPageCount, FFirstPageNo);
  site->WriteInt32(FOffset + kRoot, 0);
  site->WriteInt32(FOffset + kFreePage, 0);
  site->WriteInt32(FOffset + kItemCount, 0);
  site.reset();
  FStorage->Flush();
  Open(CompareParam);
}

void TVuvBPlusTree::Open(const void* CompareParam) {
  changed();
  FIsLessParam = CompareParam;
  FChecked.clear();
  FWorkPageSite = FStorage->CreatePageSite();
  FHeaderPageSite = FStorage->CreatePageSite();
  FHeaderPageSite->LoadPage(0);
  FValueSize = 0;
  FPages.clear();
  FPages.reserve(10);
  for (Finger& f : FFingers) f = Finger();
  FDescent = Descent();
  FPath = PathFinger();
}

bool TVuvBPlusTree::IsHeaderSound() {
  const std::int32_t pages = hdr32(kPageCount);
  if (pages < FFirstPageNo || pages > FStorage->PageCount()) return false;
  const std::int32_t height = Height();
  if (height < 0 || height >= pages || hdr32(kItemCount) < 0) return false;
  const std::int32_t root = hdr32(kRoot);
  return height == 0 || (root >= FFirstPageNo && root < pages);
}

void TVuvBPlusTree::Close() {
  changed();
  FChecked.clear();
  FPages.clear();
  for (Finger& f : FFingers) f = Finger();
  FDescent = Descent();
  FPath = PathFinger();
  FWorkPageSite.reset();
  FHeaderPageSite.reset();
}

void TVuvBPlusTree::Preload() {
  changed();
  const std::int32_t n = hdr32(kPageCount);
  for (std::int32_t p = 1; p < n; ++p) FWorkPageSite->LoadPage(p);
}

void TVuvBPlusTree::Flush() {
  // Writing the pages out moves none of them: the fingers stay on their leaves, so that a run
  // of changes committed one by one keeps finding its items there.
  const std::uint64_t before = FStamp;
  changed();
  keepFingers(before);
  if (FPath.Stamp == before) {
    FPath.Stamp = FStamp;
    FPath.Searched = false;
  }
  FStorage->Flush();
  const std::int32_t n = hdr32(kPageCount);
  if (FStorage->PageCount() != n) {
    FWorkPageSite->UnloadPage();
    FStorage->SetPageCount(n);
    FStorage->Flush();
  }
}

void TVuvBPlusTree::Update() {
  changed();
  FChecked.clear();
  unloadFingers();
  FWorkPageSite->UnloadPage();
  FHeaderPageSite->UnloadPage();
  dropLevels();
  FStorage->Invalidate();
  FHeaderPageSite->LoadPage(0);
}

void TVuvBPlusTree::Clear() {
  changed();
  FChecked.clear();
  dropLevels();
  unloadFingers();
  FWorkPageSite->UnloadPage();
  setHeight(0);
  setHdr32(kRoot, 1);
  setHdr32(kFreePage, 0);
  setHdr32(kPageCount, FFirstPageNo);
  setHdr32(kItemCount, 0);
  FStorage->SetPageCount(FFirstPageNo);
}

// Inserts a key (with the child link Data on inner levels) at position P of level L,
// splitting the page first when it has no room.
void TVuvBPlusTree::insertAt(int L, std::int32_t P, const std::uint8_t* Key, std::int32_t KeySize,
                             const void* Data) {
  while (!level(L).CanInsert(KeySize)) split(L, P);
  level(L).InsertKey(P, Key, Data, KeySize);
}

void TVuvBPlusTree::split(int& L, std::int32_t& P) {
  if (L == 0) {
    // A new root above the old one.
    const std::int32_t oldRoot = level(0).PageNo();
    const std::int32_t newRoot = allocPage();
    FPages.insert(FPages.begin(), newPage(false));
    setHeight(static_cast<std::int16_t>(Height() + 1));
    auto& r = inner(0);
    r.CreatePage(newRoot);
    r.SetChildPageNo(oldRoot);
    setHdr32(kRoot, newRoot);
    ++L;
  }
  const bool leaf = isLeaf(L);
  auto& page = level(L);
  const std::int32_t rightNo = allocPage();
  std::unique_ptr<TVuvBPlusPage> right = newPage(leaf);
  right->CreatePage(rightNo);
  const std::int32_t c = page.Count();
  std::int32_t k = 0;
  if (P == c && onRightEdge(L)) {
    // The new item goes behind every item of the tree's last page on this level, as items
    // arriving in ascending order do: the page keeps all but its last item and the right page
    // starts with that one and the new item, so such pages stay full instead of half full.
    k = c - 1;
  } else {
    const std::int32_t middle = (page.ItemOffset() + page.UsedEnd()) / 2;
    while (k < c - 1 && page.ItemEnd(k) < middle) ++k;
    if (k == P - 1) k = P;
  }
  // Both halves keep at least one item (a leaf), or the separator leaves a valid inner page.
  if (leaf) {
    if (k < 1) k = 1;
    if (k > c - 1) k = c - 1;
    // The separator must be greater than every item kept on the left, or a search for a
    // duplicate straddling the split would descend right and miss the left copies: move the
    // split to the nearest boundary between different items.
    auto differs = [&](std::int32_t j) { return page.IsLess(page.ItemAddress(j - 1), page.ItemAddress(j)); };
    if (!differs(k)) {
      for (std::int32_t d = 1; d < c; ++d) {
        if (k - d >= 1 && differs(k - d)) {
          k -= d;
          break;
        }
        if (k + d <= c - 1 && differs(k + d)) {
          k += d;
          break;
        }
      }
    }
  } else if (k > c - 1) {
    k = c - 1;
  }
  const std::int32_t sepSize = page.GetKeySize(k);
  std::vector<std::uint8_t> sep(page.ItemAddress(k), page.ItemAddress(k) + sepSize);
  page.MoveKeys(k, *right);
  const std::int32_t pageNo = page.PageNo();
  // The separator goes into the parent with the right page as its child, right behind the
  // link to this page: the parent may hold separators equal to it (copies of an item over
  // several leaves), and the order of the parent's children must stay the order of the leaf
  // chain.
  const int h0 = Height();
  const std::int32_t pp = inner(L - 1).ChildIndex(pageNo);
  if (pp > level(L - 1).Count()) corrupt();
  insertAt(L - 1, pp, sep.data(), sepSize, &rightNo);
  if (Height() != h0) ++L;  // the parent split up to the root: this page moved one level down
  const std::int32_t cut = leaf ? k : k + 1;
  if (P > k) {
    FPages[static_cast<std::size_t>(L)] = std::move(right);
    P -= cut;
  } else {
    loadLevel(L, pageNo, leaf);
  }
}

// Whether the page of level L is the last child of every page above it: the last page of its
// level, the one that items greater than every stored item reach.
bool TVuvBPlusTree::onRightEdge(int L) {
  for (int l = 0; l < L; ++l) {
    auto& p = inner(l);
    if (p.GetChildPageNo(p.Count()) != level(l + 1).PageNo()) return false;
  }
  return true;
}

void TVuvBPlusTree::checkInsertable(std::int32_t ItemSize, std::int32_t Count) {
  if (ItemSize > MaxItemSize() || ItemSize <= 0)
    throw EVuvEngine(engine::errIndexDataTooLarge, {FormatArg(FStorage->Name())});
  // The item count cannot go beyond the largest number it holds.
  if (Count >= CalcCapacity()) throw EVuvEngine(engine::errCapacityReached, {FormatArg(FStorage->Name())});
}

void TVuvBPlusTree::Insert(const void* Item, std::int32_t ItemSize) {
  checkInsertable(ItemSize, hdr32(kItemCount));
  // Item goes where the last search ended when it sorts there (as a new key does after the
  // search that showed it unique): that search's path stands, and no second descent is made.
  const int height = Height();
  std::int32_t slot = 0;
  const bool near = fingerPlace(height, hdr32(kRoot), Item, slot);
  const bool placed = !near && placeHolds(height, hdr32(kRoot), Item);
  if (placed) {
    slot = FDescent.Slot;
  } else if (!near && height != 0 && !fingerSearch(height, hdr32(kRoot), Item, slot)) {
    slot = descend(Item).UpperBound(Item);
    fingerNote(height, slot);
  }
  const std::uint64_t stamp = FStamp;
  const std::int32_t pages = hdr32(kPageCount);
  changed();
  const auto* item = static_cast<const std::uint8_t*>(Item);
  if (height == 0) {
    const std::int32_t pageNo = allocPage();
    setHeight(1);
    auto& leaf = static_cast<TVuvBPlusLeafPage&>(levelPage(0, true));
    leaf.CreatePage(pageNo);
    setHdr32(kRoot, pageNo);
    leaf.InsertKey(0, item, nullptr, ItemSize);
  } else {
    insertAt(height - 1, slot, item, ItemSize, nullptr);
    // No page split: the path stands, and the finger is put behind the new item.
    if (hdr32(kPageCount) == pages) fingerKeep(stamp, slot + 1);
  }
  setHdr32(kItemCount, hdr32(kItemCount) + 1);
}

void TVuvBPlusTree::bulkSeparator(std::vector<std::unique_ptr<TVuvBPlusPage>>& Up, std::size_t Level,
                                  const std::uint8_t* Key, std::int32_t KeySize, std::int32_t Child,
                                  std::int32_t Left) {
  // The key may lie in a page of the level below: it is kept apart while pages are made.
  const std::vector<std::uint8_t> key(Key, Key + KeySize);
  if (Up.size() == Level) {
    // The level below got its second page: a page above takes both.
    auto p = newPage(false);
    p->CreatePage(allocPage());
    static_cast<TVuvBPlusInnerPage&>(*p).SetChildPageNo(Left);
    Up.push_back(std::move(p));
  }
  auto& page = *Up[Level];
  if (page.CanInsert(KeySize)) {
    page.InsertKey(page.Count(), key.data(), &Child, KeySize);
    return;
  }
  // The page is full: a new page starts with Child as its leftmost child and the separator
  // moves up, as a split of an inner page moves its middle item up.
  auto next = newPage(false);
  next->CreatePage(allocPage());
  static_cast<TVuvBPlusInnerPage&>(*next).SetChildPageNo(Child);
  const std::int32_t full = page.PageNo(), nextNo = next->PageNo();
  Up[Level] = std::move(next);
  bulkSeparator(Up, Level + 1, key.data(), KeySize, nextNo, full);
}

void TVuvBPlusTree::BulkInsert(const TVuvBulkItemSource& Next) {
  const bool* ordered = bulkOrderFlag(Next);
  const void* item = nullptr;
  std::int32_t size = 0;
  bool more = Next(item, size);
  if (Height() != 0) {
    // A tree that holds items takes them one by one.
    for (; more; more = Next(item, size)) Insert(item, size);
    return;
  }
  changed();
  dropLevels();
  // The pages are filled from left to right: the current leaf and the last page of every inner
  // level above it (Up[0] right above the leaves) stay loaded.
  std::unique_ptr<TVuvBPlusPage> leaf;
  std::vector<std::unique_ptr<TVuvBPlusPage>> up;
  std::int32_t count = hdr32(kItemCount);
  std::int32_t firstLeaf = 0;
  // The header takes the pages written so far, also when an item is refused.
  const auto finish = [&] {
    if (leaf) {
      setHdr32(kRoot, up.empty() ? firstLeaf : up.back()->PageNo());
      setHeight(static_cast<std::int16_t>(up.size() + 1));
      setHdr32(kItemCount, count);
    }
    leaf.reset();
    up.clear();
    changed();
  };
  try {
    for (; more; more = Next(item, size)) {
      checkInsertable(size, count);
      const auto* bytes = static_cast<const std::uint8_t*>(item);
      if (!leaf) {
        leaf = newPage(true);
        leaf->CreatePage(allocPage());
        firstLeaf = leaf->PageNo();
      } else if (!(ordered && *ordered) && leaf->IsLess(bytes, leaf->ItemAddress(leaf->Count() - 1))) {
        // Out of order: the rest goes in one by one. An item the source vouches for is not
        // compared.
        break;
      }
      auto& l = *leaf;
      if (l.CanInsert(size)) {
        l.InsertKey(l.Count(), bytes, nullptr, size);
      } else {
        // The leaf is full: the next one starts. Copies of the new item at the end of the full
        // leaf move along when they fit, so that the separator is greater than every item left
        // behind (as a split keeps it).
        const std::int32_t c = l.Count();
        std::int32_t k = c;
        while (k > 1 && !l.IsLess(l.ItemAddress(k - 1), bytes)) --k;
        if (k < c && !l.IsLess(l.ItemAddress(k - 1), bytes)) k = c;
        if (k < c &&
            l.PageSite().PageSize() - kLeafItemOffset - (l.UsedEnd() - l.ItemEnd(k - 1)) - 2 * (c - k + 1) - 2 < size)
          k = c;
        auto right = newPage(true);
        right->CreatePage(allocPage());
        l.MoveKeys(k, *right);
        right->InsertKey(right->Count(), bytes, nullptr, size);
        const std::int32_t leftNo = l.PageNo();
        leaf = std::move(right);
        bulkSeparator(up, 0, leaf->ItemAddress(0), leaf->GetKeySize(0), leaf->PageNo(), leftNo);
      }
      ++count;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  for (; more; more = Next(item, size)) Insert(item, size);
}

void TVuvBPlusTree::countOff() {
  // A count that is already 0 (or below) was damaged: it is not taken further down.
  const std::int32_t n = hdr32(kItemCount);
  if (n > 0) setHdr32(kItemCount, n - 1);
}

bool TVuvBPlusTree::Delete(const void* Key) {
  // A key whose place the last search found (as a replacement refused for the item it was
  // to replace) is deleted there without a second descent.
  // The height and the root read once: nothing before the rebalancing changes them.
  const int height = Height();
  if (height == 0) {
    changed();
    return false;
  }
  const std::int32_t root = hdr32(kRoot);
  const bool placed = placeHolds(height, root, Key);
  const std::uint64_t before = FStamp;
  changed();
  Finger& finger = FFingers[0];
  if (!placed && finger.Try) {
    // Removed from the finger's leaf when it holds the key and stays filled enough: no
    // rebalancing follows, which would need the path above the leaf.
    const std::int32_t k = fingerFind(finger, before, Key);
    if (k >= 0) {
      TVuvBPlusPage& leaf = *finger.Leaf;
      const std::int32_t used = leaf.UsedEnd() - leaf.ItemSize(k) + 2 * (leaf.Count() - 1) + 2;
      if (used * 100 / leaf.PageSite().PageSize() >= 30) {
        leaf.DeleteKey(k);
        finger.Slot = k;
        countOff();
        keepFingers(before);
        return true;
      }
    }
    finger.Try = false;
  }
  auto& leaf = placed ? leafAt(height - 1) : descend(Key, height, root);
  const int leafLevel = height - 1;
  const std::int32_t u = placed ? FDescent.Slot : leaf.UpperBound(Key);
  if (u == 0) {
    // A copy at the end of an earlier leaf: removed there; that leaf is not on the search
    // path, so it is left as it is (an emptied leaf is skipped by every walk).
    if (equalBefore(leaf, Key) == 0) return false;
    deleteItem(*FWorkPageSite, kLeafItemOffset, itemCount(*FWorkPageSite) - 1);
    countOff();
    return true;
  }
  if (less(leaf.ItemAddress(u - 1), Key)) {
    keepFingers(before);
    return false;
  }
  leaf.DeleteKey(u - 1);
  if (leaf.Fill() < 30) {
    rebalance(leafLevel);
  } else {
    setFinger(finger, leaf.PageNo());
    finger.Slot = u - 1;
    keepFingers(before);
  }
  countOff();
  return true;
}

bool TVuvBPlusTree::Replace(const void* Item, const void* NewItem, std::int32_t Size) {
  // The height read once: a descent does not change it.
  const int height = Height();
  if (height == 0) return false;
  const std::uint64_t before = FStamp;
  changed();
  Finger& finger = FFingers[1];
  TVuvBPlusPage* leaf = nullptr;
  std::int32_t u = 0;
  if (finger.Try) {
    const std::int32_t k = fingerFind(finger, before, Item);
    if (k >= 0) {
      leaf = finger.Leaf.get();
      u = k + 1;
      finger.Slot = k;
    } else {
      finger.Try = false;
    }
  }
  if (!leaf) {
    leaf = &descend(Item, height, hdr32(kRoot));
    u = leaf->UpperBound(Item);
    // Where Item lies, for the delete that follows a refusal.
    notePlace(height, u);
    if (u > 0 && !less(leaf->ItemAddress(u - 1), Item)) {
      setFinger(finger, leaf->PageNo());
      finger.Slot = u - 1;
    }
  }
  keepFingers(before);
  // Only an item with a neighbour on either side in its own leaf is replaced: the separators
  // above lie outside its first and last items, so a new item between the neighbours is found
  // by every search that found the old one. At a leaf's edge the caller deletes and inserts.
  if (u < 2 || u >= leaf->Count()) return false;
  const std::int32_t k = u - 1;
  if (less(leaf->ItemAddress(k), Item) || leaf->ItemSize(k) != Size) return false;
  if (!less(leaf->ItemAddress(k - 1), NewItem) || !less(NewItem, leaf->ItemAddress(u))) return false;
  leaf->OverwriteKey(k, NewItem, Size);
  // The item's place is unchanged: the fingers stay as they stood.
  const std::uint64_t kept = FStamp;
  changed();
  keepFingers(kept);
  return true;
}

std::int32_t TVuvBPlusTree::fingerFind(Finger& F, std::uint64_t Stamp, const void* Item) {
  if (F.Page == 0 || F.Stamp != Stamp) return -1;
  if (!F.Leaf) F.Leaf = newPage(true);
  TVuvBPlusPage& leaf = *F.Leaf;
  try {
    loadSound(leaf.PageSite(), F.Page, true);
  } catch (const Exception&) {
    // A page that cannot be read now is left to the descent, which reports it.
    return -1;
  }
  const std::int32_t u = upperBoundNear(leaf, F.Slot, Item);
  if (u == 0 || less(leaf.ItemAddress(u - 1), Item)) return -1;
  return u - 1;
}

void TVuvBPlusTree::setFinger(Finger& F, std::int32_t Page) {
  // Tried when two operations of its kind in a row found their items in the same leaf.
  F.Try = F.Page == Page;
  F.Page = Page;
  F.Stamp = FStamp;
}

void TVuvBPlusTree::keepFingers(std::uint64_t Before) {
  for (Finger& f : FFingers)
    if (f.Stamp == Before) f.Stamp = FStamp;
}

void TVuvBPlusTree::unloadFingers() {
  for (Finger& f : FFingers)
    if (f.Leaf) f.Leaf->UnloadPage();
}

void TVuvBPlusTree::rebalance(int L) {
  if (L == 0) {
    auto& root = level(0);
    if (root.Count() > 0) return;
    const std::int32_t rootNo = root.PageNo();
    const bool leaf = Height() == 1;
    const std::int32_t child = leaf ? 0 : inner(0).GetChildPageNo(0);
    FPages.erase(FPages.begin());
    freePage(rootNo);
    setHeight(static_cast<std::int16_t>(Height() - 1));
    setHdr32(kRoot, child);
    return;
  }
  auto& parent = inner(L - 1);
  const std::int32_t i = parent.ChildIndex(level(L).PageNo());
  bool done = false;
  if (i < parent.Count()) done = merge(L, i);
  if (!done && i > 0) merge(L, i - 1);
}

// Merges child J + 1 of the parent at level L - 1 into child J.
bool TVuvBPlusTree::merge(int L, std::int32_t J) {
  const bool leaf = isLeaf(L);
  auto& parent = inner(L - 1);
  const std::int32_t leftNo = parent.GetChildPageNo(J), rightNo = parent.GetChildPageNo(J + 1);
  loadLevel(L, leftNo, leaf);
  auto& left = level(L);
  loadSound(*FWorkPageSite, rightNo, leaf);
  const std::int32_t sepSize = parent.GetKeySize(J);
  if (!left.CanMerge(sepSize, *FWorkPageSite)) return false;
  if (!leaf) {
    // The separator comes down with the right page's leftmost child as its link.
    const std::int32_t leftmost = FWorkPageSite->ReadInt32(0);
    left.InsertKey(left.Count(), parent.ItemAddress(J), &leftmost, sepSize);
  }
  left.AppendKeys(*FWorkPageSite);
  freePage(rightNo);
  parent.DeleteKey(J);
  if (parent.Fill() < 50) rebalance(L - 1);
  return true;
}

// A page full of equal items splits between two of them, so copies of an item can lie at the
// end of the leaves before the one a search descends to. Answers the nearest non-empty leaf
// before Leaf whose last item equals Item (0 when there is none) and leaves the work cursor on it.
std::int32_t TVuvBPlusTree::equalBefore(TVuvBPlusLeafPage& Leaf, const void* Item) {
  if (!nonEmptyLeaf(Leaf.PrevPageNo(), true)) return 0;
  auto& s = *FWorkPageSite;
  const std::uint8_t* last = s.GetAddress(itemBegin(s, itemCount(s) - 1, kLeafItemOffset));
  return less(last, Item) ? 0 : s.PageNo();
}

// Positions the work cursor on the first non-empty leaf from Page on (following next or
// previous links).
bool TVuvBPlusTree::nonEmptyLeaf(std::int32_t Page, bool Backward) {
  auto& s = *FWorkPageSite;
  // A chain of leaves that runs into itself ends after as many steps as the tree has pages.
  for (std::int32_t steps = hdr32(kPageCount); Page != 0; --steps) {
    if (steps == 0) corrupt();
    loadSound(s, Page, true);
    if (itemCount(s) > 0) return true;
    Page = s.ReadInt32(Backward ? 0 : 4);
  }
  return false;
}

// Copies item K of the page under the work cursor.
void TVuvBPlusTree::copyOut(std::int32_t K, void* Dest) {
  auto& s = *FWorkPageSite;
  const std::int32_t b = itemBegin(s, K, kLeafItemOffset);
  s.CopyTo(b, Dest, 0, itemEnd(s, K) - b);
}

std::int16_t TVuvBPlusTree::FindFirst(void* Item, std::int32_t) {
  FHintPage = 0;
  if (Height() == 0) return 1;
  if (!nonEmptyLeaf(descendEdge(0, false).PageNo(), false)) return 1;
  copyOut(0, Item);
  remember(FWorkPageSite->PageNo(), 0);
  return 0;
}

std::int16_t TVuvBPlusTree::FindLast(void* Item, std::int32_t) {
  FHintPage = 0;
  if (Height() == 0) return 1;
  if (!nonEmptyLeaf(descendEdge(0, true).PageNo(), true)) return 1;
  const std::int32_t last = itemCount(*FWorkPageSite) - 1;
  copyOut(last, Item);
  remember(FWorkPageSite->PageNo(), last);
  return 0;
}

std::int32_t TVuvBPlusTree::hintSlot() {
  if (FHintPage == 0 || FHintStamp != FStamp) return -1;
  auto& s = *FWorkPageSite;
  if (s.PageNo() != FHintPage || s.StorageTile() == nullptr) loadSound(s, FHintPage, true);
  const std::int32_t k = FHintSlot;
  return k >= 0 && k < itemCount(s) ? k : -1;
}

bool TVuvBPlusTree::isItemAt(const void* Item, std::int32_t K, std::int32_t Room) {
  auto& s = *FWorkPageSite;
  const std::int32_t b = itemBegin(s, K, kLeafItemOffset);
  const std::uint8_t* here = s.GetAddress(b);
  // A walk hands back the item it was given: when the bytes its compare reads are those of the
  // slot, neither orders before the other, and no key compare is needed to say so. Only where
  // Item's buffer is as large as the answer's can its bytes be read that far.
  if (FStepItemsWhole && FItemSizeFunction) {
    const std::int32_t size = itemEnd(s, K) - b;
    if (size <= Room && std::memcmp(here, Item, static_cast<std::size_t>(size)) == 0 &&
        FItemSizeFunction(static_cast<const std::uint8_t*>(Item), size) <= size)
      return true;
  }
  return !less(here, Item) && !less(Item, here);
}

// The leaves hold the items in order, copies of an item next to each other. When Item is the
// item at the remembered position and the next item in the chain is greater, that one is the
// first item greater than Item, which a search answers. A step backward answers the item
// before the last copy of Item: the remembered item must be the only copy (its neighbour
// on the page greater) and the item before it smaller. Anything else is left to a search.
bool TVuvBPlusTree::stepFromHint(const void* Item, bool Backward, void* Dest, std::int32_t Room) {
  const std::int32_t k = hintSlot();
  if (k < 0) return false;
  auto& s = *FWorkPageSite;
  const std::int32_t c = itemCount(s);
  auto at = [&](std::int32_t K) { return s.GetAddress(itemBegin(s, K, kLeafItemOffset)); };
  if (!isItemAt(Item, k, Room)) return false;
  if (Backward) {
    if (k + 1 >= c || !less(Item, at(k + 1))) return false;
    if (k > 0) {
      if (!less(at(k - 1), Item)) return false;
      copyOut(k - 1, Dest);
      remember(s.PageNo(), k - 1);
      return true;
    }
    if (!nonEmptyLeaf(s.ReadInt32(0), true)) return false;
    const std::int32_t last = itemCount(s) - 1;
    if (!less(at(last), Item)) return false;
    copyOut(last, Dest);
    remember(s.PageNo(), last);
    return true;
  }
  if (k + 1 < c) {
    if (!less(Item, at(k + 1))) return false;
    copyOut(k + 1, Dest);
    remember(s.PageNo(), k + 1);
    return true;
  }
  if (!nonEmptyLeaf(s.ReadInt32(4), false)) return false;
  if (!less(Item, at(0))) return false;
  copyOut(0, Dest);
  remember(s.PageNo(), 0);
  return true;
}

// The answer of a step forward lies past the item stepped from, that of a step backward not past
// it (copies of an item are equal); else the pages are out of order (a leaf link leading back)
// and a walk by steps would go round for ever.
std::int16_t TVuvBPlusTree::FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) {
  if (stepFromHint(Item, false, SuccItem, SuccSize)) return 0;
  FHintPage = 0;
  if (Height() == 0) return 1;
  auto& leaf = descend(Item);
  const std::int32_t u = leaf.UpperBound(Item);
  notePlace(Height(), u);
  if (u == 0 ? equalBefore(leaf, Item) == 0 : less(leaf.ItemAddress(u - 1), Item)) return -1;
  if (u < leaf.Count()) {
    if (!less(Item, leaf.ItemAddress(u))) corrupt();
    leaf.GetItem(u, SuccItem, leaf.ItemSize(u));
    remember(leaf.PageNo(), u);
    return 0;
  }
  if (!nonEmptyLeaf(leaf.NextPageNo(), false)) return 1;
  if (!less(Item, FWorkPageSite->GetAddress(itemBegin(*FWorkPageSite, 0, kLeafItemOffset)))) corrupt();
  copyOut(0, SuccItem);
  remember(FWorkPageSite->PageNo(), 0);
  return 0;
}

// The items after Item on the leaf of the remembered position, while each is greater than the
// one before: the answers of as many FindNext steps, each of them the step from the remembered
// position that stepFromHint takes. The run ends at the leaf's end, at an item not greater than
// the one before (a copy, or pages out of order) and at an item larger than Stride; the step
// there is left to FindNext.
std::int32_t TVuvBPlusTree::FindNextRun(const void* Item, void* Dest, std::int32_t Stride, std::int32_t MaxCount) {
  if (MaxCount < 1 || Stride < 1) return 0;
  const std::int32_t k = hintSlot();
  if (k < 0) return 0;
  auto& s = *FWorkPageSite;
  const std::int32_t c = itemCount(s);
  if (k + 1 >= c || !isItemAt(Item, k, Stride)) return 0;
  auto* out = static_cast<std::uint8_t*>(Dest);
  // Neighbours of one key (a run mostly holds such) are ordered by their bytes where the order
  // allows it. Item's own size is not known (its buffer is Stride bytes long): it is compared
  // by the order.
  const auto* tied = dynamic_cast<const TVuvTiedKeyOrder*>(FKeyOrder);
  const bool ties = tied != nullptr && tied->Ties;
  const std::uint8_t* before = nullptr;
  std::int32_t beforeSize = 0;
  std::int32_t n = 0;
  for (std::int32_t j = k + 1; j < c && n < MaxCount; ++j, ++n, out += Stride) {
    const std::int32_t b = itemBegin(s, j, kLeafItemOffset), size = itemEnd(s, j) - b;
    const std::uint8_t* item = s.GetAddress(b);
    if (size > Stride) break;
    const int byBytes = ties && before != nullptr ? tiedItemLess(before, beforeSize, item, size) : -1;
    if (byBytes == 0 || (byBytes < 0 && !less(before != nullptr ? before : Item, item))) break;
    std::memcpy(out, item, static_cast<std::size_t>(size));
    std::memset(out + size, 0, static_cast<std::size_t>(Stride - size));
    before = item;
    beforeSize = size;
  }
  if (n > 0) remember(s.PageNo(), k + n);
  return n;
}

std::int16_t TVuvBPlusTree::FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) {
  if (stepFromHint(Item, true, PrevItem, PrevSize)) return 0;
  FHintPage = 0;
  if (Height() == 0) return 1;
  auto& leaf = descend(Item);
  const std::int32_t u = leaf.UpperBound(Item);
  notePlace(Height(), u);
  std::int32_t index;
  if (u == 0) {
    if (equalBefore(leaf, Item) == 0) return -1;
    index = itemCount(*FWorkPageSite) - 1;
  } else {
    if (less(leaf.ItemAddress(u - 1), Item)) return -1;
    index = u - 1;
    FWorkPageSite->LoadPage(leaf.PageNo());
  }
  auto& s = *FWorkPageSite;
  if (index > 0) {
    if (less(Item, s.GetAddress(itemBegin(s, index - 1, kLeafItemOffset)))) corrupt();
    copyOut(index - 1, PrevItem);
    remember(s.PageNo(), index - 1);
    return 0;
  }
  if (!nonEmptyLeaf(s.ReadInt32(0), true)) return 1;
  const std::int32_t last = itemCount(s) - 1;
  if (less(Item, s.GetAddress(itemBegin(s, last, kLeafItemOffset)))) corrupt();
  copyOut(last, PrevItem);
  remember(FWorkPageSite->PageNo(), last);
  return 0;
}

std::int16_t TVuvBPlusTree::Find(const void* Item, void* FoundItem, std::int32_t) {
  FHintPage = 0;
  if (Height() == 0) return 1;
  const int height = Height();
  std::int32_t u = 0;
  TVuvBPlusLeafPage* near = fingerSearch(height, hdr32(kRoot), Item, u);
  if (!near) {
    near = &descend(Item);
    u = near->UpperBound(Item);
    fingerNote(height, u);
  }
  auto& leaf = *near;
  fingerSearched();
  notePlace(height, u);
  if (u > 0 && !less(leaf.ItemAddress(u - 1), Item)) {
    leaf.GetItem(u - 1, FoundItem, leaf.ItemSize(u - 1));
    remember(leaf.PageNo(), u - 1);
    return 0;
  }
  if (u == 0 && equalBefore(leaf, Item) != 0) {
    const std::int32_t last = itemCount(*FWorkPageSite) - 1;
    copyOut(last, FoundItem);
    remember(FWorkPageSite->PageNo(), last);
    return 0;
  }
  if (u < leaf.Count()) {
    leaf.GetItem(u, FoundItem, leaf.ItemSize(u));
    remember(leaf.PageNo(), u);
    return 0;
  }
  if (!nonEmptyLeaf(leaf.NextPageNo(), false)) return 1;
  copyOut(0, FoundItem);
  remember(FWorkPageSite->PageNo(), 0);
  return 0;
}

void TVuvBPlusTree::Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) {
  AItemCount = 0;
  WrongSortCount = 0;
  if (Height() == 0) return;
  std::int32_t page = descendEdge(0, false).PageNo();
  auto& s = *FWorkPageSite;
  std::vector<std::uint8_t> prev, cur;
  const std::int32_t limit = hdr32(kPageCount);
  // Each item is handed to the compare whole, in a buffer of the largest item's size, as every
  // other step hands it over in its page.
  const std::int32_t room = std::max<std::int32_t>(MaxItemSize(), 0);
  for (std::int32_t steps = 0; page != 0 && steps < limit; ++steps) {
    loadSound(s, page, true);
    const std::int32_t c = itemCount(s);
    for (std::int32_t k = 0; k < c; ++k) {
      const std::int32_t b = itemBegin(s, k, kLeafItemOffset), n = itemEnd(s, k) - b;
      cur.assign(static_cast<std::size_t>(std::max(n, room)), 0);
      std::memcpy(cur.data(), s.GetAddress(b), static_cast<std::size_t>(n));
      ++AItemCount;
      if (!prev.empty() && !less(prev.data(), cur.data())) ++WrongSortCount;
      prev.swap(cur);
    }
    page = s.ReadInt32(4);
  }
}

std::int32_t TVuvBPlusTree::CalcItemSequenceNo(const void* Item) {
  if (Height() == 0) return 0;
  std::int32_t page = descendEdge(0, false).PageNo();
  auto& s = *FWorkPageSite;
  std::int32_t rank = 0;
  for (std::int32_t steps = hdr32(kPageCount); page != 0; --steps) {
    if (steps == 0) corrupt();
    loadSound(s, page, true);
    const std::int32_t c = itemCount(s);
    for (std::int32_t k = 0; k < c; ++k) {
      ++rank;
      const std::uint8_t* cur = s.GetAddress(itemBegin(s, k, kLeafItemOffset));
      if (!less(cur, Item)) return less(Item, cur) ? 0 : rank;
    }
    page = s.ReadInt32(4);
  }
  return 0;
}

// ---- The last descent and the path finger

void TVuvBPlusTree::notePlace(int Height, std::int32_t Slot) {
  Descent& d = FDescent;
  if (d.Depth != Height - 1) {
    d.Stamp = 0;
    return;
  }
  d.Slot = Slot;
  d.Stamp = FStamp;
}

bool TVuvBPlusTree::levelsLoaded(int Height, std::int32_t Root) {
  if (Height < 1 || FPages.size() < static_cast<std::size_t>(Height)) return false;
  for (int l = 0; l < Height; ++l) {
    const auto& p = FPages[static_cast<std::size_t>(l)];
    if (!p || !p->IsLoaded() || (p->ItemOffset() == kLeafItemOffset) != (l + 1 == Height)) return false;
  }
  return FPages[0]->PageNo() == Root;
}

bool TVuvBPlusTree::placeHolds(int Height, std::int32_t Root, const void* Item) {
  const Descent& d = FDescent;
  if (d.Stamp != FStamp || Height < 1 || d.Depth != Height - 1 || !levelsLoaded(Height, Root)) return false;
  const auto between = [](TVuvBPlusPage& Page, std::int32_t At, const void* Key) {
    const std::int32_t c = Page.Count();
    if (At < 0 || At > c) return false;
    if (At > 0 && Page.IsLess(Key, Page.ItemAddress(At - 1))) return false;
    return At == c || Page.IsLess(Key, Page.ItemAddress(At));
  };
  for (int l = 0; l + 1 < Height; ++l) {
    auto& page = inner(l);
    const std::int32_t child = d.Child[static_cast<std::size_t>(l)];
    if (!between(page, child, Item) || page.GetChildPageNo(child) != level(l + 1).PageNo()) return false;
  }
  return between(level(Height - 1), d.Slot, Item);
}

bool TVuvBPlusTree::fingerPath(int Height, std::int32_t Root) {
  const PathFinger& f = FPath;
  if (f.Stamp != FStamp || Height < 2 || f.Depth != Height - 1 || !levelsLoaded(Height, Root)) return false;
  for (int l = 0; l + 1 < Height; ++l) {
    auto& page = inner(l);
    const std::int32_t child = f.Child[static_cast<std::size_t>(l)];
    if (child < 0 || child > page.Count() || page.GetChildPageNo(child) != level(l + 1).PageNo()) return false;
  }
  return true;
}

TVuvBPlusLeafPage* TVuvBPlusTree::fingerSearch(int Height, std::int32_t Root, const void* Probe, std::int32_t& Slot) {
  PathFinger& f = FPath;
  f.Searched = false;
  if (!f.Try || !fingerPath(Height, Root)) return nullptr;
  auto& leaf = leafAt(Height - 1);
  const std::int32_t c = leaf.Count();
  if (c == 0) return nullptr;
  // A leaf whose first item is not greater than Probe and whose last item is greater (or that
  // is the last leaf) is the leaf a descent for Probe reaches: the separators above it are not
  // greater than its first item and greater than its last. Keys arriving in ascending order
  // pass the finger's slot: the items before it are then not compared.
  const std::int32_t s = f.Slot;
  std::int32_t lo = 0, hi = -1;
  if (s >= 1 && s <= c && !leaf.IsLess(Probe, leaf.ItemAddress(s - 1))) {
    lo = s;
  } else if (s >= 2 && s <= c) {
    // Before the finger's slot: item s - 1 is greater than Probe.
    if (!leaf.IsLess(Probe, leaf.ItemAddress(0))) lo = 1, hi = s - 1;
  } else if (s != 1 && !leaf.IsLess(Probe, leaf.ItemAddress(0))) {
    lo = 1;
  }
  if (lo == 0) return nullptr;
  if (hi < 0) {
    if (lo < c && leaf.IsLess(Probe, leaf.ItemAddress(c - 1)))
      hi = c - 1;
    else if (leaf.NextPageNo() == 0)
      hi = c;
    else
      return nullptr;
  }
  // Items before lo are not greater than Probe; item hi (when there is one) is.
  std::int32_t below = lo - 1;
  while (below + 1 < hi) {
    const std::int32_t mid = (below + hi) / 2;
    if (leaf.IsLess(Probe, leaf.ItemAddress(mid)))
      hi = mid;
    else
      below = mid;
  }
  Slot = hi;
  f.Slot = hi;
  // The descent this stands for: a search's place is noted on it as on any other.
  Descent& d = FDescent;
  d.Depth = f.Depth;
  d.Stamp = 0;
  d.Child = f.Child;
  return &leaf;
}

void TVuvBPlusTree::fingerNote(int Height, std::int32_t Slot) {
  PathFinger& f = FPath;
  if (Height < 2 || FPages.size() < static_cast<std::size_t>(Height)) {
    f.Stamp = 0, f.Try = false;
    return;
  }
  auto& leaf = leafAt(Height - 1);
  const std::int32_t page = leaf.PageNo();
  // Tried while the descents stay in one leaf or go on to the next one; descents that land
  // anywhere (searches of keys in no order) only note their leaf.
  const bool near = page == f.Leaf || (page == f.Next && page != 0);
  f.Leaf = page;
  f.Searched = false;
  const Descent& d = FDescent;
  if (!near || d.Depth != Height - 1) {
    f.Try = false;
    f.Stamp = 0;
    f.Next = 0;
    return;
  }
  f.Try = true;
  f.Stamp = FStamp;
  f.Depth = d.Depth;
  f.Child = d.Child;
  f.Slot = Slot;
  f.Next = leaf.NextPageNo();
}

void TVuvBPlusTree::fingerSearched() {
  if (FPath.Stamp == FStamp) FPath.Searched = true;
}

bool TVuvBPlusTree::fingerPlace(int Height, std::int32_t Root, const void* Item, std::int32_t& Slot) {
  PathFinger& f = FPath;
  if (!f.Searched) return false;
  f.Searched = false;
  if (!fingerPath(Height, Root)) return false;
  auto& leaf = leafAt(Height - 1);
  const std::int32_t c = leaf.Count(), s = f.Slot;
  // Between its neighbours in the leaf, or behind the last item of the last leaf.
  if (s < 1 || s > c || leaf.IsLess(Item, leaf.ItemAddress(s - 1))) return false;
  if (s < c ? !leaf.IsLess(Item, leaf.ItemAddress(s)) : leaf.NextPageNo() != 0) return false;
  Slot = s;
  return true;
}

void TVuvBPlusTree::fingerKeep(std::uint64_t Before, std::int32_t Slot) {
  PathFinger& f = FPath;
  if (f.Stamp != Before) return;
  f.Stamp = FStamp;
  f.Slot = Slot;
  f.Searched = false;
}
