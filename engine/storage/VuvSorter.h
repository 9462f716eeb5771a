#pragma once
// The engine's in-memory sorter for index builds and result sets: it collects elements of
// variable size and hands them back in sorted order. Sorts nest: InitSort saves the running
// sort on the session's stack and ExitSort brings it back.

#include <cstdint>
#include <functional>

#include "engine/storage/VuvStack.h"
#include "platform/rtl/SysUtils.h"

struct TVuvSortElement {
  void* Inhalt;            // the element's bytes (stored right after the element)
  uint16_t Size;
  TVuvSortElement* Rest;   // next element in reading order
  TVuvSortElement* Next;   // next element in order of arrival (to free them all)
};

struct TVuvSortChunk;

struct SList {
  TVuvSortElement* Start = nullptr;    // first element in order of arrival
  TVuvSortElement* Anfang = nullptr;   // first element in reading (sorted) order
  TVuvSortElement* Aktuell = nullptr;  // next element to read
  TVuvSortElement* Ende = nullptr;     // last element in order of arrival
  // The blocks the elements are carved from (newest first): a sort allocates its elements
  // in blocks of 64 KB instead of one by one, and frees the blocks at once.
  TVuvSortChunk* Chunks = nullptr;
};

// True when X sorts before Y. Z is the sorter's SortVar, Options the value given to
// SortStart; the callback may set Unique.
using TCompareFunction =
    std::function<bool(const void* X, const void* Y, void* Z, uint16_t Options, bool& Unique)>;

class TVuvSorter : public TObject {
 public:
  // Stack: the session's stack; without one the sorter uses a stack of its own.
  explicit TVuvSorter(TVuvStack* Stack);
  ~TVuvSorter() override;
  TVuvSorter(const TVuvSorter&) = delete;
  TVuvSorter& operator=(const TVuvSorter&) = delete;

  // Saves the running sort (SortList, SortVar, SortError) on the stack and starts an empty
  // one with SortError false and SortVar pointing at the new list.
  void InitSort();
  void InitSortVar(void* V) { SortVar = V; }
  // Appends a copy of Size bytes as a new element.
  void ToSort(const void* V, uint16_t Size);
  // Appends a wide text as a 16-bit character count and its UTF-16 code units (at most
  // 32766 characters; EListError otherwise).
  void WStrToSort(const String& WStr);
  // Sorts the elements (merge sort; equal elements come out in no defined order) and
  // positions on the first.
  void SortStart(const TCompareFunction& Less, uint16_t Options);
  bool SortEmpty() const { return SortList.Aktuell == nullptr; }
  // Copies the next element into V and answers its size; -1 with SortError set when none
  // is left.
  int32_t FromSort(void* V);
  // Reads a text stored by WStrToSort; sets SortError (and empties WStr) when none is left.
  void WStrFromSort(String& WStr);
  // Reading starts again at the first element.
  void ToStart() { SortList.Aktuell = SortList.Anfang; }
  // Frees every element and clears SortError.
  void ClearSort();
  // ClearSort, then restores the sort saved by the matching InitSort.
  void ExitSort();

  bool Error() const { return SortError; }
  int32_t Reserve() const { return SortReserve; }

 private:
  TVuvStack* FStack;
  SList SortList;
  void* SortVar = nullptr;
  bool SortError = false;
  int32_t SortReserve = 20000;
  TVuvStack* FOwnStack = nullptr;
};
