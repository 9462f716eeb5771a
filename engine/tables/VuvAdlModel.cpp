/*
 * Builds and keeps a parent tree over a catalog's active relations, rooted at the primary
 * relation. The setters change the links, the primary or the outer relations and then call Recalc,
 * which rebuilds the tree from nothing through a Pass: relations move from its Pending set into
 * FActiveRelations as static links, then link and relation columns, reach them. The index methods
 * afterwards read an entry's link type and link data to say which key of the child meets which key
 * of the parent. Releasing, clearing or pruning links does not rebuild the tree, so a Recalc has
 * to follow before joins are read again.
 */
#include "engine/tables/VuvAdlModel.h"

#include <atomic>

#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/VuvErrors.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvRelation.h"
#include "engine/tables/VuvVirtualRelation.h"

namespace {

// In a base table that is not read-only, tifoCreate makes FindIndex build a temporary index when
// none fits, so a mere recomputation can create an index. An index that fits only when read
// backwards is refused.
constexpr TVuvIndexFindOptions kLinkIndexOptions = (1u << tifoCreate) | (1u << tifoNoReverse);
// A link column with this option is not followed by the column passes.
constexpr std::uint32_t kNoAutoLinkOption = 0x40;

bool isText(std::int16_t T) { return T == 0 || T == 1 || T == 7 || T == 18 || T == 19; }
bool isIntegral(std::int16_t T) {
  return T == 2 || T == 4 || T == 8 || T == 9 || T == 10 || T == 16 || T == 20;
}
// An alias is a relation of exactly the virtual relation's class (final: none derives from it);
// the alias's own test compares the type information's addresses, which costs less than a cast
// of the whole hierarchy or a comparison of class names on every model calculation.
bool isAlias(TVuvRelation* R) { return TVuvVirtualRelation::From(R) != nullptr; }

}  // namespace

// Not symmetric: type 3 accepts an integral type such as 2, but type 2 accepts only integral
// types, and 3 is not among them. Types named in no branch, such as 12, are not even compatible
// with themselves.
bool IsLinkCompatible(std::int16_t Type, std::int16_t Other) {
  if (isText(Type)) return isText(Other);
  if (isIntegral(Type)) return isIntegral(Other);
  switch (Type) {
    case 3: return Other == 3 || Other == 2 || Other == 4 || Other == 9 || Other == 10 || Other == 16 || Other == 20;
    case 5:
    case 6:
    case 11:
    case 13:
    case 17:
    case 21: return Other == Type;
    default: return false;
  }
}

// Asking both ways removes the one-sided pairs: (3, 2) passes the first test and fails the second,
// so within a static link a level of type 3 pairs only with type 3.
bool AreLinkCompatible(std::int16_t Type1, std::int16_t Type2) {
  return IsLinkCompatible(Type1, Type2) && IsLinkCompatible(Type2, Type1);
}

TVuvAdlModel::TVuvAdlModel(TVuvCatalog* Catalog) : FCatalog(Catalog) { changed(); }

// Relaxed order is enough, as the stamp only has to be unique and orders no other memory. The
// first number handed out is 1, so 0 never marks a constructed model.
void TVuvAdlModel::changed() {
  static std::atomic<std::uint64_t> sequence{0};
  FChangeStamp = sequence.fetch_add(1, std::memory_order_relaxed) + 1;
}

TVuvAdlModel::~TVuvAdlModel() = default;

// ---- Static links -----------------------------------------------------------------------------

