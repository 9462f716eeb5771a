/*
 * Keeps ordered lists of owned items and reports changes through two hooks. Notify tells of one
 * item being added, extracted or deleted and runs even inside an update bracket; Update tells that
 * the contents changed and is held back while FUpdateCount is above 0. Items enter through
 * AddItem, which sets their collection pointer and ID, and leave through Delete or Extract, which
 * clear the pointer. Moving an item to another collection is an Extract followed by an AddItem, so
 * it gets a new ID there.
 */
#include "platform/db/DbCollection.h"

#include <algorithm>

#include "platform/db/DbVariant.h"

namespace {

constexpr std::size_t kFirstRoom = 8;

[[noreturn]] void indexError(int index) {
  rtl::raiseListIndexError(index);
}

}  // namespace

TCollectionItem::~TCollectionItem() = default;

std::unique_ptr<TCollectionItem> TCollectionItem::SetCollection(TCollection* Value) {
  // An item built with a collection pointer but not yet added still has ID -1 and is in no list,
  // so it is refused too.
  if (FCollection == nullptr || FID < 0)
    throw EInvalidOperation(u"The item belongs to no collection; add it with AddItem");
  if (Value == FCollection) return nullptr;
  std::unique_ptr<TCollectionItem> self = FCollection->Extract(this);
  if (Value == nullptr) return self;
  Value->AddItem(std::move(self));
  return nullptr;
}

int TCollectionItem::Index() const { return FCollection != nullptr ? FCollection->IndexOf(this) : -1; }

void TCollectionItem::SetIndex(int Value) {
  if (FCollection == nullptr) return;
  int cur = Index();
  if (cur >= 0 && cur != Value) {
    FCollection->moveItem(this, Value);
    Changed(true);
  }
}

void TCollectionItem::SetDisplayName(const String&) { Changed(false); }

void TCollectionItem::Changed(bool AllItems) {
  // Inside a bracket the single change is dropped; the outermost EndUpdate reports the whole
  // collection instead.
  if (FCollection != nullptr && FCollection->UpdateCount() == 0) FCollection->itemChanged(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

TCollection::TCollection(ItemFactory Factory) : FFactory(std::move(Factory)) {}

TCollection::~TCollection() {
  // Items are destroyed without notifications: the collection is going away.
  FUpdateCount = 1;
  while (!FItems.empty()) FItems.pop_back();
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) indexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int Index) {
  std::unique_ptr<TCollectionItem> item = FFactory ? FFactory(this) : std::make_unique<TCollectionItem>(this);
  return AddItem(std::move(item), Index);
}

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> Item, int Index) {
  // An index outside 0 to Count, such as the default -1, means append.
  if (Index < 0 || Index > Count()) Index = Count();
  TCollectionItem* p = Item.get();
  p->FCollection = this;
  p->FID = FNextID++;
  // Most collections (a dataset's field definitions, an index's fields) hold a few items:
  // room for eight at once spares them a growth per doubling.
  if (FItems.capacity() == 0) FItems.reserve(kFirstRoom);
  FItems.insert(FItems.begin() + Index, std::move(Item));
  Notify(p, cnAdded);
  Changed();
  return p;
}

void TCollection::Delete(int Index) {
  TCollectionItem* item = Items(Index);
  // The hook runs while the item is still in the list, so it can ask for its position.
  Notify(item, cnDeleting);
  // The item leaves the list before it is destroyed, so its destructor finds neither itself in the
  // list nor a collection to report to.
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
  owned->FCollection = nullptr;
  owned.reset();
  Changed();
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* Item) {
  if (Item == nullptr || Item->FCollection != this) return nullptr;
  Notify(Item, cnExtracting);
  std::unique_ptr<TCollectionItem> owned = removeItem(Item);
  Changed();
  return owned;
}

std::unique_ptr<TCollectionItem> TCollection::removeItem(TCollectionItem* Item) {
  int i = IndexOf(Item);
  if (i < 0) return nullptr;
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(i)]);
  FItems.erase(FItems.begin() + i);
  owned->FCollection = nullptr;
  return owned;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // The bracket turns the Update of each Delete into one at the end; deleting from the back shifts
  // no other items.
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (auto& p : FItems)
    if (p->FID == ID) return p.get();
  return nullptr;
}

int TCollection::IndexOf(const TCollectionItem* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int>(i);
  return -1;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // The test for a count above 0 makes an EndUpdate without its BeginUpdate harmless to the count.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TCollection*>(Source);
  if (src == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  if (src == this) return;
  BeginUpdate();
  try {
    Clear();
    // The copies are made by this collection's own Add and get new IDs; the IDs of the source are
    // not carried over.
    for (int i = 0; i < src->Count(); ++i) Add()->Assign(src->Items(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::itemChanged(TCollectionItem* Item) { Update(Item); }

void TCollection::moveItem(TCollectionItem* Item, int NewIndex) {
  int cur = IndexOf(Item);
  if (cur < 0) return;
  if (NewIndex < 0) NewIndex = 0;
  // The target is the final position: with A, B, C, D, moving A to 2 leaves B, C, D and inserts at
  // 2, giving B, C, A, D.
  if (NewIndex >= Count()) NewIndex = Count() - 1;
  std::unique_ptr<TCollectionItem> owned = std::move(FItems[static_cast<size_t>(cur)]);
  FItems.erase(FItems.begin() + cur);
  FItems.insert(FItems.begin() + NewIndex, std::move(owned));
}
