// Index trees: the abstract tree interface and the classic B-tree whose nodes hold keys
// together with child links, kept in pages of a client storage.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvPageMan.h"

// Compare callback: answers true when item X sorts before item Y. Z is the owner's compare
// parameter, Options an option set (one zero byte), Equal a scratch flag.
using TVglFun = std::function<bool(const void* X, const void* Y, const void* Z, const void* Options, bool& Equal)>;

// Source of a bulk load: sets Item and Size to the next item and answers true; false when no
// item is left. An item stays valid until the next call.
using TVuvBulkItemSource = std::function<bool(const void*& Item, std::int32_t& Size)>;

// An item order bound once for an index: its owner looks up the key's levels, their types,
// null-byte rules and collations when it makes the order, and Less then compares two items
// without asking again. Less answers what the tree's compare callback answers for the same
// items under the empty option set (the trees' own searches), Equal included. A tree holding
// one calls it directly instead of the callback; the owner keeps it alive while the tree
// uses it.
struct TVuvKeyOrder {
  using LessFunction = bool (*)(const TVuvKeyOrder& Order, const void* X, const void* Y, bool& Equal);
  explicit TVuvKeyOrder(LessFunction ALess) : Less(ALess) {}
  virtual ~TVuvKeyOrder() = default;
  TVuvKeyOrder(const TVuvKeyOrder&) = delete;
  TVuvKeyOrder& operator=(const TVuvKeyOrder&) = delete;
  const LessFunction Less;
};

class TVuvTreeBase {
 public:
  virtual ~TVuvTreeBase() = default;
  // A change stamp not given out before, in this process (see ChangeStamp).
  static std::uint64_t NewTreeStamp();

  virtual std::uint16_t Version() = 0;
  virtual std::int16_t Height() = 0;
  virtual std::int32_t ItemCount() = 0;
  virtual std::int32_t Offset() = 0;
  virtual std::int32_t HeaderSize() = 0;
  virtual std::int64_t Size() = 0;
  virtual std::int32_t PageSize() = 0;
  virtual std::int32_t CalcPageSize(std::uint16_t AVersion, std::int32_t MaxKeySize, std::int32_t Capacity) = 0;
  virtual std::int32_t CalcCapacity() = 0;
  virtual std::unique_ptr<TVuvTreeBase> Clone(TVuvClientStorage* Storage) = 0;
  virtual void New(std::int32_t APageSize, const void* CompareParam) = 0;
  virtual void Open(const void* CompareParam) = 0;
  virtual void Preload() = 0;
  virtual void Flush() = 0;
  virtual void Undo() = 0;
  virtual void Update() = 0;
  virtual void UpdateDir() = 0;
  virtual void Close() = 0;
  virtual void Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) = 0;
  virtual std::int16_t FindFirst(void* Item, std::int32_t MaxSize) = 0;
  virtual std::int16_t FindLast(void* Item, std::int32_t MaxSize) = 0;
  virtual std::int16_t FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) = 0;
  virtual std::int16_t FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) = 0;
  // Copies up to MaxCount items that follow Item, in order, into Dest (one every Stride
  // bytes, each zero-filled past the item): the answers of that many FindNext steps from
  // Item taken now. Answers how many; 0 where the tree cannot give them cheaply (the caller
  // then steps with FindNext).
  virtual std::int32_t FindNextRun(const void* /*Item*/, void* /*Dest*/, std::int32_t /*Stride*/,
                                   std::int32_t /*MaxCount*/) {
    return 0;
  }
  // A number that changes with every operation that may change, move or re-read the tree's
  // pages, never the same for two trees: items copied out stay the tree's items while it is
  // unchanged. 0 where the tree does not keep one.
  virtual std::uint64_t ChangeStamp() const { return 0; }
  virtual std::int16_t Find(const void* Item, void* FoundItem, std::int32_t FoundSize) = 0;
  virtual std::int32_t CalcItemSequenceNo(const void* Item) = 0;
  virtual void Insert(const void* Item, std::int32_t ItemSize) = 0;
  virtual bool Delete(const void* Item) = 0;
  // Puts NewItem in the place of the stored item equal to Item, when NewItem sorts exactly
  // there and takes the same room: true when done. False leaves the tree as it was (the item
  // not stored, another size, or an order the place does not keep); the caller then deletes
  // and inserts. A tree that cannot tell answers false.
  virtual bool Replace(const void* /*Item*/, const void* /*NewItem*/, std::int32_t /*Size*/) { return false; }
  virtual void Clear() = 0;
  // Inserts every item the source answers. Items in ascending order into an empty tree are
  // written page by page; the rest (or all, for a tree that holds items) one by one.
  virtual void BulkInsert(const TVuvBulkItemSource& Next) = 0;
  // Compares through Order (none: through the compare callback) from now on.
  virtual void SetKeyOrder(const TVuvKeyOrder* Order) = 0;
};

