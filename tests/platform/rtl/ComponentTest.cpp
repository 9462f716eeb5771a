// Components: ownership, unique names and notification of removal.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"

namespace {

// Makes the component's lifetime visible from outside: the destructor sets a flag and each
// notification is logged. Both pointers are optional and refer to variables of the test.
class Probe : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<std::pair<TComponent*, TOperation>>* Log = nullptr;
  bool* Destroyed = nullptr;
  ~Probe() override {
    if (Destroyed) *Destroyed = true;
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Log) Log->push_back({AComponent, Operation});
  }
};

}  // namespace

TEST(Component, OwnerDestroysOwnedAndNamesAreUnique) {
  bool aGone = false, bGone = false;
  {
    Probe owner(nullptr);
    auto* a = new Probe(&owner);
    a->Destroyed = &aGone;
    a->SetName(u"First");
    auto* b = new Probe(&owner);
    b->Destroyed = &bGone;
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.FindComponent(u"first"), a);
    // Names of one owner are compared without case, so this clashes with First; the next one fails
    // because it starts with a digit.
    EXPECT_THROW(b->SetName(u"FIRST"), EComponentError);
    EXPECT_THROW(b->SetName(u"9lives"), EComponentError);
    b->SetName(u"Second_2");
    EXPECT_EQ(b->ComponentIndex(), 1);
    delete a;  // early destruction leaves the owner's list
    EXPECT_TRUE(aGone);
    EXPECT_EQ(owner.ComponentCount(), 1);
  }
  EXPECT_TRUE(bGone);
}

TEST(Component, SiblingsAndFreeNotificationsHearOfRemoval) {
  Probe owner(nullptr);
  std::vector<std::pair<TComponent*, TOperation>> log;
  auto* watcher = new Probe(&owner);
  // Set after construction, so the watcher's own insertion is not in the log.
  watcher->Log = &log;
  auto* other = new Probe(&owner);
  EXPECT_EQ(log.back(), std::make_pair(static_cast<TComponent*>(other), opInsert));
  // Built while the component is alive; after the delete its address is only compared.
  const std::pair<TComponent*, TOperation> removed{other, opRemove};
  delete other;
  EXPECT_EQ(log.back(), removed);
  // A component of another owner is heard of only through free notification.
  log.clear();
  Probe elsewhere(nullptr);
  auto* far = new Probe(&elsewhere);
  watcher->FreeNotification(far);
  delete far;
  // Exactly one entry: neither the creation of far under its own owner nor the registration itself
  // was reported.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].second, opRemove);
}