std::int16_t TVuvAdlModel::SetStaticLink(const String& StaticLink, bool Test) {
  TVuvServices* services = FCatalog->Services();
  // The limit is tested before the text is parsed, so once the model is full even a call with Test
  // set fails.
  if (FLastLink >= kMaxStaticLinks) return services->SetLastError(engine::errNotEnoughMemory);
  auto link = std::make_unique<TStaticLink>();
  std::int16_t r = FCatalog->ParseLink(StaticLink, link->LeftRltnIdx, link->RightRltnIdx, link->LeftIndexDef,
                                       link->RightIndexDef);
  if (r >= 0) {
    const TVuvSortDef* l = link->LeftIndexDef.get();
    const TVuvSortDef* rt = link->RightIndexDef.get();
    bool ok = l->LevelCount == rt->LevelCount;
    // Levels are compared in pairs by position: types (2, 0) against (9, 18) pass, while (2, 0)
    // against (18, 9) fail at the first level. The level counts must be equal first, or the loop
    // would read levels one side does not have.
    for (int i = 0; ok && i < l->LevelCount; ++i)
      ok = AreLinkCompatible(l->Items[i].ColumnType, rt->Items[i].ColumnType);
    if (!ok) r = services->SetLastError(engine::errIncompatibleJoinFields, {StaticLink});
  }
  // Until here the link belongs to this call alone, so a failure or a test drops it with nothing
  // to undo. A positive result of the parser is reported as 0.
  if (r < 0 || Test) return r < 0 ? r : 0;
  FStaticLinks.push_back(std::move(link));
  ++FLastLink;
  Recalc();
  return 0;
}

// Whether a link was added is read from the count, not from the result. The mark is set after
// SetStaticLink has already recomputed and stamped the model, hence the second stamp.
std::int16_t TVuvAdlModel::AppendStaticLink(const String& StaticLink) {
  const int before = FLastLink;
  const std::int16_t r = SetStaticLink(StaticLink, false);
  if (FLastLink > before) {
    FStaticLinks.back()->Appended = true;
    ++FAppender;
    changed();
  }
  return r;
}

// FMarker carries the mark to RemoveTemporaryStaticLinks for this call only. Back at 0, it makes a
// direct call of that method release all appended links.
void TVuvAdlModel::ReleaseLinks(std::int32_t M) {
  FMarker = M;
  RemoveTemporaryStaticLinks();
  FMarker = 0;
}

void TVuvAdlModel::RemoveTemporaryStaticLinks() {
  // Only appended links are released, the latest first, so that a link set in between stays.
  while (FMarker < FAppender) {
    // With links A (set), B (appended), C (set), D (appended) and mark 1, the search finds D and
    // removes it; the appended count falls from 2 to 1, the loop ends, and B and C stay.
    int i = FLastLink;
    while (i >= 1 && !FStaticLinks[static_cast<std::size_t>(i - 1)]->Appended) --i;
    // No appended link is left although the count says so: the count is brought to the mark, or
    // the loop would not end.
    if (i < 1) {
      FAppender = FMarker;
      break;
    }
    removeLink(i);
  }
}

void TVuvAdlModel::ClearStaticLinks() {
  ReleaseLinks(0);
  FStaticLinks.clear();
  FLastLink = 0;
  FAppender = 0;
  changed();
}

// Links behind Index move down by one, while join entries of the tree hold link numbers. The
// recomputation that brings them together again is left to the caller, so that several links can
// go before one Recalc.
void TVuvAdlModel::removeLink(int Index) {
  // The flag has to be read before the erase destroys the link.
  if (FStaticLinks[static_cast<std::size_t>(Index - 1)]->Appended && FAppender > 0) --FAppender;
  FStaticLinks.erase(FStaticLinks.begin() + (Index - 1));
  --FLastLink;
  changed();
}

void TVuvAdlModel::DeleteStaticLinks(TVuvRltnIdx RltnIdx) {
  // Going downwards, an erase shifts only links already looked at, so none is skipped.
  for (int i = FLastLink; i >= 1; --i) {
    const TStaticLink* l = FStaticLinks[static_cast<std::size_t>(i - 1)].get();
    if (l->LeftRltnIdx == RltnIdx || l->RightRltnIdx == RltnIdx) removeLink(i);
  }
  Recalc();
}

void TVuvAdlModel::RemoveDeadStaticLinks() {
  for (int i = FLastLink; i >= 1; --i) {
    const TStaticLink* l = FStaticLinks[static_cast<std::size_t>(i - 1)].get();
    if (!FCatalog->IsValidRltnIdx(l->LeftRltnIdx) || !FCatalog->IsValidRltnIdx(l->RightRltnIdx)) removeLink(i);
  }
}

