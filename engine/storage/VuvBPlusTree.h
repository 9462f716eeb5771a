// The B+-tree: items of varying size in chained leaf pages, separators with child links in
// inner pages; every page is a slotted page whose item directory grows from the page's end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvBTree.h"
#include "platform/rtl/SysUtils.h"

// The owner's measure of an item: the bytes of the item at Item that its compare reads, given
// that Size bytes are there (the measure itself reads no further). An answer above Size means
// that the item's stored lengths run past its slot.
using TVuvItemSizeFunc = std::function<std::int32_t(const std::uint8_t* Item, std::int32_t Size)>;

// The plain-function form of a compare callback.
using TVglPlainFun = bool (*)(const void* X, const void* Y, const void* Z, const void* Options, bool& Equal);

// A cursor on one slotted page of one level. The item count is an Int16 in the last two bytes
// of the page; below it lies the item directory, entry k (1-based) at PageSize - 2 - 2k holding
// the offset just behind item k. Items are packed upward from FItemOffset in ascending order.
// KeyIndex arguments are 0-based.
class TVuvBPlusPage : public TObject {
 public:
  TVuvBPlusPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction, const void* CompareParam,
                std::uint16_t ItemOffset);
  ~TVuvBPlusPage() override;
  TVuvBPlusPage(const TVuvBPlusPage&) = delete;
  TVuvBPlusPage& operator=(const TVuvBPlusPage&) = delete;

  // Size of the key part of item KeyIndex.
  virtual std::uint16_t GetKeySize(std::int32_t KeyIndex);
  // Split: moves the items from KeyIndex on behind the items of Dest.
  virtual void MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest);
  // Merge: appends all items of the page Source is positioned on.
  virtual void AppendKeys(TVuvStoragePageSite& Source);
  // Whether an item with a key of KeySize bytes still fits.
  virtual bool CanInsert(std::int32_t KeySize) = 0;
  // Whether the page under PageSite (the right neighbour) fits into this page, the parent's
  // separator of ParentKeySize bytes included for inner pages.
  virtual bool CanMerge(std::int32_t ParentKeySize, TVuvStoragePageSite& PageSite) = 0;
  virtual void InitializePage();
  virtual void InsertKey(std::int32_t KeyIndex, const void* Key, const void* Data, std::int32_t KeySize) = 0;

  // Positions on a new page and initialises it.
  void CreatePage(std::int32_t PageNo);
  void LoadPage(std::int32_t PageNo);
  void UnloadPage();
  // Copies item KeyIndex (at most MaxItemSize bytes) into Item; answers the bytes copied.
  std::int32_t GetItem(std::int32_t KeyIndex, void* Item, std::int32_t MaxItemSize);
  void DeleteKey(std::int32_t KeyIndex);
  // Writes Size bytes of Data over item KeyIndex, which takes that many bytes.
  void OverwriteKey(std::int32_t KeyIndex, const void* Data, std::int32_t Size);

  std::int32_t PageNo() const { return FStoragePage->PageNo(); }
  TVuvStoragePageSite& PageSite() { return *FStoragePage; }
  bool IsLoaded() const { return FStoragePage->StorageTile() != nullptr; }
  std::uint16_t ItemOffset() const { return FItemOffset; }
  std::int32_t Count();
  // First byte of item KeyIndex and its size.
  const std::uint8_t* ItemAddress(std::int32_t KeyIndex);
  std::int32_t ItemSize(std::int32_t KeyIndex);
  // Offset just behind item KeyIndex.
  std::int32_t ItemEnd(std::int32_t KeyIndex);
  // End offset of the last item (the item area's start on an empty page).
  std::int32_t UsedEnd();
  // Page size - 2 x count - end offset of the last item - 2.
  std::int32_t FreeSpace();
  // Per cent of the page in use: items, directory and count.
  std::int32_t Fill();
  // Number of items not greater than Key (binary search).
  std::int32_t UpperBound(const void* Key);
  bool IsLess(const void* X, const void* Y);
  // Compares through Order (none: through the compare callback) from now on.
  void SetKeyOrder(const TVuvKeyOrder* Order) { FKeyOrder = Order; }

 protected:
  // Stores Size bytes at KeyIndex, shifting the following items and directory entries.
  void insertBytes(std::int32_t KeyIndex, const void* Data, std::int32_t Size);

  TVglFun FOnIsLess;
  // The compare callback's plain function when it holds one (called directly), else none.
  TVglPlainFun FLessFunction = nullptr;
  const TVuvKeyOrder* FKeyOrder = nullptr;
  const void* FIsLessParameter;
  std::unique_ptr<TVuvStoragePageSite> FStoragePage;
  std::uint16_t FItemOffset;
};

