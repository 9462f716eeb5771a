#include "engine/storage/VuvBPlusTree.h"

#include <cstring>

#include "engine/storage/VuvErrors.h"

namespace {
const std::uint8_t kNoOptions = 0;
// Header fields, in bytes from the header offset.
constexpr int kPageCount = 0, kRoot = 6, kFreePage = 10, kPageSize = 14, kItemCount = 18;
}  // namespace

TVuvBPlusTree::TVuvBPlusTree(TVuvClientStorage* Storage, std::uint16_t, std::uint16_t AOffset,
                             TVglFun CompareFunction)
    : FStorage(Storage), FOffset(AOffset), FOnIsLess(std::move(CompareFunction)) {}

TVuvBPlusTree::TVuvBPlusTree(TVuvClientStorage* Storage, const TVuvBPlusTree& Source)
    : FStorage(Storage), FOffset(Source.FOffset), FOnIsLess(Source.FOnIsLess) {}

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
  return FOnIsLess(X, Y, FIsLessParam, &kNoOptions, equal);
}

std::int32_t TVuvBPlusTree::count(TVuvStoragePageSite& P) { return P.ReadInt16(P.PageSize() - 2); }
void TVuvBPlusTree::setCount(TVuvStoragePageSite& P, std::int32_t C) {
  P.WriteInt16(P.PageSize() - 2, static_cast<std::int16_t>(C));
}
std::int32_t TVuvBPlusTree::endOf(TVuvStoragePageSite& P, std::int32_t K) {
  return static_cast<std::uint16_t>(P.ReadInt16(P.PageSize() - 4 - 2 * K));
}
void TVuvBPlusTree::setEndOf(TVuvStoragePageSite& P, std::int32_t K, std::int32_t E) {
  P.WriteInt16(P.PageSize() - 4 - 2 * K, static_cast<std::int16_t>(E));
}

std::int32_t TVuvBPlusTree::childOf(TVuvStoragePageSite& P, std::int32_t K) {
  return K == 0 ? P.ReadInt32(0) : P.ReadInt32(endOf(P, K - 1) - 4);
}

std::vector<std::uint8_t> TVuvBPlusTree::itemBytes(TVuvStoragePageSite& P, bool Leaf, std::int32_t K) {
  const std::int32_t b = beginOf(P, K, Leaf), e = endOf(P, K);
  std::vector<std::uint8_t> r(static_cast<std::size_t>(e - b));
  if (e > b) P.CopyTo(b, r.data(), 0, e - b);
  return r;
}

void TVuvBPlusTree::copyOut(TVuvStoragePageSite& P, bool Leaf, std::int32_t K, void* Dest) {
  const std::int32_t b = beginOf(P, K, Leaf), e = endOf(P, K);
  P.CopyTo(b, Dest, 0, e - b);
}

void TVuvBPlusTree::insertBytes(TVuvStoragePageSite& P, bool Leaf, std::int32_t K, const std::uint8_t* Data,
                                std::int32_t N) {
  const std::int32_t c = count(P);
  const std::int32_t b = beginOf(P, K, Leaf);
  const std::int32_t used = usedEnd(P, Leaf);
  if (used > b) P.Copy(b, b + N, used - b);
  for (std::int32_t i = c - 1; i >= K; --i) setEndOf(P, i + 1, endOf(P, i) + N);
  P.CopyFrom(Data, 0, b, N);
  setEndOf(P, K, b + N);
  setCount(P, c + 1);
}

void TVuvBPlusTree::removeItem(TVuvStoragePageSite& P, bool Leaf, std::int32_t K) {
  const std::int32_t c = count(P);
  const std::int32_t b = beginOf(P, K, Leaf), e = endOf(P, K), n = e - b;
  const std::int32_t used = usedEnd(P, Leaf);
  if (used > e) P.Copy(e, b, used - e);
  for (std::int32_t i = K + 1; i < c; ++i) setEndOf(P, i - 1, endOf(P, i) - n);
  setCount(P, c - 1);
}