// The model keeps ownership; the pointer is good until that link is removed.
const TStaticLink* TVuvAdlModel::GetStaticLink(int Index) const {
  if (Index < 1 || Index > FLastLink) return nullptr;
  return FStaticLinks[static_cast<std::size_t>(Index - 1)].get();
}

String TVuvAdlModel::GetStaticLinkStr(int Index) const {
  const TStaticLink* l = GetStaticLink(Index);
  if (!l) return String();
  TVuvRelation* left = FCatalog->GetRelation(l->LeftRltnIdx);
  TVuvRelation* right = FCatalog->GetRelation(l->RightRltnIdx);
  // The text is also empty when one of the two relations can no longer be found in the catalog.
  if (!left || !right) return String();
  return u"$" + left->Name() + u"[" + left->CalcIndexSpecification(l->LeftIndexDef.get(), true, false, 0, false) +
         u"]=$" + right->Name() + u"[" +
         right->CalcIndexSpecification(l->RightIndexDef.get(), true, false, 0, false) + u"]";
}

// ---- The tree -----------------------------------------------------------------------------------

std::int16_t TVuvAdlModel::SetPrimaryRltnIdx(TVuvRltnIdx RltnIdx) {
  FPrimaryRltnIdx = RltnIdx;
  return Recalc();
}

std::int16_t TVuvAdlModel::SetOuterRelations(const TVuvRltnIdxSet& OuterRelations) {
  // Recalc adds the parents of these relations to the same set, so OuterRelations can return more
  // than was given here, and later recomputations start from the enlarged set.
  FShowFiles = OuterRelations;
  return Recalc();
}

// The model is sized by the last Recalc: a relation registered later with a higher index has no
// entry yet and is answered by the getters as not linked.
const TVuvAdlModel::Entry* TVuvAdlModel::entry(TVuvRltnIdx RltnIdx) const {
  if (RltnIdx < 1 || static_cast<std::size_t>(RltnIdx) > FModel.size()) return nullptr;
  return &FModel[static_cast<std::size_t>(RltnIdx - 1)];
}

TVuvRltnIdx TVuvAdlModel::GetParentRltnIdx(TVuvRltnIdx RltnIdx) const {
  const Entry* e = entry(RltnIdx);
  return e ? e->ParentRltnIdx : 0;
}

TVuvAdlLinkType TVuvAdlModel::GetLinkType(TVuvRltnIdx RltnIdx) const {
  const Entry* e = entry(RltnIdx);
  return e ? e->LinkType : ltNone;
}

// The meaning depends on the link type: the 1-based number of the static link for ltJoin, a column
// of the relation itself for ltLink, a column of the parent for ltBackLink.
std::int16_t TVuvAdlModel::GetLinkData(TVuvRltnIdx RltnIdx) const {
  const Entry* e = entry(RltnIdx);
  return e ? e->LinkData : 0;
}

// The state of one recomputation: the relations still to place and those held back.
struct TVuvAdlModel::Pass {
  TVuvAdlModel& M;
  TVuvCatalog& C;
  TVuvRltnIdxSet Pending{};
  TVuvRltnIdxSet HeldBack{};

  bool anyPending() const { return RltnIdxSetNotEmpty(Pending); }
  bool pending(TVuvRltnIdx I) const { return IsValidRltnIdx(I) && RltnIdxInSet(Pending, I); }
  bool active(TVuvRltnIdx I) const { return IsValidRltnIdx(I) && RltnIdxInSet(M.FActiveRelations, I); }
  // Leaving Pending here is what gives a relation at most one parent and lets the passes end,
  // since they place only pending relations. The index must lie within FModel.
  void place(TVuvRltnIdx I, TVuvRltnIdx Parent, TVuvAdlLinkType Type, std::int16_t Data) {
    Entry& e = M.FModel[static_cast<std::size_t>(I - 1)];
    e.ParentRltnIdx = Parent;
    e.LinkType = Type;
    e.LinkData = Data;
    ExcludeRltnIdx(Pending, I);
    IncludeRltnIdx(M.FActiveRelations, I);
  }
  TVuvAdlColumnDef* column(TVuvRelation* R, std::int16_t No) const {
    return dynamic_cast<TVuvAdlColumnDef*>(R->ColumnDefs()[No - 1]);
  }