class TVuvBTree : public TVuvTreeBase {
 public:
  static constexpr int MaxLevels = 30;

  TVuvBTree(TVuvClientStorage* Storage, std::uint16_t AVersion, std::int16_t AOffset, TVglFun CompareFunc);
  // A tree on another storage; takes over only the storage and clears the error field.
  TVuvBTree(const TVuvBTree& BTree, TVuvClientStorage* Storage);
  ~TVuvBTree() override;

  void SetItemSize(std::uint16_t AItemSize) { FKeySize = AItemSize; }
  static std::int32_t GetMaxPageSize(std::uint16_t AVersion) { return AVersion <= 3 ? 16384 : 16777216; }

  std::uint16_t Version() override { return FVersion; }
  std::int16_t Height() override;
  std::int32_t ItemCount() override;
  std::int32_t Offset() override { return FOffset; }
  std::int32_t HeaderSize() override;
  std::int64_t Size() override { return FStorage->Size(); }
  std::int32_t PageSize() override { return FPageSize; }
  std::int32_t CalcPageSize(std::uint16_t AVersion, std::int32_t MaxKeySize, std::int32_t Capacity) override {
    return CalcPageSizeFor(AVersion, MaxKeySize, Capacity);
  }
  static std::int32_t CalcPageSizeFor(std::uint16_t AVersion, std::int32_t MaxKeySize, std::int32_t Capacity);
  std::int32_t CalcCapacity() override;
  std::unique_ptr<TVuvTreeBase> Clone(TVuvClientStorage* Storage) override;
  void New(std::int32_t APageSize, const void* CompareParam) override;
  void Open(const void* CompareParam) override;
  void Preload() override;
  void Flush() override;
  void Undo() override {
    changed();
    FStorage->Undo();
  }
  void Update() override;
  void UpdateDir() override { FStorage->UpdateDir(); }
  void Close() override;
  void Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) override;
  std::int16_t FindFirst(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindLast(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) override;
  std::int32_t FindNextRun(const void* Item, void* Dest, std::int32_t Stride, std::int32_t MaxCount) override;
  std::uint64_t ChangeStamp() const override { return FStamp; }
  std::int16_t FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) override;
  std::int16_t Find(const void* Item, void* FoundItem, std::int32_t FoundSize) override;
  std::int32_t CalcItemSequenceNo(const void* Item) override;
  void Insert(const void* Item, std::int32_t ItemSize) override;
  bool Delete(const void* Item) override;
  // Only an item of a leaf with a neighbour on either side in that leaf is replaced: those
  // neighbours are the items next to it in the order, so a new item between them keeps its
  // place. An item of an inner node, or at a leaf's edge, is left to delete and insert.
  bool Replace(const void* Item, const void* NewItem, std::int32_t Size) override;
  void Clear() override;
  void BulkInsert(const TVuvBulkItemSource& Next) override;
  void SetKeyOrder(const TVuvKeyOrder* Order) override { FKeyOrder = Order; }

  void ReadUserData(std::int32_t AOffset, void* Data, std::int32_t ASize);
  void WriteUserData(std::int32_t AOffset, const void* Data, std::int32_t ASize);

  std::int16_t TreeError() const { return FTreeError; }
  // False when the last Insert found an equal item and left the tree unchanged.
  bool InsertStored() const { return FInsertStored; }
  // The number of items the last BulkInsert stored.
  std::int32_t BulkStored() const { return FBulkStored; }
  std::int16_t FOrder = 0;

 private:
  bool FInsertStored = false;
  std::int32_t FBulkStored = 0;
  // One level of a bulk load: the page being filled (the last of its level), its item count,
  // the page before it, and where the item separating the two lies (page and position).
  struct BulkLevel {
    std::int32_t Page = 0;
    std::int32_t Count = 0;
    std::int32_t PrevPage = 0;
    std::int32_t SepPage = 0;
    std::int32_t SepPos = 0;
    std::unique_ptr<TVuvStoragePageSite> Site;
  };
  // Appends an item (key and right link) to level L of a bulk load (0: the leaves); a full
  // page goes up and passes the item to the level above. Answers where the item lies.
  void bulkAdd(std::vector<BulkLevel>& Levels, std::size_t L, const std::uint8_t* Key, std::int32_t Link,
               std::int32_t& AtPage, std::int32_t& AtPos);
  // Ends a bulk load: the last page of every level below the root that holds fewer than
  // the order's items takes some from the full page before it; the height is written.
  void bulkFinish(std::vector<BulkLevel>& Levels);
  struct PathSlot {
    std::int32_t PageNo = 0;
    std::unique_ptr<TVuvStoragePageSite> Site;
  };
  enum class SearchResult { Found, NotFound, Failed };

  // Header fields in page 0.
  std::int32_t pageCount();
  void setPageCount(std::int32_t Value);
  std::int32_t firstFree();
  void setFirstFree(std::int32_t Value);
  void setHeight(std::int16_t Value);
  // The height from the header; raises EVuvPageManager when it lies outside 0 to MaxLevels.
  std::int32_t height();
  // The first free page; raises EVuvPageManager when it is not 0 or one of the node pages.
  std::int32_t checkedFirstFree();
  TVuvStoragePageSite& header();

  // Node access.
  std::int32_t readLink(TVuvStoragePageSite& Site, std::int32_t Offset);
  void writeLink(TVuvStoragePageSite& Site, std::int32_t Offset, std::int32_t Value);
  std::int32_t itemOffset(std::int32_t K) const { return FDataOffset + (K - 1) * FItemSize; }
  std::int16_t count(TVuvStoragePageSite& Site) { return Site.ReadInt16(FItemCountOffset); }
  void setCount(TVuvStoragePageSite& Site, std::int32_t Value) {
    VUV_INVARIANT(Value >= 0 && Value <= FPageCapacity);
    Site.WriteInt16(FItemCountOffset, static_cast<std::int16_t>(Value));
  }
  const std::uint8_t* key(TVuvStoragePageSite& Site, std::int32_t K) {
    return Site.GetAddress(itemOffset(K) + FLinkSize);
  }
  std::int32_t itemLink(TVuvStoragePageSite& Site, std::int32_t K) { return readLink(Site, itemOffset(K)); }
  std::int32_t child(TVuvStoragePageSite& Site, std::int32_t K) {
    return K <= 1 ? readLink(Site, 0) : itemLink(Site, K - 1);
  }
  // Work item: Int32 link followed by the key.
  void getItem(TVuvStoragePageSite& Site, std::int32_t K, std::vector<std::uint8_t>& W);
  void putItem(TVuvStoragePageSite& Site, std::int32_t K, const std::vector<std::uint8_t>& W);
  void insertAt(TVuvStoragePageSite& Site, std::int32_t K, const std::vector<std::uint8_t>& W);
  void removeAt(TVuvStoragePageSite& Site, std::int32_t K);
  static std::int32_t workLink(const std::vector<std::uint8_t>& W);
  static void setWorkLink(std::vector<std::uint8_t>& W, std::int32_t Link);

  bool less(const void* X, const void* Y);
  // Last item not greater than Probe (0 when Probe precedes all); Equal tells a match.
  std::int32_t nodeSearch(TVuvStoragePageSite& Site, const void* Probe, bool& Equal);
  TVuvStoragePageSite& slot(std::int32_t Level);
  void loadSlot(std::int32_t Level, std::int32_t PageNo);
  // Positions Site on node page PageNo; raises EVuvPageManager for a page outside the tree or
  // an item count beyond the page's capacity.
  void loadNode(TVuvStoragePageSite& Site, std::int32_t PageNo);
  SearchResult pathSearch(const void* Probe, std::int32_t& Level, std::int32_t& Pos);
  std::int32_t allocPage();
  void freePage(std::int32_t PageNo);
  void copyKey(TVuvStoragePageSite& Site, std::int32_t K, void* Dest);
  void descendLeftmost(std::int32_t Level, std::int32_t PageNo);
  void descendRightmost(std::int32_t Level, std::int32_t PageNo);
  void walk(std::int32_t PageNo, int Depth, std::vector<std::uint8_t>& Prev, bool& HasPrev,
            std::int32_t& Count, std::int32_t& Wrong, std::int32_t& Budget);
  bool countLess(std::int32_t PageNo, int Depth, const void* Item, std::int32_t& Count);
  void deleteImpl(const void* Item, std::int32_t Level, std::int32_t Pos, std::int32_t TreeHeight);
  void insertImpl(const void* Item, std::int32_t Level, std::int32_t Pos);
  // Remembers that path slots 1 to Level lead to the node holding the item just answered, at
  // Pos, in a tree of height Height.
  void remember(std::int32_t Level, std::int32_t Pos, std::int32_t Height);
  // Every operation that may change, move or re-read pages calls it: a remembered path is
  // used only while no such operation came between.
  void changed() {
    FStamp = NewTreeStamp();
    FHintLevel = 0;
  }
  // Whether the remembered path still stands in the path slots and ends at an item equal to
  // Item: then it is the path a search for Item takes, and a step goes on from there.
  bool hintHolds(const void* Item);
  // A leaf in which the last delete (finger 0) or replacement (finger 1) found its item: the
  // page, the item's position there, and the change stamp up to which no page of the tree has
  // changed its place (the page is still a leaf of the tree). Items deleted or replaced in key
  // order lie one after another in the same leaf, so the next one is looked for there first,
  // without a search from the root; an item found in a leaf of the tree is the item a search
  // finds (items are unique).
  struct Finger {
    std::int32_t Page = 0;
    std::int32_t Pos = 0;
    std::uint64_t Stamp = 0;
    // Tried only while the operations of its kind keep finding their items in that leaf.
    bool Try = false;
    std::unique_ptr<TVuvStoragePageSite> Site;
  };
  // Item's position in the leaf of F (its cursor positioned there) when F stands at stamp
  // Stamp and the leaf holds Item; else 0.
  std::int32_t fingerFind(Finger& F, std::uint64_t Stamp, const void* Item);
  // Notes the leaf Page, in which a search found its item at Pos, as F's leaf.
  void setFinger(Finger& F, std::int32_t Page, std::int32_t Pos);
  // The fingers that stood at stamp Before stand at the current stamp: the operation in
  // between moved no page of the tree.
  void keepFingers(std::uint64_t Before);
  void unloadFingers();
  // Finds where a step from Item starts: the remembered path when it holds, else a search
  // (Height comes back -1 then, to be read inside the caller's page guard). Answers false
  // when Item is not stored; raises Operation's exception when the search fails.
  bool walkStart(const void* Item, const char16_t* Operation, std::int32_t& Level, std::int32_t& Pos,
                 std::int32_t& Height);

  std::int16_t FOffset;
  std::int16_t FHeightOffset = 0, FPageCountOffset = 0, FNextPageOffset = 0;
  std::int32_t FPageSize = 0;
  std::uint16_t FKeySize = 0;
  std::uint16_t FItemSize = 0;
  std::uint16_t FPageCapacity = 0;
  std::uint16_t FVersion;
  std::int16_t FTreeError = 0;
  TVuvClientStorage* FStorage;
  std::unique_ptr<TVuvStoragePageSite> FHeaderPage;
  std::int32_t FItemCountOffset = 0, FDataOffset = 0;
  std::int32_t FLinkSize = 4;
  bool FUnique = false;
  std::vector<std::uint8_t> u, v, w;
  TVglFun Less;
  const TVuvKeyOrder* FKeyOrder = nullptr;
  const void* FCompareParam = nullptr;
  std::array<PathSlot, MaxLevels + 1> FPath;
  // The last search's position in the node of every level of its path: the number of items of
  // that node before the probe.
  std::array<std::int32_t, MaxLevels + 1> FSearchPos{};
  // The remembered path: its length (0: none), the item's position in its last node, the
  // tree's height, the page of every level and the change stamp it was taken at.
  std::int32_t FHintLevel = 0;
  std::int32_t FHintPos = 0;
  std::int32_t FHintHeight = 0;
  std::array<std::int32_t, MaxLevels + 1> FHintPages{};
  std::uint64_t FStamp = NewTreeStamp();
  std::uint64_t FHintStamp = 0;
  // The change stamp at which the last search ended in a leaf without finding its item (0:
  // none since): the search's path (FPath and FSearchPos) is the place for an insert that
  // follows when the item sorts there, as the new key of an append does after the uniqueness
  // test found no equal key. It is used only after checking it against the pages themselves.
  std::uint64_t FPlaceStamp = 0;
  std::array<Finger, 2> FFingers;
};