// Appends the items K.. of From behind the items of To and removes them from From.
void TVuvBPlusTree::moveItems(TVuvStoragePageSite& From, TVuvStoragePageSite& To, bool Leaf, std::int32_t K) {
  const std::int32_t c = count(From);
  if (K >= c) return;
  const std::int32_t b = beginOf(From, K, Leaf), used = usedEnd(From, Leaf);
  const std::int32_t tc = count(To), tu = usedEnd(To, Leaf);
  To.CopyFrom(From, b, tu, used - b);
  for (std::int32_t i = K; i < c; ++i) setEndOf(To, tc + i - K, endOf(From, i) - b + tu);
  setCount(To, tc + c - K);
  setCount(From, K);
}

std::int32_t TVuvBPlusTree::upperBound(TVuvStoragePageSite& P, bool Leaf, const void* Probe) {
  std::int32_t lo = -1, hi = count(P);
  while (lo + 1 < hi) {
    const std::int32_t mid = (lo + hi) / 2;
    if (less(Probe, P.GetAddress(beginOf(P, mid, Leaf))))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

TVuvStoragePageSite& TVuvBPlusTree::level(int L) {
  while (static_cast<int>(FPages.size()) <= L) FPages.push_back(FStorage->CreatePageSite());
  if (static_cast<int>(FPos.size()) < static_cast<int>(FPages.size())) FPos.resize(FPages.size(), 0);
  return *FPages[static_cast<std::size_t>(L)];
}

void TVuvBPlusTree::loadLevel(int L, std::int32_t PageNo) {
  auto& s = level(L);
  if (s.PageNo() != PageNo || s.StorageTile() == nullptr) s.LoadPage(PageNo);
}

void TVuvBPlusTree::descend(const void* Probe) {
  const int h = Height();
  loadLevel(0, hdr32(kRoot));
  for (int l = 0; l + 1 < h; ++l) {
    auto& p = level(l);
    FPos[static_cast<std::size_t>(l)] = upperBound(p, false, Probe);
    loadLevel(l + 1, childOf(p, FPos[static_cast<std::size_t>(l)]));
  }
}

void TVuvBPlusTree::descendEdge(int From, bool Rightmost) {
  const int h = Height();
  if (From == 0) loadLevel(0, hdr32(kRoot));
  for (int l = From; l + 1 < h; ++l) {
    auto& p = level(l);
    FPos[static_cast<std::size_t>(l)] = Rightmost ? count(p) : 0;
    loadLevel(l + 1, childOf(p, FPos[static_cast<std::size_t>(l)]));
  }
}

std::int32_t TVuvBPlusTree::allocPage() {
  const std::int32_t n = hdr32(kPageCount);
  setHdr32(kPageCount, n + 1);
  return n;
}

void TVuvBPlusTree::freePage(std::int32_t PageNo) {
  const std::int32_t n = hdr32(kPageCount);
  if (n == PageNo + 1) {
    for (auto& s : FPages)
      if (s->PageNo() == PageNo) s->UnloadPage();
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
  auto site = FStorage->CreatePageSite();
  site->InitPage(0);
  site->WriteInt32(FOffset + kPageSize, APageSize);
  site->WriteInt16(FOffset + 4, 0);
  site->WriteInt32(FOffset + kPageCount, 1);
  site->WriteInt32(FOffset + kRoot, 0);
  site->WriteInt32(FOffset + kFreePage, 0);
  site->WriteInt32(FOffset + kItemCount, 0);
  site.reset();
  FStorage->Flush();
  Open(CompareParam);
}

void TVuvBPlusTree::Open(const void* CompareParam) {
  FIsLessParam = CompareParam;
  FWorkPageSite = FStorage->CreatePageSite();
  FHeaderPageSite = FStorage->CreatePageSite();
  FHeaderPageSite->LoadPage(0);
  FValueSize = 0;
  FPages.clear();
  FPages.reserve(10);
  FPos.assign(10, 0);
}

void TVuvBPlusTree::dropLevels() {
  FPages.clear();
  FPos.assign(10, 0);
}

void TVuvBPlusTree::Close() {
  FPages.clear();
  FPos.clear();
  FWorkPageSite.reset();
  FHeaderPageSite.reset();
}

void TVuvBPlusTree::Preload() {
  const std::int32_t n = hdr32(kPageCount);
  for (std::int32_t p = 1; p < n; ++p) FWorkPageSite->LoadPage(p);
}

void TVuvBPlusTree::Flush() {
  FStorage->Flush();
  const std::int32_t n = hdr32(kPageCount);
  if (FStorage->PageCount() != n) {
    FWorkPageSite->UnloadPage();
    FStorage->SetPageCount(n);
    FStorage->Flush();
  }
}

void TVuvBPlusTree::Update() {
  FWorkPageSite->UnloadPage();
  FHeaderPageSite->UnloadPage();
  dropLevels();
  FStorage->Invalidate();
  FHeaderPageSite->LoadPage(0);
}

void TVuvBPlusTree::Clear() {
  dropLevels();
  FWorkPageSite->UnloadPage();
  setHeight(0);
  setHdr32(kRoot, 1);
  setHdr32(kFreePage, 0);
  setHdr32(kPageCount, 1);
  setHdr32(kItemCount, 0);
  FStorage->SetPageCount(1);
}

void TVuvBPlusTree::insertAt(int L, std::int32_t P, const std::vector<std::uint8_t>& Item) {
  const bool leaf = isLeaf(L);
  const std::int32_t need = static_cast<std::int32_t>(Item.size()) + 2;
  while (freeSpace(level(L), leaf) < need) split(L, P);
  insertBytes(level(L), leaf, P, Item.data(), static_cast<std::int32_t>(Item.size()));
}

void TVuvBPlusTree::split(int& L, std::int32_t& P) {
  if (L == 0) {
    // A new root above the old one.
    const std::int32_t oldRoot = level(0).PageNo();
    const std::int32_t newRoot = allocPage();
    FPages.insert(FPages.begin(), FStorage->CreatePageSite());
    FPos.insert(FPos.begin(), 0);
    auto& r = *FPages[0];
    r.InitPage(newRoot);
    r.WriteInt32(0, oldRoot);
    setCount(r, 0);
    setHeight(static_cast<std::int16_t>(Height() + 1));
    setHdr32(kRoot, newRoot);
    ++L;
  }
  const bool leaf = isLeaf(L);
  auto& page = level(L);
  const std::int32_t rightNo = allocPage();
  auto right = FStorage->CreatePageSite();
  right->InitPage(rightNo);
  right->WriteInt32(0, 0);
  if (leaf) right->WriteInt32(4, 0);
  setCount(*right, 0);
  const std::int32_t c = count(page);
  const std::int32_t middle = (start(leaf) + usedEnd(page, leaf)) / 2;
  std::int32_t k = 0;
  while (k < c - 1 && endOf(page, k) < middle) ++k;
  if (k == P - 1) k = P;
  // Both halves keep at least one item (a leaf), or the separator leaves a valid inner page.
  if (leaf) {
    if (k < 1) k = 1;
    if (k > c - 1) k = c - 1;
    // The separator must be greater than every item kept on the left, or a search for a
    // duplicate straddling the split would descend right and miss the left copies: move the
    // split to the nearest boundary between different items.
    auto differs = [&](std::int32_t j) {
      return less(page.GetAddress(beginOf(page, j - 1, true)), page.GetAddress(beginOf(page, j, true)));
    };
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
  std::vector<std::uint8_t> sep = itemBytes(page, leaf, k);
  std::int32_t sepChild = 0;
  if (!leaf) {
    std::memcpy(&sepChild, sep.data() + sep.size() - 4, 4);
    sep.resize(sep.size() - 4);
  }
  if (leaf) {
    const std::int32_t oldNext = page.ReadInt32(4);
    right->WriteInt32(0, page.PageNo());
    right->WriteInt32(4, oldNext);
    if (oldNext != 0) {
      FWorkPageSite->LoadPage(oldNext);
      FWorkPageSite->WriteInt32(0, rightNo);
    }
    page.WriteInt32(4, rightNo);
    moveItems(page, *right, true, k);
  } else {
    right->WriteInt32(0, sepChild);
    moveItems(page, *right, false, k + 1);
    removeItem(page, false, k);
  }
  const std::int32_t pageNo = page.PageNo();
  right.reset();
  // The separator goes into the parent with the right page as its child.
  std::vector<std::uint8_t> parentItem = sep;
  parentItem.resize(sep.size() + 4);
  std::memcpy(parentItem.data() + sep.size(), &rightNo, 4);
  const int h0 = Height();
  auto& parent = level(L - 1);
  const std::int32_t pp = upperBound(parent, false, sep.data());
  insertAt(L - 1, pp, parentItem);
  if (Height() != h0) ++L;  // the parent split up to the root: this page moved one level down
  const std::int32_t cut = leaf ? k : k + 1;
  if (P > k) {
    loadLevel(L, rightNo);
    P -= cut;
  } else {
    loadLevel(L, pageNo);
  }
}

void TVuvBPlusTree::Insert(const void* Item, std::int32_t ItemSize) {
  if (ItemSize > MaxItemSize() || ItemSize <= 0)
    throw EVuvEngine(11, {FormatArg(FStorage->Name())});
  std::vector<std::uint8_t> item(static_cast<const std::uint8_t*>(Item),
                                 static_cast<const std::uint8_t*>(Item) + ItemSize);
  if (Height() == 0) {
    const std::int32_t pageNo = allocPage();
    auto& leaf = level(0);
    leaf.InitPage(pageNo);
    leaf.WriteInt32(0, 0);
    leaf.WriteInt32(4, 0);
    setCount(leaf, 0);
    setHeight(1);
    setHdr32(kRoot, pageNo);
    insertBytes(leaf, true, 0, item.data(), ItemSize);
  } else {
    descend(Item);
    const int leafLevel = Height() - 1;
    const std::int32_t p = upperBound(level(leafLevel), true, Item);
    insertAt(leafLevel, p, item);
  }
  setHdr32(kItemCount, hdr32(kItemCount) + 1);
}

bool TVuvBPlusTree::Delete(const void* Key) {
  if (Height() == 0) return false;
  descend(Key);
  const int leafLevel = Height() - 1;
  auto& leaf = level(leafLevel);
  const std::int32_t u = upperBound(leaf, true, Key);
  if (u == 0) {
    // A copy at the end of an earlier leaf: removed there; that leaf is not on the search
    // path, so it is left as it is (an emptied leaf is skipped by every walk).
    auto site = FStorage->CreatePageSite();
    if (equalBefore(leaf, Key, *site) == 0) return false;
    removeItem(*site, true, count(*site) - 1);
    setHdr32(kItemCount, hdr32(kItemCount) - 1);
    return true;
  }
  if (less(leaf.GetAddress(beginOf(leaf, u - 1, true)), Key)) return false;
  removeItem(leaf, true, u - 1);
  if (fill(leaf, true) < 30) rebalance(leafLevel);
  setHdr32(kItemCount, hdr32(kItemCount) - 1);
  return true;
}

void TVuvBPlusTree::rebalance(int L) {
  if (L == 0) {
    auto& root = level(0);
    if (count(root) > 0) return;
    const std::int32_t rootNo = root.PageNo();
    const bool leaf = Height() == 1;
    const std::int32_t child = leaf ? 0 : root.ReadInt32(0);
    FPages.erase(FPages.begin());
    FPos.erase(FPos.begin());
    freePage(rootNo);
    setHeight(static_cast<std::int16_t>(Height() - 1));
    setHdr32(kRoot, child);
    return;
  }
  auto& parent = level(L - 1);
  const std::int32_t pageNo = level(L).PageNo();
  const std::int32_t pc = count(parent);
  std::int32_t i = 0;
  while (i <= pc && childOf(parent, i) != pageNo) ++i;
  bool done = false;
  if (i < pc) done = merge(L, i);
  if (!done && i > 0) merge(L, i - 1);
}

bool TVuvBPlusTree::merge(int L, std::int32_t J) {
  const bool leaf = isLeaf(L);
  auto& parent = level(L - 1);
  const std::int32_t leftNo = childOf(parent, J), rightNo = childOf(parent, J + 1);
  loadLevel(L, leftNo);
  auto& left = level(L);
  FWorkPageSite->LoadPage(rightNo);
  auto& right = *FWorkPageSite;
  const std::int32_t lc = count(left), rc = count(right);
  const std::int32_t le = usedEnd(left, leaf), re = usedEnd(right, leaf);
  std::vector<std::uint8_t> sep = itemBytes(parent, false, J);
  sep.resize(sep.size() - 4);
  const std::int32_t ps = left.PageSize();
  if (leaf) {
    if (ps < le + re - 8 + 2 * (lc + rc) + 2) return false;
  } else if (ps < static_cast<std::int32_t>(sep.size()) + le + re + 2 * (lc + rc) + 4) {
    return false;
  }
  if (!leaf) {
    std::vector<std::uint8_t> down = sep;
    const std::int32_t lm = right.ReadInt32(0);
    down.resize(sep.size() + 4);
    std::memcpy(down.data() + sep.size(), &lm, 4);
    insertBytes(left, false, lc, down.data(), static_cast<std::int32_t>(down.size()));
  }
  moveItems(right, left, leaf, 0);
  if (leaf) {
    const std::int32_t next = right.ReadInt32(4);
    left.WriteInt32(4, next);
    if (next != 0) {
      // The following leaf now follows the merged page.
      FWorkPageSite->LoadPage(next);
      FWorkPageSite->WriteInt32(0, leftNo);
    }
  }
  freePage(rightNo);
  removeItem(parent, false, J);
  if (fill(parent, false) < 50) rebalance(L - 1);
  return true;
}

// A page full of equal items splits between two of them, so copies of an item can lie at the
// end of the leaves before the one a search descends to. Answers the nearest non-empty leaf
// before Leaf whose last item equals Item (0 when there is none) and positions Site on it.
std::int32_t TVuvBPlusTree::equalBefore(TVuvStoragePageSite& Leaf, const void* Item, TVuvStoragePageSite& Site) {
  std::int32_t page = Leaf.ReadInt32(0);
  while (page != 0) {
    Site.LoadPage(page);
    const std::int32_t c = count(Site);
    if (c > 0) {
      const std::uint8_t* last = Site.GetAddress(beginOf(Site, c - 1, true));
      return less(last, Item) ? 0 : page;
    }
    page = Site.ReadInt32(0);
  }
  return 0;
}

// Positions Site on the first non-empty leaf from Page on (following next or previous links).
bool TVuvBPlusTree::nonEmptyLeaf(std::int32_t Page, bool Backward, TVuvStoragePageSite& Site) {
  while (Page != 0) {
    Site.LoadPage(Page);
    if (count(Site) > 0) return true;
    Page = Site.ReadInt32(Backward ? 0 : 4);
  }
  return false;
}

std::int16_t TVuvBPlusTree::FindFirst(void* Item, std::int32_t) {
  if (Height() == 0) return 1;
  descendEdge(0, false);
  auto site = FStorage->CreatePageSite();
  if (!nonEmptyLeaf(level(Height() - 1).PageNo(), false, *site)) return 1;
  copyOut(*site, true, 0, Item);
  return 0;
}

std::int16_t TVuvBPlusTree::FindLast(void* Item, std::int32_t) {
  if (Height() == 0) return 1;
  descendEdge(0, true);
  auto site = FStorage->CreatePageSite();
  if (!nonEmptyLeaf(level(Height() - 1).PageNo(), true, *site)) return 1;
  copyOut(*site, true, count(*site) - 1, Item);
  return 0;
}

std::int16_t TVuvBPlusTree::FindNext(const void* Item, void* SuccItem, std::int32_t) {
  if (Height() == 0) return 1;
  descend(Item);
  const int leafLevel = Height() - 1;
  auto& leaf = level(leafLevel);
  const std::int32_t u = upperBound(leaf, true, Item);
  auto site = FStorage->CreatePageSite();
  if (u == 0 ? equalBefore(leaf, Item, *site) == 0 : less(leaf.GetAddress(beginOf(leaf, u - 1, true)), Item))
    return -1;
  if (u < count(leaf)) {
    copyOut(leaf, true, u, SuccItem);
    return 0;
  }
  if (!nonEmptyLeaf(leaf.ReadInt32(4), false, *site)) return 1;
  copyOut(*site, true, 0, SuccItem);
  return 0;
}

std::int16_t TVuvBPlusTree::FindPrev(const void* Item, void* PrevItem, std::int32_t) {
  if (Height() == 0) return 1;
  descend(Item);
  const int leafLevel = Height() - 1;
  auto& leaf = level(leafLevel);
  const std::int32_t u = upperBound(leaf, true, Item);
  auto site = FStorage->CreatePageSite();
  std::int32_t page, index;
  if (u == 0) {
    page = equalBefore(leaf, Item, *site);
    if (page == 0) return -1;
    index = count(*site) - 1;
  } else {
    if (less(leaf.GetAddress(beginOf(leaf, u - 1, true)), Item)) return -1;
    page = leaf.PageNo();
    index = u - 1;
    site->LoadPage(page);
  }
  if (index > 0) {
    copyOut(*site, true, index - 1, PrevItem);
    return 0;
  }
  if (!nonEmptyLeaf(site->ReadInt32(0), true, *site)) return 1;
  copyOut(*site, true, count(*site) - 1, PrevItem);
  return 0;
}

std::int16_t TVuvBPlusTree::Find(const void* Item, void* FoundItem, std::int32_t FoundSize) {
  if (Height() == 0) return 1;
  descend(Item);
  const int leafLevel = Height() - 1;
  auto& leaf = level(leafLevel);
  const std::int32_t u = upperBound(leaf, true, Item);
  const std::int32_t c = count(leaf);
  if (u > 0 && !less(leaf.GetAddress(beginOf(leaf, u - 1, true)), Item)) {
    copyOut(leaf, true, u - 1, FoundItem);
    return 0;
  }
  if (u == 0) {
    auto site = FStorage->CreatePageSite();
    if (equalBefore(leaf, Item, *site) != 0) {
      copyOut(*site, true, count(*site) - 1, FoundItem);
      return 0;
    }
  }
  if (u < c) {
    copyOut(leaf, true, u, FoundItem);
    return 0;
  }
  (void)FoundSize;
  auto site = FStorage->CreatePageSite();
  if (!nonEmptyLeaf(leaf.ReadInt32(4), false, *site)) return 1;
  copyOut(*site, true, 0, FoundItem);
  return 0;
}

void TVuvBPlusTree::Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) {
  AItemCount = 0;
  WrongSortCount = 0;
  if (Height() == 0) return;
  descendEdge(0, false);
  auto site = FStorage->CreatePageSite();
  std::int32_t page = level(Height() - 1).PageNo();
  std::vector<std::uint8_t> prev;
  const std::int32_t limit = hdr32(kPageCount);
  for (std::int32_t steps = 0; page != 0 && steps < limit; ++steps) {
    site->LoadPage(page);
    const std::int32_t c = count(*site);
    for (std::int32_t k = 0; k < c; ++k) {
      std::vector<std::uint8_t> cur = itemBytes(*site, true, k);
      ++AItemCount;
      if (!prev.empty() && !less(prev.data(), cur.data())) ++WrongSortCount;
      prev = std::move(cur);
    }
    page = site->ReadInt32(4);
  }
}

std::int32_t TVuvBPlusTree::CalcItemSequenceNo(const void* Item) {
  if (Height() == 0) return 0;
  descendEdge(0, false);
  auto site = FStorage->CreatePageSite();
  std::int32_t page = level(Height() - 1).PageNo();
  std::int32_t rank = 0;
  while (page != 0) {
    site->LoadPage(page);
    const std::int32_t c = count(*site);
    for (std::int32_t k = 0; k < c; ++k) {
      ++rank;
      const std::uint8_t* cur = site->GetAddress(beginOf(*site, k, true));
      if (!less(cur, Item)) return less(Item, cur) ? 0 : rank;
    }
    page = site->ReadInt32(4);
  }
  return 0;
}
