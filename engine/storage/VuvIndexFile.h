#pragma once
// The index file: one index of a table in its own file. It chooses and drives the tree that
// holds the index items (the B-tree for fixed-size items, the B+-tree for variable-size items
// from level 6), keeps the index definition and the item count in page 0 behind the tree
// header, and offers the relation the index operations: first, last, next, previous, search,
// add, delete, clear and bulk insert.
//
// Page 0 by version:
//   1 to 3      no magic; B-tree in its 16-bit form at 0; definition section at 14
//   4 to 6      UInt32 0x00E537AF, Int16 version; B-tree at 6; definition section at 30
//   6 variable  UInt32 0xA66678C9, Int16 version; B+-tree at 6; definition section at 28
// Every error the trees keep in their error field is examined after the operation and
// reported as the index file's own error: 4 on creation, 28 on opening, 90 after writing,
// 91 after reading.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/VuvBPlusTree.h"
#include "engine/storage/VuvBTree.h"
#include "engine/storage/VuvDefinitions.h"
#include "engine/storage/VuvPageMan.h"
#include "engine/storage/VuvServices.h"
#include "platform/rtl/SysUtils.h"

enum TVuvIndexKind : std::uint8_t { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

// The owner's error reporter: an engine error number and its arguments; the answer is not used.
using TVuvErrorFunction = std::function<std::int16_t(std::int16_t Code, const FormatArgs& Args)>;

// A caller's progress function (items so far, total); what its answer means is said at each use.
using TVuvProgressFunc = std::function<std::int16_t(std::int32_t Achieved, std::int32_t Total)>;

namespace storage {

// Hands out the items of a bulk insert one at a time: fills Item and ItemSize and answers
// true, or answers false when there are no more. Ordered is false at each call; a source that
// sets it vouches that the item follows the one before it strictly in the index's order.
using GetIndexItemFunc =
    std::function<bool(void* Param, PVuvLongIndexInfo Item, std::int32_t& ItemSize, bool& Ordered)>;

struct IndexInfoDeleter {
  void operator()(TVuvLongIndexInfo* Info) const noexcept { ::operator delete(Info); }
};
// An index item buffer of a given size (not the whole 32 KB of the type).
using IndexInfoPtr = std::unique_ptr<TVuvLongIndexInfo, IndexInfoDeleter>;
// A zeroed buffer of Size bytes (at least the record reference).
IndexInfoPtr newIndexInfo(std::int32_t Size);

}  // namespace storage

class TVuvIndexFile : public TObject {
 public:
  static constexpr std::uint32_t BTreeMagic = 0x00E537AF;
  static constexpr std::uint32_t BPlusTreeMagic = 0xA66678C9;
  static constexpr int WorkInfoCount = 5;

  // The index file takes ownership of Storage.
  TVuvIndexFile(TVuvServices* Services, std::uint16_t AVersion, std::unique_ptr<TVuvClientStorage> Storage);
  ~TVuvIndexFile() override;
  TVuvIndexFile(const TVuvIndexFile&) = delete;
  TVuvIndexFile& operator=(const TVuvIndexFile&) = delete;

  // A copy on another storage with a cloned definition and tree, the name, the file name and
  // the access mode; not open.
  static std::unique_ptr<TVuvIndexFile> CreateCopy(const TVuvIndexFile& IndexFile,
                                                   std::unique_ptr<TVuvClientStorage> Storage);

  // Takes the definition; -61 (nothing kept, nothing reported) with more levels than the
  // version allows: 10 below version 4, 256 from version 4.
  std::int16_t SetIndexDefinition(std::unique_ptr<TVuvSortDef> IndexDef);
  // Creates the file with an empty tree and writes the definition; -4 on failure. A B+-tree
  // (variable-size items) takes pages of 256 bytes to 64 KB: a larger PageSize gives 64 KB.
  std::int16_t NewStorage(std::uint16_t AVersion, std::int32_t PageSize);
  // Opens the existing file; -37 when it is missing, -28 when it cannot be read.
  std::int16_t Open();
  // Frees the buffers, the definition and the tree and closes the storage (without writing:
  // the owner flushes first); Update has no effect. -10 on failure.
  std::int16_t Close(bool Update);