// Inner page: Int32 at 0 = leftmost child; items are a separator key and an Int32 child page,
// the subtree whose items are not less than the separator.
class TVuvBPlusInnerPage : public TVuvBPlusPage {
 public:
  TVuvBPlusInnerPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction,
                     const void* CompareParam);

  std::uint16_t GetKeySize(std::int32_t KeyIndex) override;
  // The right page's leftmost child becomes the child of item KeyIndex; the items behind it
  // move to Dest and item KeyIndex itself leaves the page (it lives on only in the parent).
  void MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest) override;
  bool CanInsert(std::int32_t KeySize) override;
  bool CanMerge(std::int32_t ParentKeySize, TVuvStoragePageSite& PageSite) override;
  // Data points to the 4-byte child page number stored behind the key.
  void InsertKey(std::int32_t KeyIndex, const void* Key, const void* Data, std::int32_t KeySize) override;

  // Child KeyIndex: 0 the leftmost, i the link of item i - 1.
  std::int32_t GetChildPageNo(std::int32_t KeyIndex);
  // Writes the leftmost child.
  void SetChildPageNo(std::int32_t PageNo);
  // The child a search for Key follows.
  std::int32_t FindFollowUpPage(const void* Key, const void* Options = nullptr);
  // Index of the child ChildPageNo among the page's children (Count() + 1 when it is none).
  std::int32_t ChildIndex(std::int32_t ChildPageNo);
};

// Leaf page: Int32 at 0 = previous leaf, Int32 at 4 = next leaf (0 = none); items are the
// stored items themselves (key followed by FValueSize value bytes).
class TVuvBPlusLeafPage : public TVuvBPlusPage {
 public:
  TVuvBPlusLeafPage(std::unique_ptr<TVuvStoragePageSite> PageSite, TVglFun CompareFunction,
                    const void* CompareParam, std::uint16_t ValueSize);
  ~TVuvBPlusLeafPage() override;

  std::uint16_t GetKeySize(std::int32_t KeyIndex) override;
  // Links Dest behind this page (and the old next page back to Dest), then moves the items.
  void MoveKeys(std::int32_t KeyIndex, TVuvBPlusPage& Dest) override;
  // Appends the items, takes over Source's next link and points that page back to this one.
  void AppendKeys(TVuvStoragePageSite& Source) override;
  bool CanInsert(std::int32_t KeySize) override;
  bool CanMerge(std::int32_t ParentKeySize, TVuvStoragePageSite& PageSite) override;
  void InitializePage() override;
  void InsertKey(std::int32_t KeyIndex, const void* Key, const void* Data, std::int32_t KeySize) override;

  // Copies the key part of item KeyIndex into Key; answers its size.
  std::int32_t GetKey(std::int32_t KeyIndex, void* Key);
  std::int32_t PrevPageNo();
  std::int32_t NextPageNo();
  void SetPrevPageNo(std::int32_t PageNo);
  void SetNextPageNo(std::int32_t PageNo);

