/*
 * Implements the ownership tree of components and the messages that keep pointers between them
 * valid. An owner holds raw pointers to its children and deletes them in its destructor; a child
 * destroyed earlier takes itself off that list. Insertions and removals are announced to the owner
 * and the siblings, while components outside the family learn of a destruction through links made
 * by FreeNotification. Destroying, design and loading states spread from an owner down to its
 * children. Copying between persistent objects ends in an EConvertError unless a class overrides
 * Assign or AssignTo.
 */
#include "platform/db/DbComponent.h"

#include <algorithm>

#include "platform/db/DbVariant.h"

void TPersistent::Assign(TPersistent* Source) {
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  // With a null Source the object is handed to its own AssignTo, which takes Dest == this as the
  // sign to name the source "nil" in the message.
  AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  String source = ClassName();
  if (Dest == this) source = u"nil";
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {source, Dest->ClassName()}));
}

TComponent::TComponent(TComponent* AOwner) {
  // Notification runs in the owner and the siblings before the constructors of derived classes
  // have run, so they see a component without a name or derived state.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Tell everyone who asked, and forget them; they forget this component too.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  // From here on, a Notification sent to this object reaches TComponent's version, since the
  // derived parts are already destroyed.
  DestroyComponents();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    rtl::raiseListIndexError(Index);
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(const String& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (AnsiSameText(c->FName, AName)) return c;
  return nullptr;
}

namespace {

bool isIdentifier(const String& s) {
  if (s.empty()) return false;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
  if (!letter(s[0])) return false;
  for (char16_t c : s)
    if (!letter(c) && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

}  // namespace

void TComponent::SetName(const String& NewName) {
  if (FName == NewName) return;
  if (!NewName.empty() && !isIdentifier(NewName))
    throw EComponentError(Format(u"''%s'' is not a valid component name", {NewName}));
  if (FOwner != nullptr && !NewName.empty()) {
    TComponent* other = FOwner->FindComponent(NewName);
    // Comparing with this lets a component change the case of its own name, as from Edit1 to
    // EDIT1.
    if (other != nullptr && other != this)
      throw EComponentError(Format(u"A component named %s already exists", {NewName}));
  }
  FName = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // A component created with this owner is already in the list, so inserting it again through the
  // unique_ptr overload changes nothing.
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
    throw EComponentError(Format(u"A component named %s already exists", {AComponent->FName}));
  // The name was checked first, so a refused insertion leaves the component with its old owner.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  insertOwned(AComponent);
  notifyFamily(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  notifyFamily(AComponent, opRemove);
  removeOwned(AComponent);
}

void TComponent::insertOwned(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::removeOwned(TComponent* AComponent) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
  AComponent->FOwner = nullptr;
}

void TComponent::notifyFamily(TComponent* AComponent, TOperation Operation) {
  // The owner and every sibling learn of the insertion or removal.
  Notification(AComponent, Operation);
  // The copy lets a Notification change FComponents during the loop; a sibling that has left
  // meanwhile is skipped without being dereferenced.
  std::vector<TComponent*> siblings = FComponents;
  for (TComponent* c : siblings)
    if (c != AComponent && std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end())
      c->Notification(AComponent, Operation);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Taken off the list first, the child has no owner when its destructor runs and does not call
    // RemoveComponent on this object.
    removeOwned(c);
    notifyFamily(c, opRemove);
    delete c;
  }
}

void TComponent::Destroying() {
  // The state doubles as a guard: a second call does not walk the children again.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    // The link is stored on both sides, so whichever component is destroyed first can erase itself
    // from the other's list.
    AComponent->FFreeNotifies.push_back(this);
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) { removeNotificationLink(AComponent); }

void TComponent::removeNotificationLink(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
  auto& back = AComponent->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) removeNotificationLink(AComponent);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState.Include(csDesigning);
  else
    FComponentState.Exclude(csDesigning);
  for (TComponent* c : FComponents) c->SetDesigning(Value);
}

void TComponent::beginLoading() {
  FComponentState.Include(csLoading).Include(csReading);
  for (TComponent* c : FComponents) c->beginLoading();
}

void TComponent::endLoading() {
  FComponentState.Exclude(csReading);
  for (TComponent* c : FComponents) c->FComponentState.Exclude(csReading);
  // Reading has ended for this component and its direct children before Loaded runs. Loaded may
  // create or destroy children, so the loop uses a copy and checks that each one is still owned.
  std::vector<TComponent*> list = FComponents;
  Loaded();
  for (TComponent* c : list)
    if (std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end()) c->endLoading();
}