  // Tries one side of a link: true when the link is settled (placed or found unplaceable).
  bool trySide(TStaticLink& L, int Number, bool Left, bool& Placed) {
    const TVuvRltnIdx side = Left ? L.LeftRltnIdx : L.RightRltnIdx;
    const TVuvRltnIdx other = Left ? L.RightRltnIdx : L.LeftRltnIdx;
    // False means "not yet": the side is already placed or held back, or the other end is not in
    // the tree. The link stays untested and a later round may still use it.
    if (!pending(side) || !active(other)) return false;
    TVuvRelation* r = C.GetRelation(side);
    const TVuvSortDef* def = Left ? L.LeftIndexDef.get() : L.RightIndexDef.get();
    // From here the link is used up for this recomputation, even when no index can be found or
    // made, so a failing index search is not repeated in each round.
    L.Untested = false;
    if (r && r->FindIndex(def, kLinkIndexOptions) >= 0) {
      place(side, other, ltJoin, static_cast<std::int16_t>(Number));
      Placed = true;
    }
    return true;
  }

  // Later links are tried first and so win over earlier ones for the same relation. With primary
  // 1, link 1 joining 1 and 2, and link 2 joining 2 and 3, the first round passes over link 2 and
  // places relation 2; the second round places 3 through link 2.
  void joinPass() {
    int rounds = 0;
    int registered = 0;
    for (TVuvRltnIdx i = MinRltnIdx; i <= C.MaxRltnIdx(); ++i)
      if (C.IsValidRltnIdx(i)) ++registered;
    bool placed = true;
    while (placed && anyPending() && rounds++ < registered) {
      placed = false;
      for (int n = M.FLastLink; n >= 1 && anyPending(); --n) {
        TStaticLink& l = *M.FStaticLinks[static_cast<std::size_t>(n - 1)];
        if (!l.Untested) continue;
        // Links touching an alias are passed over without being marked tested, so the joinPass
        // after the aliases are released can still take them.
        if (RltnIdxInSet(HeldBack, l.LeftRltnIdx) || RltnIdxInSet(HeldBack, l.RightRltnIdx)) continue;
        if (!trySide(l, n, true, placed)) trySide(l, n, false, placed);
      }
    }
  }

  void linkPass(TVuvRltnIdx From) {
    TVuvRelation* r = C.GetRelation(From);
    if (!r || !r->HasLinkField || !anyPending()) return;
    std::vector<TVuvRltnIdx> remembered;
    for (std::int16_t f = 1; f <= r->ColumnCount(); ++f) {
      if (r->GetDataType(f) != ctRelation) continue;
      TVuvAdlColumnDef* c = column(r, f);
      // Both ends must be free, as the two are placed as a chain: the linked relation under From
      // by its column 1, the related one under the linked relation by that one's column 2.
      if (!c || !pending(c->LinkedRltnIdx) || !pending(c->RelatedRltnIdx)) continue;
      place(c->LinkedRltnIdx, From, ltLink, 1);
      place(c->RelatedRltnIdx, c->LinkedRltnIdx, ltBackLink, 2);
      remembered.push_back(c->RelatedRltnIdx);
    }
    follow(remembered);
  }

  // Here the child is the target of a link column in From, so the column number stored belongs to
  // the parent.
  void backLinkPass(TVuvRltnIdx From) {
    TVuvRelation* r = C.GetRelation(From);
    if (!r || !r->HasLinkField || !anyPending()) return;
    std::vector<TVuvRltnIdx> remembered;
    for (std::int16_t f = 1; f <= r->ColumnCount(); ++f) {
      if (r->GetDataType(f) != ctLink) continue;
      TVuvAdlColumnDef* c = column(r, f);
      if (!c || !pending(c->LinkedRltnIdx)) continue;
      place(c->LinkedRltnIdx, From, ltBackLink, f);
      remembered.push_back(c->LinkedRltnIdx);
    }
    follow(remembered);
  }

