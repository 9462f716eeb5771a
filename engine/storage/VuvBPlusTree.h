// The B+-tree: items of varying size in chained leaf pages, separators with child links in
// inner pages; every page is a slotted page whose item directory grows from the page's end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/VuvBTree.h"

class TVuvBPlusTree : public TVuvTreeBase {
 public:
  TVuvBPlusTree(TVuvClientStorage* Storage, std::uint16_t AVersion, std::uint16_t AOffset, TVglFun CompareFunction);
  TVuvBPlusTree(TVuvClientStorage* Storage, const TVuvBPlusTree& Source);
  ~TVuvBPlusTree() override;

  std::uint16_t Version() override { return 6; }
  std::int16_t Height() override;
  std::int32_t ItemCount() override;
  std::int32_t Offset() override { return FOffset; }
  std::int32_t HeaderSize() override { return 22; }
  std::int64_t Size() override { return 0; }
  std::int32_t PageSize() override;
  std::int32_t CalcPageSize(std::uint16_t, std::int32_t, std::int32_t) override { return 4096; }
  std::int32_t CalcCapacity() override { return 2147483647; }
  std::unique_ptr<TVuvTreeBase> Clone(TVuvClientStorage* Storage) override;
  void New(std::int32_t APageSize, const void* CompareParam) override;
  void Open(const void* CompareParam) override;
  void Preload() override;
  void Flush() override;
  void Undo() override { FStorage->Undo(); }
  void Update() override;
  void UpdateDir() override { FStorage->UpdateDir(); }
  void Close() override;
  void Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) override;
  std::int16_t FindFirst(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindLast(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) override;
  std::int16_t FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) override;
  std::int16_t Find(const void* Item, void* FoundItem, std::int32_t FoundSize) override;
  std::int32_t CalcItemSequenceNo(const void* Item) override;
  void Insert(const void* Item, std::int32_t ItemSize) override;
  bool Delete(const void* Key) override;
  void Clear() override;
  void BulkInsert() override {}

  bool IsOpen() const { return FHeaderPageSite != nullptr; }
  bool IsEmpty() { return Height() == 0; }
  // Largest item the tree accepts: half of a page less the page's fixed parts.
  std::int32_t MaxItemSize() { return (PageSize() - 16) / 2; }

 private:
  // Header access.
  TVuvStoragePageSite& header();
  std::int32_t hdr32(int At) { return header().ReadInt32(FOffset + At); }
  void setHdr32(int At, std::int32_t V) { header().WriteInt32(FOffset + At, V); }
  void setHeight(std::int16_t V) { header().WriteInt16(FOffset + 4, V); }

  // Slotted page access; K is 0-based.
  bool isLeaf(int Level) { return Level == static_cast<int>(Height()) - 1; }
  static std::int32_t start(bool Leaf) { return Leaf ? 8 : 4; }
  std::int32_t count(TVuvStoragePageSite& P);
  void setCount(TVuvStoragePageSite& P, std::int32_t C);
  std::int32_t endOf(TVuvStoragePageSite& P, std::int32_t K);
  void setEndOf(TVuvStoragePageSite& P, std::int32_t K, std::int32_t E);
  std::int32_t beginOf(TVuvStoragePageSite& P, std::int32_t K, bool Leaf) {
    return K == 0 ? start(Leaf) : endOf(P, K - 1);
  }
  std::int32_t usedEnd(TVuvStoragePageSite& P, bool Leaf) {
    std::int32_t c = count(P);
    return c == 0 ? start(Leaf) : endOf(P, c - 1);
  }
  std::int32_t freeSpace(TVuvStoragePageSite& P, bool Leaf) {
    return P.PageSize() - 2 * count(P) - usedEnd(P, Leaf) - 2;
  }
  std::int32_t fill(TVuvStoragePageSite& P, bool Leaf) {
    return (usedEnd(P, Leaf) + 2 * count(P) + 2) * 100 / P.PageSize();
  }
  std::int32_t childOf(TVuvStoragePageSite& P, std::int32_t K);
  void insertBytes(TVuvStoragePageSite& P, bool Leaf, std::int32_t K, const std::uint8_t* Data, std::int32_t N);
  void removeItem(TVuvStoragePageSite& P, bool Leaf, std::int32_t K);
  void moveItems(TVuvStoragePageSite& From, TVuvStoragePageSite& To, bool Leaf, std::int32_t K);
  std::vector<std::uint8_t> itemBytes(TVuvStoragePageSite& P, bool Leaf, std::int32_t K);
  std::int32_t upperBound(TVuvStoragePageSite& P, bool Leaf, const void* Probe);
  bool less(const void* X, const void* Y);

  TVuvStoragePageSite& level(int L);
  void loadLevel(int L, std::int32_t PageNo);
  void descend(const void* Probe);
  void descendEdge(int From, bool Rightmost);
  std::int32_t allocPage();
  void freePage(std::int32_t PageNo);
  void insertAt(int L, std::int32_t P, const std::vector<std::uint8_t>& Item);
  void split(int& L, std::int32_t& P);
  void rebalance(int L);
  bool merge(int L, std::int32_t J);
  void copyOut(TVuvStoragePageSite& P, bool Leaf, std::int32_t K, void* Dest);
  void dropLevels();
  std::int32_t equalBefore(TVuvStoragePageSite& Leaf, const void* Item, TVuvStoragePageSite& Site);
  bool nonEmptyLeaf(std::int32_t Page, bool Backward, TVuvStoragePageSite& Site);

  TVuvClientStorage* FStorage;
  std::uint16_t FOffset;
  TVglFun FOnIsLess;
  const void* FIsLessParam = nullptr;
  std::unique_ptr<TVuvStoragePageSite> FHeaderPageSite;
  std::unique_ptr<TVuvStoragePageSite> FWorkPageSite;
  std::uint16_t FValueSize = 0;
  std::vector<std::unique_ptr<TVuvStoragePageSite>> FPages;
  // Child index followed at each level by the last descent.
  std::vector<std::int32_t> FPos;
};
