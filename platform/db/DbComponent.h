#pragma once
// The component model that the dataset framework stands on: persistent objects that can
// copy each other (TPersistent), and components (TComponent) with an owner that destroys
// them, a name unique among the owner's components, notification of removal, and a
// loading state during which property changes are only stored.
//
// Ownership: a component created with an owner belongs to that owner, which destroys it
// in its own destructor; such a component must be created with new. A component without
// an owner belongs to whoever created it (a std::unique_ptr or a local object).
// Destroying a component early is always allowed: it leaves its owner's list and tells
// every component that asked for free notification.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace db {

// A set of enumeration values (the enumerators must lie below 64).
template <typename E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> items) {
    for (E e : items) FBits |= bit(e);
  }
  constexpr bool Contains(E e) const { return (FBits & bit(e)) != 0; }
  constexpr Set& Include(E e) {
    FBits |= bit(e);
    return *this;
  }
  constexpr Set& Exclude(E e) {
    FBits &= ~bit(e);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Set operator+(const Set& o) const { return FromBits(FBits | o.FBits); }
  constexpr Set operator-(const Set& o) const { return FromBits(FBits & ~o.FBits); }
  constexpr Set operator*(const Set& o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const Set& o) const { return FBits == o.FBits; }
  constexpr std::uint64_t Bits() const { return FBits; }
  static constexpr Set FromBits(std::uint64_t bits) {
    Set s;
    s.FBits = bits;
    return s;
  }

 private:
  static constexpr std::uint64_t bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  std::uint64_t FBits = 0;
};

}  // namespace db

#include "platform/rtl/Classes.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

// How a text sits in its space (field display, labels, grid columns).
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// An object whose properties can be copied from another object with Assign.
class TPersistent : public TObject {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  // The class's name, as messages show it ("TDataSource").
  virtual String ClassName() const { return u"TPersistent"; }
  // Copies Source into this object; a source this class does not know is offered
  // AssignTo, which raises EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
  // The owner of this object in the sense of the property editors (a collection's owner).
  virtual TPersistent* GetOwner() { return nullptr; }
};

// A component name that is not an identifier, or that another component of the same
// owner already has.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = db::Set<TComponentStateItem>;

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  // A component that gets its name at creation (forms name their controls so).
  TComponent(TComponent* AOwner, const String& AName) : TComponent(AOwner) { SetName(AName); }
  ~TComponent() override;
  String ClassName() const override { return u"TComponent"; }

  TComponent* Owner() const { return FOwner; }
  const String& Name() const { return FName; }
  // Renames the component: the name must be empty or an identifier (letters, digits, "_",
  // not starting with a digit) and unique (without regard to case) among the owner's
  // components.
  virtual void SetName(const String& NewName);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const;
  int ComponentIndex() const;
  // The owned component of that name (without regard to case), or nullptr.
  TComponent* FindComponent(const String& AName) const;
  // Takes over (or gives up) ownership of AComponent.
  void InsertComponent(TComponent* AComponent);
  // Takes over a component held by a std::unique_ptr (created with this owner or not).
  TComponent* InsertComponent(std::unique_ptr<TComponent> AComponent) {
    TComponent* c = AComponent.get();
    InsertComponent(c);
    return AComponent.release();
  }
  // Creates a component that this one owns (timers, menus, dialogs, data sources).
  template <class T, class... Args>
  T* Create(const String& AName, Args&&... args) {
    auto c = std::make_unique<T>(this, AName, std::forward<Args>(args)...);
    T* raw = c.get();
    InsertComponent(std::move(c));
    return raw;
  }
  void RemoveComponent(TComponent* AComponent);
  // Destroys every owned component.
  void DestroyComponents();

  const TComponentState& ComponentState() const { return FComponentState; }
  // Marks the component and its owned components as being destroyed.
  void Destroying();

  // Asks to be told (Notification with opRemove) when AComponent is destroyed, even
  // when it belongs to another owner.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // Loading: between beginLoading and endLoading the component and its owned components
  // are in the loading and reading states, in which properties that would act (open a
  // dataset, connect a database) are only stored; endLoading calls Loaded on each, which
  // then acts on the stored values.
  void beginLoading();
  void endLoading();

  std::intptr_t Tag = 0;

 protected:
  // AComponent was inserted into or is being removed from this component's owner
  // family, or a component this one asked free notification of is being destroyed.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once loading ends; the default leaves the loading state.
  virtual void Loaded();
  void SetDesigning(bool Value);
  TComponentState FComponentState;

 private:
  void insertOwned(TComponent* AComponent);
  void removeOwned(TComponent* AComponent);
  void notifyFamily(TComponent* AComponent, TOperation Operation);
  void removeNotificationLink(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  String FName;
  std::vector<TComponent*> FComponents;     // owned, destroyed by this component
  std::vector<TComponent*> FFreeNotifies;   // told when this component is destroyed
};