 private:
  std::uint16_t FValueSize;
  std::unique_ptr<TVuvStoragePageSite> FWorkPageSite;
};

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
  void Undo() override;
  void Update() override;
  void UpdateDir() override { FStorage->UpdateDir(); }
  void Close() override;
  void Check(std::int32_t& AItemCount, std::int32_t& WrongSortCount) override;
  std::int16_t FindFirst(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindLast(void* Item, std::int32_t MaxSize) override;
  std::int16_t FindNext(const void* Item, void* SuccItem, std::int32_t SuccSize) override;
  std::int16_t FindPrev(const void* Item, void* PrevItem, std::int32_t PrevSize) override;
  std::int32_t FindNextRun(const void* Item, void* Dest, std::int32_t Stride, std::int32_t MaxCount) override;
  std::uint64_t ChangeStamp() const override { return FStamp; }
  std::int16_t Find(const void* Item, void* FoundItem, std::int32_t FoundSize) override;
  std::int32_t CalcItemSequenceNo(const void* Item) override;
  void Insert(const void* Item, std::int32_t ItemSize) override;
  bool Delete(const void* Key) override;
  bool Replace(const void* Item, const void* NewItem, std::int32_t Size) override;
  void Clear() override;
  void BulkInsert(const TVuvBulkItemSource& Next) override;
  void SetKeyOrder(const TVuvKeyOrder* Order) override;

  bool IsOpen() const { return FHeaderPageSite != nullptr; }
  bool IsEmpty() { return Height() == 0; }
  // Largest item the tree accepts: half of a page less the page's fixed parts.
  std::int32_t MaxItemSize() { return (PageSize() - 16) / 2; }
  // The first page the tree may allocate: an owner that keeps pages 1 to APageNo - 1 of the
  // file for itself sets it before New, Open and Clear. New and Clear start the page count there.
  void SetFirstPageNo(std::int32_t APageNo) { FFirstPageNo = APageNo; }
  std::int32_t FirstPageNo() const { return FFirstPageNo; }
  // Whether the open tree's header agrees with itself and with the storage: a page count from
  // the first page to the storage's length, a height below it and a root among the tree's
  // pages. An owner opening a file checks it before following any page link.
  bool IsHeaderSound();
  // Sets the owner's measure of items. Every page the tree loads is then checked with it: an
  // item (an inner item's key part) that its compare would read past its slot makes the page
  // damaged (engine error 95), so the compare is only ever handed whole items.
  void SetItemSizeFunction(TVuvItemSizeFunc Value) {
    FItemSizeFunction = std::move(Value);
    FChecked.clear();
  }
  // Set by an owner whose FindNext and FindPrev are always handed Item in a buffer as large as
  // the one the answer goes to (an index file's search buffers): a step then tells the item it
  // last answered by its bytes, without a key compare.
  void SetStepItemsWhole(bool Value) { FStepItemsWhole = Value; }

 private:
  // Header access.
  TVuvStoragePageSite& header();
  std::int32_t hdr32(int At) { return header().ReadInt32(FOffset + At); }
  void setHdr32(int At, std::int32_t V) { header().WriteInt32(FOffset + At, V); }
  void setHeight(std::int16_t V) { header().WriteInt16(FOffset + 4, V); }
  bool less(const void* X, const void* Y);

  // Level objects: index 0 the root, Height() - 1 the leaf level.
  bool isLeaf(int Level) { return Level == static_cast<int>(Height()) - 1; }
  std::unique_ptr<TVuvBPlusPage> newPage(bool Leaf);
  // The object of a level reached by the current descent.
  TVuvBPlusPage& level(int L) { return *FPages[static_cast<std::size_t>(L)]; }
  TVuvBPlusPage& levelPage(int L, bool Leaf);
  TVuvBPlusInnerPage& inner(int L) { return static_cast<TVuvBPlusInnerPage&>(level(L)); }
  TVuvBPlusLeafPage& leafAt(int L) { return static_cast<TVuvBPlusLeafPage&>(level(L)); }
  void loadLevel(int L, std::int32_t PageNo, bool Leaf);
  // Positions Site on tree page PageNo and checks the page's layout (and a leaf's links);
  // a damaged page raises engine error 95 naming the file.
  void loadSound(TVuvStoragePageSite& Site, std::int32_t PageNo, bool Leaf);
  bool isTreePage(std::int32_t PageNo);
  [[noreturn]] void corrupt();
  // Loads the path to the leaf for Probe in the tree of height Height (at least 1) whose root
  // is Root; answers the leaf level's object.
  TVuvBPlusLeafPage& descend(const void* Probe, int Height, std::int32_t Root);
  TVuvBPlusLeafPage& descend(const void* Probe);
  // Leftmost (or rightmost) path from level From down.
  TVuvBPlusLeafPage& descendEdge(int From, bool Rightmost);
  std::int32_t allocPage();
  void freePage(std::int32_t PageNo);
  // Counts one item off the header's item count.
  void countOff();
  void insertAt(int L, std::int32_t P, const std::uint8_t* Key, std::int32_t KeySize, const void* Data);
  void split(int& L, std::int32_t& P);
  bool onRightEdge(int L);
  void rebalance(int L);
  bool merge(int L, std::int32_t J);
  void dropLevels() { FPages.clear(); }
  // Bulk load: adds the separator Key (first key of the page Child) to the inner level Up of
  // the pages under construction, starting a level above with Left as its first child.
  void bulkSeparator(std::vector<std::unique_ptr<TVuvBPlusPage>>& Up, std::size_t Level, const std::uint8_t* Key,
                     std::int32_t KeySize, std::int32_t Child, std::int32_t Left);
  void checkInsertable(std::int32_t ItemSize, std::int32_t Count);
  std::int32_t equalBefore(TVuvBPlusLeafPage& Leaf, const void* Item);
  bool nonEmptyLeaf(std::int32_t Page, bool Backward);
  void copyOut(std::int32_t K, void* Dest);
  // Remembers item Slot of leaf Page as the item last answered.
  void remember(std::int32_t Page, std::int32_t Slot) {
    FHintPage = Page;
    FHintSlot = Slot;
    FHintStamp = FStamp;
  }
  // Every operation that may change, move or re-read pages calls it: a remembered position
  // is used only while no such operation came between.
  void changed() {
    FStamp = NewTreeStamp();
    FHintPage = 0;
  }
  // FindNext / FindPrev by a step from the remembered position, when Item is the item there
  // and the step gives the answer a search from the root would give. Answers false when it
  // cannot tell; the caller searches then.
  // Room: the size of Dest's buffer.
  bool stepFromHint(const void* Item, bool Backward, void* Dest, std::int32_t Room);
  // The work cursor put on the remembered leaf, when a remembered position stands: its slot,
  // else -1.
  std::int32_t hintSlot();
  // Whether Item (in a buffer of Room bytes) is the item at slot K of the leaf under the work
  // cursor as the compare sees it: the same bytes, or neither ordered before the other.
  bool isItemAt(const void* Item, std::int32_t K, std::int32_t Room);

  // The path of the last descent: the child taken on every inner level (Depth of them) and,
  // once a search or a replacement noted it, the leaf slot its item sorts to and the tree's
  // change stamp then (0: none noted). An insert or delete that follows goes there when its
  // own item sorts into that place, as the item of a search that showed a key unique does;
  // what is kept is only ever used after checking it against the pages themselves.
  static constexpr int kPathLevels = 16;
  struct Descent {
    int Depth = 0;
    std::array<std::int32_t, kPathLevels> Child{};
    std::int32_t Slot = 0;
    std::uint64_t Stamp = 0;
  };
  // The finger of searches and inserts: the path of the last descent by a search or an insert,
  // kept while the tree is unchanged or changed only by inserts that split no page, so that
  // searches and inserts of keys arriving in ascending order (or near one another) stay in that
  // leaf instead of descending from the root again.
  struct PathFinger {
    // The tree's change stamp the path holds at (0: none).
    std::uint64_t Stamp = 0;
    int Depth = 0;
    std::array<std::int32_t, kPathLevels> Child{};
    // The slot of the last search or insert in the leaf, the leaf and the leaf after it.
    std::int32_t Slot = 0;
    std::int32_t Leaf = 0;
    std::int32_t Next = 0;
    // Whether the finger is tried: the last descents stayed in one leaf or went on to the next.
    bool Try = false;
    // Whether Slot is a search's place.
    bool Searched = false;
  };
  // Notes Slot as the leaf slot of the descent just made on the tree of height Height.
  void notePlace(int Height, std::int32_t Slot);
  // Whether the level objects hold Height loaded levels: the root (page Root) first, inner
  // pages above a leaf.
  bool levelsLoaded(int Height, std::int32_t Root);
  // Whether Item sorts into the noted place of the last descent, whose pages the level objects
  // still hold: the tree unchanged since, every page loaded, and on every level the separators
  // around the child taken, and in the leaf the items around the slot, bound Item. A descent
  // for Item would then take that path and that slot.
  bool placeHolds(int Height, std::int32_t Root, const void* Item);
  // Whether the level objects hold the path finger's path: its stamp current, every level
  // loaded, the root first and each page the child its parent's noted link leads to.
  bool fingerPath(int Height, std::int32_t Root);
  // The leaf and slot (the number of its items not greater than Probe) a descent for Probe
  // would find, when Probe falls inside the path finger's leaf; nullptr when a descent must tell.
  TVuvBPlusLeafPage* fingerSearch(int Height, std::int32_t Root, const void* Probe, std::int32_t& Slot);
  // Notes the path of the descent just made with Slot in its leaf as the path finger's.
  void fingerNote(int Height, std::int32_t Slot);
  // Marks the path finger's slot as a search's place (an insert of that key may follow).
  void fingerSearched();
  // Whether Item sorts into the slot a search just noted in the path finger's leaf: Slot is
  // that slot.
  bool fingerPlace(int Height, std::int32_t Root, const void* Item, std::int32_t& Slot);
  // After an insert at Slot that split no page (the tree's stamp Before, now the current one):
  // the path stands, and the path finger goes behind the new item.
  void fingerKeep(std::uint64_t Before, std::int32_t Slot);

  // A leaf in which the last delete (finger 0) or replacement (finger 1) found its item: the
  // page and the change stamp up to which no page of the tree has changed its place (the page
  // is still a leaf of the tree). Items deleted or replaced in key order lie one after another
  // in the same leaf, so the next one is looked for there first, without a descent.
  struct Finger {
    std::int32_t Page = 0;
    std::uint64_t Stamp = 0;
    // The slot at which the last operation of its kind found its item in that leaf (-1: none):
    // the next item is looked for next to it first (items deleted or replaced one after
    // another in key order, up or down, lie there), before a search of the whole leaf.
    std::int32_t Slot = -1;
    // Tried only while the operations of its kind keep finding their items in that leaf.
    bool Try = false;
    std::unique_ptr<TVuvBPlusPage> Leaf;
  };
  // The slot of the last item equal to Item in the leaf of F (its object positioned there)
  // when F stands at stamp Stamp and the leaf holds such an item; else -1.
  std::int32_t fingerFind(Finger& F, std::uint64_t Stamp, const void* Item);
  // Notes the leaf Page, in which a descent found its item, as F's leaf.
  void setFinger(Finger& F, std::int32_t Page);
  // The fingers that stood at stamp Before stand at the current stamp: the operation in
  // between moved no page of the tree.
  void keepFingers(std::uint64_t Before);
  void unloadFingers();

  TVuvClientStorage* FStorage;
  std::uint16_t FOffset;
  TVglFun FOnIsLess;
  TVglPlainFun FLessFunction = nullptr;
  const TVuvKeyOrder* FKeyOrder = nullptr;
  const void* FIsLessParam = nullptr;
  std::unique_ptr<TVuvStoragePageSite> FHeaderPageSite;
  std::unique_ptr<TVuvStoragePageSite> FWorkPageSite;
  std::uint16_t FValueSize = 0;
  std::vector<std::unique_ptr<TVuvBPlusPage>> FPages;
  std::int32_t FFirstPageNo = 1;
  // Per page number: 0 when not checked since the pages were last taken from the file, else the
  // kind of page it passed as (1 leaf, 2 inner). The tree keeps the pages it writes whole, so a
  // page is checked once until Open, Update, Undo or Clear.
  std::vector<std::uint8_t> FChecked;
  TVuvItemSizeFunc FItemSizeFunction;
  // The leaf page (0: none) and slot of the item the last search or step answered, and the
  // change stamp it was taken at.
  std::int32_t FHintPage = 0;
  std::int32_t FHintSlot = 0;
  std::uint64_t FStamp = NewTreeStamp();
  std::uint64_t FHintStamp = 0;
  bool FStepItemsWhole = false;
  Descent FDescent;
  PathFinger FPath;
  std::array<Finger, 2> FFingers;
};