  // 0 with the first (last) item in Key, 1 for an empty index; -91 on failure.
  std::int16_t Erster_Index(PVuvLongIndexInfo Key);
  std::int16_t Letzter_Index(PVuvLongIndexInfo Key);
  // Key becomes its successor (predecessor): 0, 1 at the end, -1 when Key is not stored.
  std::int16_t Naechster_Index(PVuvLongIndexInfo Key);
  std::int16_t Vorheriger_Index(PVuvLongIndexInfo Key);
  // Key becomes the equal or next greater item: 0, else the tree's answer.
  std::int16_t Suche_Index(PVuvLongIndexInfo Key);
  // Inserts ItemSize bytes of Item and counts it; -90 on failure.
  std::int16_t Add_Index(const TVuvLongIndexInfo* Item, std::int32_t ItemSize);
  // Deletes the item equal to Key and counts it off; -90 on failure.
  std::int16_t Loesche_Index(PVuvLongIndexInfo Key);
  // Puts NewItem (ItemSize bytes) in the place of the stored item equal to Item, when the tree
  // can do so without moving any item (NewItem sorts there, as when only the record number of
  // an item whose neighbours are other records changes): 0 when done, 1 when the tree was left
  // as it was (the caller then deletes and adds), -90 on failure. The count stays.
  std::int16_t ReplaceItem(const TVuvLongIndexInfo* Item, const TVuvLongIndexInfo* NewItem, std::int32_t ItemSize);
  // Empties the tree and stores the count 0; -90 on failure.
  std::int16_t Clear_Index();
  // Inserts the items GetIndexItemFunc hands out; progress at 0, every 1,000th item and Count.
  std::int16_t BulkInsert(void* Param, std::int32_t Count, const storage::GetIndexItemFunc& GetIndexItemFunc,
                          const TVuvProgressFunc& ProgressFunc);

  // Writes the modified pages (nothing for a read-only file); -90 on failure.
  std::int16_t Flush();
  void Undo();
  void Update();
  void UpdateDir();

  std::int32_t CalcPageSizeForCapacity(std::int32_t Capacity) const;
  storage::IndexInfoPtr CreateLongIndexInfo() const;
  // Work buffer Index (0 to 4) of item size; none for another Index or without a definition.
  PVuvLongIndexInfo GetWorkInfo(int Index);

  std::int32_t ItemCount();
  // Up to MaxCount items that follow Key, in order, into Dest (IndSize bytes each): what as
  // many Naechster_Index steps from Key would answer now. Answers how many (0 where the tree
  // cannot give them at once; step with Naechster_Index then), or -91 when reading fails.
  std::int32_t NextItemRun(const TVuvLongIndexInfo* Key, std::uint8_t* Dest, std::int32_t MaxCount);
  // The tree's change stamp (see TVuvTreeBase::ChangeStamp); 0 without one.
  std::uint64_t ChangeStamp() const { return BTree ? BTree->ChangeStamp() : 0; }
  std::int32_t IndSize() const { return FIndexDef ? FIndexDef->Size() : 0; }
  std::uint16_t Version() { return BTree ? BTree->Version() : FVersion; }
  bool Calculated() const { return IsOpen && FIndexDef && FIndexDef->IsCalculated; }
  bool IsAutomatic() const { return FKind == tikAdl || FKind == tikConstraint; }
  bool Unique() const { return FIndexDef && FIndexDef->IsUnique; }
  bool MustBeUnique() const { return Unique() || FIsPrimary; }
  void SetUnique();
  void SetPrimary();
  TVuvIndexKind Kind() const { return FKind; }
  void SetKind(TVuvIndexKind Kind) { FKind = Kind; }
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  void SetOnError(TVuvErrorFunction Value) { FOnError = std::move(Value); }
  void SetCompareFunction(TVglFun Value) { FCompareFunction = std::move(Value); }
  // The item order bound for the current definition, which the trees call instead of the
  // compare function; none leaves them on the compare function. A new definition (set or
  // read on opening) drops it, and so does closing: the owner binds again for the new one.
  void SetKeyOrder(std::unique_ptr<TVuvKeyOrder> Order);
  const TVuvKeyOrder* KeyOrder() const { return FKeyOrder.get(); }
  // The measure of an item that goes with the compare function: the bytes of an item that the
  // compare reads by the lengths stored in it. A variable-size file refuses, as damaged, pages
  // holding items that the compare would read past their end; without a measure an item must
  // hold at least the record reference.
  void SetItemSizeFunction(TVuvItemSizeFunc Value) { FItemSizeFunction = std::move(Value); }
  bool IsPrimary() const { return FIsPrimary; }
  TVuvSortDef* IndexDef() const { return FIndexDef.get(); }
  TVuvClientStorage* Storage() const { return FStorage.get(); }
  // The storage's cipher; none for a plain file.
  TVuvEncryption* Encryption() const { return FEncryption; }