  // Direct children are all placed before any of them is followed, so a relation reachable both
  // directly and through a sibling goes directly under From. The recursion ends because each
  // further step needs a pending relation.
  void follow(std::vector<TVuvRltnIdx>& Remembered) {
    while (!Remembered.empty() && anyPending()) {
      const TVuvRltnIdx v = Remembered.back();
      Remembered.pop_back();
      linkPass(v);
      backLinkPass(v);
    }
  }

  // The opposite search: pending relations whose own link column points into the tree. It sweeps
  // again until nothing is placed, since a relation placed late can be the parent of one with a
  // lower index.
  void columnPass(bool Restricted) {
    bool placed = true;
    while (placed && anyPending()) {
      placed = false;
      for (TVuvRltnIdx i = MinRltnIdx; i <= C.MaxRltnIdx() && anyPending(); ++i) {
        if (!pending(i)) continue;
        TVuvRelation* r = C.GetRelation(i);
        if (!r || !r->HasLinkField || isAlias(r)) continue;
        for (std::int16_t f = 1; f <= r->ColumnCount(); ++f) {
          if (r->GetDataType(f) != ctLink || r->IsOptionSet(f, kNoAutoLinkOption)) continue;
          TVuvAdlColumnDef* c = column(r, f);
          if (!c || c->LinkIndexNo < 0) continue;
          const TVuvRltnIdx to = c->LinkedRltnIdx;
          // The restricted run goes first so that the primary wins: a relation whose column 2
          // points to another active relation and column 4 to the primary is placed by column 4.
          // In the open run the lowest fitting column decides.
          const bool allowed = Restricted ? to == M.FPrimaryRltnIdx : (to == M.FPrimaryRltnIdx || active(to));
          if (!allowed || to == 0 || M.FModel[static_cast<std::size_t>(i - 1)].ParentRltnIdx != 0) continue;
          place(i, to, ltLink, f);
          placed = true;
          linkPass(i);
          backLinkPass(i);
          break;
        }
      }
    }
  }
};

std::int16_t TVuvAdlModel::Recalc() {
  changed();
  ClearRltnIdxSet(FActiveRelations);
  const std::size_t size = static_cast<std::size_t>(FCatalog->MaxRltnIdx());
  if (FModel.size() != size) FModel.resize(size);
  // LinkData keeps its old value, so it means something only while the link type is not ltNone.
  for (Entry& e : FModel) {
    e.ParentRltnIdx = 0;
    e.LinkType = ltNone;
  }
  Pass p{*this, *FCatalog};
  // Relations exist up to the catalog's highest index only.
  for (TVuvRltnIdx i = MinRltnIdx; i <= FCatalog->MaxRltnIdx(); ++i) {
    if (i == FPrimaryRltnIdx || !FCatalog->IsActiveRltnIdx(i)) continue;
    IncludeRltnIdx(isAlias(FCatalog->GetRelation(i)) ? p.HeldBack : p.Pending, i);
  }
  if (IsValidRltnIdx(FPrimaryRltnIdx)) IncludeRltnIdx(FActiveRelations, FPrimaryRltnIdx);
  // Indexes and relations may have changed since the last run, so links found unplaceable then get
  // another chance.
  for (auto& l : FStaticLinks) l->Untested = true;

  // Static links come before the column passes, so a declared join takes precedence over a link
  // column for the same relation.
  p.joinPass();
  TVuvRelation* primary = FCatalog->GetRelation(FPrimaryRltnIdx);
  // Without a primary relation, or with an alias as primary, the tree ends with the joins found so
  // far, and the outer relations are not extended.
  if (!primary || isAlias(primary)) return 0;
  if (primary->IsRelFile) {
    p.backLinkPass(FPrimaryRltnIdx);
    p.linkPass(FPrimaryRltnIdx);
  } else {
    p.linkPass(FPrimaryRltnIdx);
    p.backLinkPass(FPrimaryRltnIdx);
  }
  // Aliases become placeable only now, after the primary's own columns have been followed, so
  // those columns cannot claim them.
  UniteRltnIdxSets(p.Pending, p.HeldBack);
  ClearRltnIdxSet(p.HeldBack);
  p.joinPass();
  p.columnPass(true);
  p.columnPass(false);
  // The column passes may have brought in a relation that a still untested link was waiting for.
  p.joinPass();

  bool added = true;
  // Adds the ancestors of the outer relations. If 2 is shown and the parents are 2 to 5, 5 to 3
  // and 3 to 1, the first sweep adds 5 and 3, the second adds 1, because 3 had already been
  // passed, and the third finds nothing and ends.
  while (added) {
    added = false;
    for (TVuvRltnIdx i = MinRltnIdx; i <= FCatalog->MaxRltnIdx(); ++i) {
      if (!RltnIdxInSet(FShowFiles, i)) continue;
      const TVuvRltnIdx parent = GetParentRltnIdx(i);
      if (IsValidRltnIdx(parent) && !RltnIdxInSet(FShowFiles, parent)) {
        IncludeRltnIdx(FShowFiles, parent);
        added = true;
      }
    }
  }
  return 0;
}

