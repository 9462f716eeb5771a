#include "engine/tables/VuvSortDefMemo.h"

#include <algorithm>
#include <array>

#include "engine/storage/VuvServices.h"
#include "engine/tables/VuvRelation.h"

namespace {

// A few definitions, the oldest replaced first. A relation's entry stays valid while its
// definition serial stands: every change of its columns, their layout, its level or its index
// list takes a new serial, and no serial is ever given twice, so an entry of a closed or
// changed relation is never met again (the relation's address is only compared).
struct SortDefMemo {
  struct Item {
    const TVuvRelation* Relation = nullptr;
    std::uint64_t Serial = 0;
    bool CaseSensitive = false;
    String Text;
    std::shared_ptr<const TVuvSortDef> Def;
  };
  static constexpr std::size_t kItems = 16;
  std::array<Item, kItems> Items;
  std::size_t Used = 0, Next = 0;

  const Item* find(const TVuvRelation* Relation, std::uint64_t Serial, bool CaseSensitive, const String& Text) const {
    for (std::size_t i = 0; i < Used; ++i) {
      const Item& item = Items[i];
      if (item.Serial == Serial && item.Relation == Relation && item.CaseSensitive == CaseSensitive && item.Text == Text)
        return &item;
    }
    return nullptr;
  }
  void keep(const TVuvRelation* Relation, std::uint64_t Serial, bool CaseSensitive, const String& Text,
            std::shared_ptr<const TVuvSortDef> Def) {
    Item& item = Items[Next];
    item.Relation = Relation;
    item.Serial = Serial;
    item.CaseSensitive = CaseSensitive;
    item.Text = Text;
    item.Def = std::move(Def);
    Next = (Next + 1) % kItems;
    Used = std::max(Used, Next == 0 ? kItems : Next);
  }
};

SortDefMemo& sortDefMemo() {
  thread_local SortDefMemo memo;
  return memo;
}

// The kept definition of Text on Relation, or none.
const SortDefMemo::Item* knownItem(TVuvRelation& Relation, const String& Text) {
  return sortDefMemo().find(&Relation, Relation.DefinitionSerial(), Relation.Services()->FCaseSensitive, Text);
}

// Parses Text on Relation into Made; a plain definition is kept (shared) as well.
std::int16_t parse(TVuvRelation& Relation, const String& Text, std::unique_ptr<TVuvSortDef>& Made,
                   std::shared_ptr<const TVuvSortDef>* Kept) {
  const std::uint64_t serial = Relation.DefinitionSerial();
  const std::int16_t r = Relation.CalcIndexDefinition(Text, false, Made);
  if (r < 0 || Made->IsCalculated) return r;
  std::shared_ptr<const TVuvSortDef> shared = Kept ? std::shared_ptr<const TVuvSortDef>(std::move(Made))
                                                   : std::shared_ptr<const TVuvSortDef>(Made->CloneSortDef());
  sortDefMemo().keep(&Relation, serial, Relation.Services()->FCaseSensitive, Text, shared);
  if (Kept) *Kept = std::move(shared);
  return r;
}

}  // namespace

std::int16_t KnownSortDefinition(TVuvRelation& Relation, const String& Text, std::shared_ptr<const TVuvSortDef>& Def) {
  Def.reset();
  if (const SortDefMemo::Item* known = knownItem(Relation, Text)) {
    Def = known->Def;
    return 0;
  }
  std::unique_ptr<TVuvSortDef> made;
  const std::int16_t r = parse(Relation, Text, made, &Def);
  // A calculated definition is handed out as made, not kept.
  if (r >= 0 && made) Def = std::move(made);
  return r;
}

std::int16_t KnownSortDefinition(TVuvRelation& Relation, const String& Text, std::unique_ptr<TVuvSortDef>& Def) {
  Def.reset();
  if (const SortDefMemo::Item* known = knownItem(Relation, Text)) {
    Def = known->Def->CloneSortDef();
    return 0;
  }
  return parse(Relation, Text, Def, nullptr);
}