  // Name without the extension ".ind" or ".tdbi" equals the index name (case and accents ignored).
  bool IsSameName(const String& AName) const;

  std::unique_ptr<TVuvTreeBase> BTree;
  bool IsOpen = false;
  bool IsLost = false;

 private:
  std::int16_t report(std::int16_t Code, const String& Argument);
  template <typename Step>
  std::int16_t searchInto(PVuvLongIndexInfo Key, bool Examine, Step TreeStep);
  // The open file's tree; raises when the file is not open.
  TVuvTreeBase& tree();
  // Raises when the tree keeps an error from its last step.
  void checkTree();
  // Whether the tree stored the item of its last Insert.
  bool lastInsertStored();
  TVglFun treeCompare();
  // Hands the bound item order (or none) to the tree.
  void useKeyOrder();
  void dropKeyOrder();
  // A B+-tree on the file's storage with the compare and the item measure.
  std::unique_ptr<TVuvBPlusTree> newBPlusTree(std::uint16_t AVersion, std::uint16_t Offset);
  bool Version4Plus() const { return FVersion > 3; }
  std::int32_t definitionOffset() const;
  void writeDefinition();
  std::unique_ptr<TVuvSortDef> readDefinition(bool VarSize);
  void setItemCount(std::int32_t Value);
  // Counts one item on (Added) or off the stored item count.
  void countItem(bool Added);
  std::uint8_t* scratch();
  void closeParts();
  // Closes what a failed creation or opening left open, without raising.
  void closeAfterFailure();
  // The offsets of the item count and the unique flag in the definition section.
  void setOffsets();
  // The file is open and readable; the storage's cipher is the file's.
  void setOpen();

  TVuvServices* FServices;
  TVuvIndexKind FKind = tikUnknown;
  std::uint16_t FVersion;
  std::unique_ptr<TVuvSortDef> FIndexDef;
  std::vector<storage::IndexInfoPtr> FWorkInfos;
  std::int32_t FWorkInfoSize = 0;
  std::int32_t FIsUniqueOffset = 0;
  std::int32_t FItemCountOffset = 0;
  String FName;
  String FFileName;
  std::unique_ptr<TVuvClientStorage> FStorage;
  std::unique_ptr<TVuvStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  TVuvErrorFunction FOnError;
  TVglFun FCompareFunction;
  std::unique_ptr<TVuvKeyOrder> FKeyOrder;
  TVuvItemSizeFunc FItemSizeFunction;
  TVuvEncryption* FEncryption = nullptr;
  bool FIsPrimary = false;
  // The tree is a B+-tree (variable-size items).
  bool FVarSize = false;
  std::vector<std::uint8_t> FScratch;
};