// ---- Link indexes -------------------------------------------------------------------------------

TVuvIndexNo TVuvAdlModel::GetOwnLinkIndexNo(TVuvRltnIdx RltnIdx) {
  TVuvRelation* r = FCatalog->GetRelation(RltnIdx);
  switch (GetLinkType(RltnIdx)) {
    case ltJoin: {
      const TStaticLink* l = GetStaticLink(GetLinkData(RltnIdx));
      if (!l || !r) return -1;
      const TVuvSortDef* def = l->LeftRltnIdx == RltnIdx ? l->LeftIndexDef.get() : l->RightIndexDef.get();
      return r->FindIndex(def, kLinkIndexOptions);
    }
    case ltLink: {
      auto* c = r ? dynamic_cast<TVuvAdlColumnDef*>(r->ColumnDefs()[GetLinkData(RltnIdx) - 1]) : nullptr;
      return c ? c->LinkIndexNo : -1;
    }
    case ltBackLink: return 0;
    default: return -1;
  }
}

namespace {

// Gives the caller a definition of its own in either case: a copy of the index's, or an empty one
// named EmptyName when the index is absent or cannot be opened.
std::unique_ptr<TVuvSortDef> copyIndexDef(TVuvRelation* R, TVuvIndexNo IndexNo, const char16_t* EmptyName) {
  if (R && IndexNo >= 0 && R->CheckIndexOpen(IndexNo, false)) return R->GetIndexFile(IndexNo)->IndexDef()->CloneSortDef();
  return std::make_unique<TVuvSortDef>(EmptyName);
}

}  // namespace

std::unique_ptr<TVuvSortDef> TVuvAdlModel::GetOwnLinkIndexVector(TVuvRltnIdx RltnIdx) {
  TVuvRelation* r = FCatalog->GetRelation(RltnIdx);
  switch (GetLinkType(RltnIdx)) {
    case ltJoin: {
      const TStaticLink* l = GetStaticLink(GetLinkData(RltnIdx));
      return (l->LeftRltnIdx == RltnIdx ? l->LeftIndexDef : l->RightIndexDef)->CloneSortDef();
    }
    case ltLink: return copyIndexDef(r, GetOwnLinkIndexNo(RltnIdx), u"OwnLinkSortDef");
    case ltBackLink: return copyIndexDef(r, r ? r->InrIndexNo() : -1, u"OwnLinkSortDef");
    default: return std::make_unique<TVuvSortDef>(u"OwnLinkSortDef");
  }
}

