#pragma once
// A doubly linked list of fixed-size items (each node holds a copy of its item's bytes)
// with a current position and a stable merge sort.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/SysUtils.h"

// True when the item at Item1 must come after the item at Item2.
using TDoubleLinkedListCompareFunc = std::function<bool(const void* Item1, const void* Item2)>;

class TDoubleLinkedList : public TObject {
 public:
  explicit TDoubleLinkedList(int32_t ItemSize);
  ~TDoubleLinkedList() override;
  TDoubleLinkedList(const TDoubleLinkedList&) = delete;
  TDoubleLinkedList& operator=(const TDoubleLinkedList&) = delete;

  // A copy of Item becomes a new node before the current node (which stays current, one
  // place further on), or, without a current node, the new last node (still no current node).
  void Insert(const void* Item);
  // Unlinks and frees the current node; its successor becomes current. Raises EListError
  // "List has no current item" without a current node.
  void Delete();
  void Clear();
  void First();
  void Last();
  // From the last node: no current node; from no current node: the first.
  void Next();
  // From the first node: no current node; from no current node: the last.
  void Previous();
  // The current item's bytes; nil without a current node.
  void* Data() const;
  bool Empty() const { return FCount == 0; }
  int32_t Count() const { return FCount; }
  // 0-based position of the current node; Count when there is none.
  int32_t Position() const { return FPosition; }
  // 0 goes to the first, Count - 1 to the last, others step there; a value outside
  // 0..Count-1 leaves no current node.
  void SetPosition(int32_t Value);
  // Stable merge sort; afterwards the first node is current.
  void Sort(const TDoubleLinkedListCompareFunc& CompareFunc);

  int32_t ItemSize() const { return FItemSize; }

 private:
  struct Node {
    Node* Prev;
    Node* Next;
    // The item's bytes follow the node header.
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  };
  Node* newNode(const void* item);
  void freeNode(Node* n);
  static Node* mergeSort(Node* head, int32_t count, const TDoubleLinkedListCompareFunc& compare);

  int32_t FItemSize;
  // Nodes come from blocks that grow with the list (a node per row of a result would be an
  // allocation per row); a deleted node waits in the free chain, linked through Next, for the
  // next insert. Clear gives the blocks back.
  size_t FNodeBytes;
  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  size_t FBlockNodes = 0;
  size_t FBlockUsed = 0;
  Node* FFree = nullptr;
  Node* FFirst = nullptr;
  Node* FLast = nullptr;
  Node* FCurrent = nullptr;
  int32_t FCount = 0;
  int32_t FPosition = 0;
};
