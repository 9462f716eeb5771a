#pragma once
// Collections: ordered lists of items that the collection owns. Every item gets an ID
// when it joins a collection; IDs are never reused within one collection, so another
// structure can refer to an item by ID across insertions, deletions and moves.

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* ACollection = nullptr) : FCollection(ACollection) {}
  ~TCollectionItem() override;
  String ClassName() const override { return u"TCollectionItem"; }

  TCollection* Collection() const { return FCollection; }
  // Moves the item to another collection (nullptr: the caller takes it over as the
  // returned owner).
  std::unique_ptr<TCollectionItem> SetCollection(TCollection* Value);
  int ID() const { return FID; }
  int Index() const;
  // Moves the item to position Value of its collection.
  virtual void SetIndex(int Value);
  virtual String GetDisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const String& Value);
  String DisplayName() const { return GetDisplayName(); }

 protected:
  // Tells the collection that this item (AllItems false) or all items changed.
  void Changed(bool AllItems);
  TPersistent* GetOwner() override;

 private:
  friend class TCollection;
  TCollection* FCollection;
  int FID = -1;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
 public:
  // ItemFactory makes the collection's items (Add); without it Add makes plain
  // TCollectionItem objects.
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  explicit TCollection(ItemFactory Factory = nullptr);
  ~TCollection() override;
  String ClassName() const override { return u"TCollection"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int Index) const;
  // A new item from the factory, appended.
  virtual TCollectionItem* Add();
  // A new item from the factory, inserted at Index.
  TCollectionItem* Insert(int Index);
  // Takes an item made by the caller (its collection pointer is set); returns it.
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> Item, int Index = -1);
  void Delete(int Index);
  // Removes an item without destroying it; the caller owns it afterwards.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* Item);
  virtual void Clear();
  TCollectionItem* FindItemID(int ID) const;
  int IndexOf(const TCollectionItem* Item) const;

  // Update bracket: Update (the change notification) runs once, at the outermost EndUpdate.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  int NextID() const { return FNextID; }

  // Copies the items of another collection (through each item's Assign).
  void Assign(TPersistent* Source) override;

 protected:
  // Called after a change: Item changed, or nullptr when the whole collection did.
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  void Changed();
  friend class TCollectionItem;
  void itemChanged(TCollectionItem* Item);
  void moveItem(TCollectionItem* Item, int NewIndex);
  std::unique_ptr<TCollectionItem> removeItem(TCollectionItem* Item);

 private:
  ItemFactory FFactory;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
};

// A collection whose owner (a component or another persistent object) is known.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* AOwner, ItemFactory Factory = nullptr)
      : TCollection(std::move(Factory)), FOwner(AOwner) {}
  String ClassName() const override { return u"TOwnedCollection"; }
  TPersistent* Owner() const { return FOwner; }

 protected:
  TPersistent* GetOwner() override { return FOwner; }

 private:
  TPersistent* FOwner;
};