// Mirrors GetOwnLinkIndexVector: the levels of the two results pair up by position, so a change to
// one link type there needs its counterpart here.
std::unique_ptr<TVuvSortDef> TVuvAdlModel::GetParentLinkIndexVector(TVuvRltnIdx RltnIdx) {
  TVuvRelation* parent = FCatalog->GetRelation(GetParentRltnIdx(RltnIdx));
  switch (GetLinkType(RltnIdx)) {
    case ltJoin: {
      const TStaticLink* l = GetStaticLink(GetLinkData(RltnIdx));
      return (l->LeftRltnIdx == RltnIdx ? l->RightIndexDef : l->LeftIndexDef)->CloneSortDef();
    }
    case ltLink: return copyIndexDef(parent, parent ? parent->InrIndexNo() : -1, u"ParentLinkSortDef");
    case ltBackLink: {
      // The parent's side of a back link is just its link column, so a one-level definition is
      // made up and the parent needs no index on that column.
      auto def = std::make_unique<TVuvSortDef>(u"ParentBackLinkSortDef");
      const std::int16_t f = GetLinkData(RltnIdx);
      def->IsCalculated = false;
      def->IsUnique = false;
      def->IsVarSize = false;
      def->LevelCount = 1;
      def->Items[0].ColumnNo = f;
      def->Items[0].ColumnType = static_cast<std::uint8_t>(parent->GetDataType(f));
      def->Items[0].Size = static_cast<std::int16_t>(parent->GetFieldSize(f));
      def->SetSize(4 + parent->GetFieldSize(f));
      return def;
    }
    default: return std::make_unique<TVuvSortDef>(u"ParentLinkSortDef");
  }
}

std::int16_t TVuvAdlModel::checkDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx) {
  if (!IsValidRltnIdx(ParentRltnIdx) || GetParentRltnIdx(RltnIdx) != ParentRltnIdx) return 1;
  TVuvRelation* r = FCatalog->GetRelation(RltnIdx);
  // A back link is checked by the index whose definition GetOwnLinkIndexVector copies, not by the
  // 0 that GetOwnLinkIndexNo answers. This keeps the description methods from describing an empty
  // definition.
  const TVuvIndexNo own = GetLinkType(RltnIdx) == ltBackLink ? r->InrIndexNo() : GetOwnLinkIndexNo(RltnIdx);
  if (own < 0 || !r->CheckIndexOpen(own, false)) return -engine::errIndexCorrupt;
  return 0;
}

std::int16_t TVuvAdlModel::GetChildIndexDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx, String& ChildIndexSpec) {
  ChildIndexSpec.clear();
  const std::int16_t c = checkDesc(RltnIdx, ParentRltnIdx);
  // Turns checkDesc's 1 (not the parent) into 0 and passes a negative code on, leaving 1 free to
  // mean that a description was written.
  if (c != 0) return c > 0 ? 0 : c;
  ChildIndexSpec = FCatalog->GetRelation(RltnIdx)->CalcIndexSpecification(GetOwnLinkIndexVector(RltnIdx).get(), true,
                                                                         false, 0, false);
  return 1;
}

std::int16_t TVuvAdlModel::GetParentIndexDesc(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx,
                                              String& ParentIndexSpec) {
  ParentIndexSpec.clear();
  const std::int16_t c = checkDesc(RltnIdx, ParentRltnIdx);
  if (c != 0) return c > 0 ? 0 : c;
  ParentIndexSpec = FCatalog->GetRelation(ParentRltnIdx)
                        ->CalcIndexSpecification(GetParentLinkIndexVector(RltnIdx).get(), true, false, 0, false);
  return 1;
}

std::int16_t TVuvAdlModel::GetEquateJoinStr(TVuvRltnIdx RltnIdx, TVuvRltnIdx ParentRltnIdx, String& EquateJoinStr) {
  EquateJoinStr.clear();
  const std::int16_t c = checkDesc(RltnIdx, ParentRltnIdx);
  if (c != 0) return c > 0 ? 0 : c;
  TVuvRelation* r = FCatalog->GetRelation(RltnIdx);
  TVuvRelation* p = FCatalog->GetRelation(ParentRltnIdx);
  EquateJoinStr = u" " + r->StdName() + u"[" +
                  r->CalcIndexSpecification(GetOwnLinkIndexVector(RltnIdx).get(), true, false, 0, false) + u"]= " +
                  p->StdName() + u"[" +
                  p->CalcIndexSpecification(GetParentLinkIndexVector(RltnIdx).get(), true, false, 0, false) + u"]";
  // Success and "not the parent" both answer 0 here; the caller tells them apart by whether the
  // text is empty.
  return 0;
}
