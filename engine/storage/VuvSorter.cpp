#include "engine/storage/VuvSorter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

struct TVuvSortChunk {
  TVuvSortChunk* Next;
  size_t Used;
  size_t Size;
  // The elements follow.
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// Room for one element of `bytes` bytes (8-byte aligned) in the newest block, or a new block.
void* allocate(SList& list, size_t bytes) {
  bytes = (bytes + 7) & ~size_t(7);
  TVuvSortChunk* c = list.Chunks;
  if (!c || c->Size - c->Used < bytes) {
    size_t size = bytes > kChunkSize ? bytes : kChunkSize;
    c = static_cast<TVuvSortChunk*>(std::malloc(sizeof(TVuvSortChunk) + size));
    if (!c) throw EOutOfMemory(u"Out of memory");
    c->Next = list.Chunks;
    c->Used = 0;
    c->Size = size;
    list.Chunks = c;
  }
  void* p = c->data() + c->Used;
  c->Used += bytes;
  return p;
}

struct SortContext {
  const TCompareFunction& less;
  void* z;
  uint16_t options;
};

// Sorts the chain from head (linked through Rest, ending in nil) and answers its new head.
// The elements are sorted as an array of pointers and linked again in the new order: a merge
// sort that follows the chain would fetch every element from memory at every pass.
TVuvSortElement* sortChain(TVuvSortElement* head, const SortContext& ctx) {
  if (!head || !head->Rest) return head;
  std::vector<TVuvSortElement*> elements;
  for (TVuvSortElement* e = head; e; e = e->Rest) elements.push_back(e);
  std::stable_sort(elements.begin(), elements.end(), [&ctx](const TVuvSortElement* x, const TVuvSortElement* y) {
    bool unique = false;
    return ctx.less(x->Inhalt, y->Inhalt, ctx.z, ctx.options, unique);
  });
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) elements[i]->Rest = elements[i + 1];
  elements.back()->Rest = nullptr;
  return elements.front();
}

}  // namespace

TVuvSorter::TVuvSorter(TVuvStack* Stack) : FStack(Stack) {
  if (!FStack) {
    FOwnStack = new TVuvStack();
    FStack = FOwnStack;
  }
}

TVuvSorter::~TVuvSorter() {
  ClearSort();
  // Sorts that were begun and never ended: free their elements too.
  while (FOwnStack && !FOwnStack->Empty()) ExitSort();
  delete FOwnStack;
}

void TVuvSorter::InitSort() {
  FStack->Push(&SortList, sizeof(SortList));
  FStack->Push(&SortVar, sizeof(SortVar));
  FStack->Push(&SortError, sizeof(SortError));
  SortList = SList{};
  SortError = false;
  SortVar = &SortList;
}

void TVuvSorter::ToSort(const void* V, uint16_t Size) {
  auto* e = static_cast<TVuvSortElement*>(allocate(SortList, sizeof(TVuvSortElement) + Size));
  e->Inhalt = e + 1;
  e->Size = Size;
  e->Rest = nullptr;
  e->Next = nullptr;
  if (Size > 0) std::memcpy(e->Inhalt, V, Size);
  // Arrival chain.
  if (SortList.Ende) SortList.Ende->Next = e;
  else SortList.Start = e;
  // Reading chain: its tail is the last arrival until a sort reorders it.
  TVuvSortElement* readTail = SortList.Anfang;
  if (readTail) {
    if (!SortList.Ende->Rest) {
      readTail = SortList.Ende;
    } else {
      while (readTail->Rest) readTail = readTail->Rest;
    }
    readTail->Rest = e;
  } else {
    SortList.Anfang = e;
  }
  if (!SortList.Aktuell) SortList.Aktuell = e;
  SortList.Ende = e;
}

void TVuvSorter::WStrToSort(const String& WStr) {
  if (WStr.size() > 32766) throw EListError(u"Text too long for sorting");
  uint16_t n = static_cast<uint16_t>(WStr.size());
  std::string bytes(2 + 2 * WStr.size(), '\0');
  std::memcpy(bytes.data(), &n, 2);
  if (n > 0) std::memcpy(bytes.data() + 2, WStr.data(), 2 * WStr.size());
  ToSort(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

void TVuvSorter::SortStart(const TCompareFunction& Less, uint16_t Options) {
  SortContext ctx{Less, SortVar, Options};
  SortList.Anfang = sortChain(SortList.Anfang, ctx);
  SortList.Aktuell = SortList.Anfang;
}

int32_t TVuvSorter::FromSort(void* V) {
  TVuvSortElement* e = SortList.Aktuell;
  if (!e) {
    SortError = true;
    return -1;
  }
  // The next element lies anywhere in memory: ask for it before it is needed.
  if (e->Rest) __builtin_prefetch(e->Rest);
  if (e->Size > 0) std::memcpy(V, e->Inhalt, e->Size);
  SortList.Aktuell = e->Rest;
  return e->Size;
}

void TVuvSorter::WStrFromSort(String& WStr) {
  TVuvSortElement* e = SortList.Aktuell;
  if (!e || e->Size < 2) {
    SortError = true;
    WStr.clear();
    return;
  }
  uint16_t n;
  std::memcpy(&n, e->Inhalt, 2);
  size_t count = std::min<size_t>(n, (e->Size - 2u) / 2u);
  WStr.resize(count);
  if (count > 0) std::memcpy(WStr.data(), static_cast<const uint8_t*>(e->Inhalt) + 2, 2 * count);
  SortList.Aktuell = e->Rest;
}

void TVuvSorter::ClearSort() {
  TVuvSortChunk* c = SortList.Chunks;
  while (c) {
    TVuvSortChunk* next = c->Next;
    std::free(c);
    c = next;
  }
  SortList = SList{};
  SortError = false;
}

void TVuvSorter::ExitSort() {
  ClearSort();
  FStack->Pop(&SortError, sizeof(SortError));
  FStack->Pop(&SortVar, sizeof(SortVar));
  FStack->Pop(&SortList, sizeof(SortList));
}
