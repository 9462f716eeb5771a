#include "engine/storage/DoubleLinkedList.h"

#include <cstdlib>
#include <cstring>

TDoubleLinkedList::TDoubleLinkedList(int32_t ItemSize) : FItemSize(ItemSize) {
  if (ItemSize < 0) throw EListError(u"Invalid item size");
}

TDoubleLinkedList::~TDoubleLinkedList() { Clear(); }

TDoubleLinkedList::Node* TDoubleLinkedList::newNode(const void* item) {
  static_assert(sizeof(Node) == 2 * sizeof(void*), "item bytes follow two pointers");
  auto* n = static_cast<Node*>(std::malloc(sizeof(Node) + static_cast<size_t>(FItemSize)));
  if (!n) throw EOutOfMemory(u"Out of memory");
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
  FCurrent = n->Next;
  --FCount;
  if (!FCurrent) FPosition = FCount;
  std::free(n);
}

void TDoubleLinkedList::Clear() {
  Node* n = FFirst;
  while (n) {
    Node* next = n->Next;
    std::free(n);
    n = next;
  }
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
  for (int32_t i = 1; i < half; ++i) cut = cut->Next;
  Node* second = cut->Next;
  cut->Next = nullptr;
  Node* a = mergeSort(head, half, compare);
  Node* b = mergeSort(second, count - half, compare);
  Node dummy{nullptr, nullptr};
  Node* tail = &dummy;
  while (a && b) {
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
  Node* prev = nullptr;
  for (Node* n = FFirst; n; n = n->Next) {
    n->Prev = prev;
    prev = n;
  }
  FLast = prev;
  First();
}
