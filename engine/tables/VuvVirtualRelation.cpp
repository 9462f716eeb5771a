#include "engine/tables/VuvVirtualRelation.h"

#include <vector>

#include "engine/storage/VuvErrors.h"

TVuvVirtualRelation::TVuvVirtualRelation(TVuvServices* Services, const String& Name, TVuvRelation* BaseRelation)
    : TVuvRelation(Services), FName(Name), FBaseRelation(BaseRelation) {
  FBaseRelation->AddAccessor(this);
}

TVuvVirtualRelation::~TVuvVirtualRelation() { FBaseRelation->RemoveAccessor(this); }

std::int16_t TVuvVirtualRelation::OpenRelationFiles(bool) {
  FColumnDefs.Clear();
  forgetKeyColumns();
  const TVuvColumnDefs& base = FBaseRelation->ColumnDefs();
  // Every opening of an alias copies its base's columns: the list takes its room at once.
  FColumnDefs.SetCapacity(base.Count());
  for (int i = 0; i < base.Count(); ++i) FColumnDefs.Add(base[i]->Clone());
  FRights = FBaseRelation->Rights();
  FRecordIdFieldNo = FBaseRelation->RecordIdFieldNo();
  FIdIndexNo = FBaseRelation->IdIndexNo();
  FInrIndexNo = FBaseRelation->InrIndexNo();
  FPrimIndexNo = FBaseRelation->PrimIndexNo();
  // The memo and blob flags and the calculation purposes belong to the columns: without
  // them the alias would neither read the long values of its records nor compute its
  // calculated columns.
  AnalyzeColumnDefs();
  AllocRecBuffer(RecordSize());
  FIsOpen = true;
  return 0;
}

std::int16_t TVuvVirtualRelation::InitIndex(const String&, TVuvSortDef*) {
  return -engine::errCommandNotAllowedHere;
}

std::int16_t TVuvVirtualRelation::Setup(bool) { return 0; }

std::int16_t TVuvVirtualRelation::Close() {
  const std::int16_t result = TVuvRelation::Close();
  if (result == 0) FIsOpen = false;
  return result;
}

// ---- Relaying the base's notifications ----------------------------------------------------
// Each round works on a copy of the listener list, so that a listener that leaves during the
// round neither disturbs it nor is called after leaving.

namespace {
template <typename Send>
void relay(TVuvRelation& Alias, Send send) {
  std::vector<IRelationListener*> listeners;
  for (int i = 0; i < Alias.GetCountAccessors(); ++i) listeners.push_back(Alias.GetClientAccessor(i));
  for (IRelationListener* l : listeners) {
    bool present = false;
    for (int i = 0; i < Alias.GetCountAccessors() && !present; ++i) present = Alias.GetClientAccessor(i) == l;
    if (present && send(l)) return;
  }
}
}  // namespace

void TVuvVirtualRelation::RecordDeleted(std::int32_t RecNo, std::int32_t MovedRecNo) {
  relay(*this, [&](IRelationListener* l) { return l->RecordDeleted(RecNo, MovedRecNo), false; });
}

void TVuvVirtualRelation::RecordChanged(std::int32_t RecNo) {
  relay(*this, [&](IRelationListener* l) { return l->RecordChanged(RecNo), false; });
}

void TVuvVirtualRelation::RelationChanged() {
  relay(*this, [](IRelationListener* l) { return l->RelationChanged(), false; });
}

void TVuvVirtualRelation::RelationEmptied() {
  relay(*this, [](IRelationListener* l) { return l->RelationEmptied(), false; });
}

void TVuvVirtualRelation::CanRemoveIndex(TVuvIndexNo IndexNo, bool& Allowed) {
  relay(*this, [&](IRelationListener* l) { return l->CanRemoveIndex(IndexNo, Allowed), false; });
}

void TVuvVirtualRelation::IndexRemoved(TVuvIndexNo IndexNo) {
  relay(*this, [&](IRelationListener* l) { return l->IndexRemoved(IndexNo), false; });
}

bool TVuvVirtualRelation::IsEditing(std::int32_t RecNo) {
  bool editing = false;
  relay(*this, [&](IRelationListener* l) { return editing = l->IsEditing(RecNo); });
  return editing;
}
