/*
 * Keeps fixed-size items in linked nodes carved from growing memory blocks, with a cursor that
 * editing and navigation work through. FCurrent and FPosition move together: without a current
 * node FPosition equals FCount, so stepping off either end gives the same state. Insert takes a
 * node from the free chain or the newest block, and Delete returns it to the chain. Sort relinks
 * the nodes without moving item bytes, so item addresses survive it, while Clear makes all of them
 * invalid.
 */
#include "engine/storage/DoubleLinkedList.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kFirstBlockNodes = 16;
constexpr size_t kMaxBlockNodes = 8192;

}  // namespace

TDoubleLinkedList::TDoubleLinkedList(int32_t ItemSize) : FItemSize(ItemSize), FNodeBytes(0) {
  if (ItemSize < 0) throw EListError(u"Invalid item size");
  // Every node starts on a pointer boundary.
  const size_t align = alignof(Node);
  // Rounds up to a multiple of the pointer alignment: with 8-byte pointers and 5-byte items, (16 +
  // 5 + 7) / 8 * 8 = 24.
  FNodeBytes = (sizeof(Node) + static_cast<size_t>(ItemSize) + align - 1) / align * align;
}

TDoubleLinkedList::~TDoubleLinkedList() { Clear(); }

TDoubleLinkedList::Node* TDoubleLinkedList::newNode(const void* item) {
  static_assert(sizeof(Node) == 2 * sizeof(void*), "item bytes follow two pointers");
  Node* n;
  if (FFree) {
    n = FFree;
    FFree = FFree->Next;
  } else {
    // FBlockNodes and FBlockUsed describe the last block only; earlier ones are full. Block sizes
    // run 16, 32, 64 and so on up to 8192 nodes.
    if (FBlocks.empty() || FBlockUsed == FBlockNodes) {
      const size_t nodes = FBlocks.empty() ? kFirstBlockNodes : std::min(FBlockNodes * 2, kMaxBlockNodes);
      uint8_t* block = new (std::nothrow) uint8_t[nodes * FNodeBytes];
      if (!block) throw EOutOfMemory(u"Out of memory");
      FBlocks.emplace_back(block);
      FBlockNodes = nodes;
      FBlockUsed = 0;
    }
    n = reinterpret_cast<Node*>(FBlocks.back().get() + FBlockUsed * FNodeBytes);
    ++FBlockUsed;
  }
  n->Prev = n->Next = nullptr;
  if (FItemSize > 0) std::memcpy(n->data(), item, static_cast<size_t>(FItemSize));
  return n;
}

void TDoubleLinkedList::Insert(const void* Item) {
  Node* n = newNode(Item);
  if (FCurrent) {
    n->Next = FCurrent;
    n->Prev = FCurrent->Prev;
    if (FCurrent->Prev) FCurrent->Prev->Next = n;
    else FFirst = n;
    FCurrent->Prev = n;
    ++FCount;
    // The current node stays the same but now has one more node before it.
    ++FPosition;
  } else {
    n->Prev = FLast;
    if (FLast) FLast->Next = n;
    else FFirst = n;
    FLast = n;
    ++FCount;
    FPosition = FCount;
  }
}

void TDoubleLinkedList::Delete() {
  if (!FCurrent) throw EListError(u"List has no current item");
  Node* n = FCurrent;
  if (n->Prev) n->Prev->Next = n->Next;
  else FFirst = n->Next;
  if (n->Next) n->Next->Prev = n->Prev;
  else FLast = n->Prev;
  // FPosition stays as it is, because the successor moves into the deleted node's place.
  FCurrent = n->Next;
  --FCount;
  if (!FCurrent) FPosition = FCount;
  // Must come last: freeNode overwrites the Next link read above.
  freeNode(n);
}

void TDoubleLinkedList::freeNode(Node* n) {
  n->Prev = nullptr;
  n->Next = FFree;
  FFree = n;
}

void TDoubleLinkedList::Clear() {
  // The largest block stays for the next filling (a result computed again and again);
  // the others go back.
  if (FBlocks.size() > 1) {
    // Blocks never shrink as they are added, so the last is the largest, and FBlockNodes already
    // holds its size.
    std::swap(FBlocks.front(), FBlocks.back());
    FBlocks.resize(1);
  }
  FBlockUsed = 0;
  FFree = nullptr;
  FFirst = FLast = FCurrent = nullptr;
  FCount = 0;
  FPosition = 0;
}

void TDoubleLinkedList::First() {
  FCurrent = FFirst;
  FPosition = 0;
}

void TDoubleLinkedList::Last() {
  FCurrent = FLast;
  FPosition = FCount > 0 ? FCount - 1 : 0;
}

void TDoubleLinkedList::Next() {
  if (!FCurrent) {
    First();
    return;
  }
  FCurrent = FCurrent->Next;
  ++FPosition;
}

void TDoubleLinkedList::Previous() {
  if (!FCurrent) {
    Last();
    return;
  }
  FCurrent = FCurrent->Prev;
  FPosition = FCurrent ? FPosition - 1 : FCount;
}

void* TDoubleLinkedList::Data() const { return FCurrent ? FCurrent->data() : nullptr; }

void TDoubleLinkedList::SetPosition(int32_t Value) {
  if (Value < 0 || Value >= FCount) {
    FCurrent = nullptr;
    FPosition = FCount;
    return;
  }
  if (Value == 0) {
    First();
    return;
  }
  if (Value == FCount - 1) {
    Last();
    return;
  }
  // The walk starts at the current node, so its cost is the distance: from position 7 to 5 takes
  // two steps back.
  if (!FCurrent) First();
  while (FPosition < Value) {
    FCurrent = FCurrent->Next;
    ++FPosition;
  }
  while (FPosition > Value) {
    FCurrent = FCurrent->Prev;
    --FPosition;
  }
}

// Sorts a chain of count nodes linked through Next: cut after count div 2 nodes, sort both
// halves, merge them taking the second half's head only when the first's must come after it.
TDoubleLinkedList::Node* TDoubleLinkedList::mergeSort(Node* head, int32_t count,
                                                       const TDoubleLinkedListCompareFunc& compare) {
  if (count < 2) {
    if (head) head->Next = nullptr;
    return head;
  }
  int32_t half = count / 2;
  Node* cut = head;
  // Stops on the last node of the first half: 5 nodes split into 2 and 3, with one step taken
  // here.
  for (int32_t i = 1; i < half; ++i) cut = cut->Next;
  Node* second = cut->Next;
  cut->Next = nullptr;
  Node* a = mergeSort(head, half, compare);
  Node* b = mergeSort(second, count - half, compare);
  Node dummy{nullptr, nullptr};
  Node* tail = &dummy;
  while (a && b) {
    // On a tie the node from the first half goes first, which keeps the sort stable.
    if (compare(a->data(), b->data())) {
      tail->Next = b;
      b = b->Next;
    } else {
      tail->Next = a;
      a = a->Next;
    }
    tail = tail->Next;
  }
  tail->Next = a ? a : b;
  return dummy.Next;
}

void TDoubleLinkedList::Sort(const TDoubleLinkedListCompareFunc& CompareFunc) {
  FFirst = mergeSort(FFirst, FCount, CompareFunc);
  // The merge maintains only Next, so Prev and FLast are rebuilt in one pass.
  Node* prev = nullptr;
  for (Node* n = FFirst; n; n = n->Next) {
    n->Prev = prev;
    prev = n;
  }
  FLast = prev;
  First();
}
