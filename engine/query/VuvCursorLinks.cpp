// The table cursor's work beyond its own table: master/detail links, linked appends and
// appends by record-id text, the record id behind a link text, search and replace with a
// procedural statement block, and the export of the cursor's records into another table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/query/TplCompiler.h"
#include "engine/query/TplDatabase.h"
#include "engine/query/TplDecodedCondition.h"
#include "engine/query/TplInterpreter.h"
#include "engine/query/VuvCursor.h"
#include "engine/query/VuvEngErrors.h"
#include "engine/query/VuvQueryExecPlan.h"
#include "engine/storage/VuvBTree.h"
#include "engine/storage/VuvErrors.h"
#include "engine/storage/VuvHeapDataFile.h"
#include "engine/storage/VuvIndexFile.h"
#include "engine/storage/VuvRecordCodec.h"
#include "engine/tables/VuvAdlModel.h"
#include "engine/tables/VuvBaseTable.h"
#include "engine/tables/VuvCatalog.h"
#include "engine/tables/VuvIndexItemOrder.h"
#include "engine/tables/VuvSortDefMemo.h"
#include "engine/tables/VuvVirtualRelation.h"

namespace {

constexpr std::int16_t kEnd = -engine::errRecordNotFound;

// Whether two texts hold the same characters, compared as bytes: a detail following its master
// compares its link's texts at every move, and the text type's own compare steps through them
// one character at a time.
bool sameChars(const String& A, const String& B) {
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) == 0;
}

String trimmed(const String& S) {
  const std::size_t first = S.find_first_not_of(u' ');
  if (first == String::npos) return String();
  const std::size_t last = S.find_last_not_of(u' ');
  return S.substr(first, last - first + 1);
}

// A table name as a link text can read it back: plain names as they are, others in braces.
String linkName(const String& Name) {
  auto letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'Ä' || c == u'Ö' || c == u'Ü' ||
           c == u'ä' || c == u'ö' || c == u'ü';
  };
  bool plain = !Name.empty() && letter(Name[0]);
  for (char16_t c : Name)
    if (!(letter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'ß')) plain = false;
  return plain ? Name : u"{" + Name + u"}";
}

// The texts between the brackets of the two sides of a link text, as written.
void rawSpecs(const String& Text, String& Left, String& Right) {
  Left.clear();
  Right.clear();
  const std::size_t open1 = Text.find(u'[');
  const std::size_t close1 = open1 == String::npos ? String::npos : Text.find(u']', open1);
  if (close1 == String::npos) return;
  Left = trimmed(Text.substr(open1 + 1, close1 - open1 - 1));
  const std::size_t open2 = Text.find(u'[', close1);
  const std::size_t close2 = open2 == String::npos ? String::npos : Text.find(u']', open2);
  if (close2 == String::npos) return;
  Right = trimmed(Text.substr(open2 + 1, close2 - open2 - 1));
}

// Converts a value in place from one type to another (nothing when they are the same).
void convertValue(TVuvDataValue& Value, const TVuvDataType* From, const TVuvDataType* To) {
  if (From != To) TVuvDataType::Convert(Value, From, To, true);
}

// A value of a column type, finished on every way out.
struct HeldValue {
  TVuvDataValue V;
  const TVuvDataType* Type = nullptr;
  HeldValue() { TVuvDataType::InitValue(V); }
  ~HeldValue() {
    if (Type) Type->DoneValue(V);
  }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
  // A value the target type cannot take (a text that is no number) is the engine's type
  // mismatch, which the copies end on as on every engine error: their locks go with it.
  void retype(const TVuvDataType* To) {
    try {
      if (Type && To && Type != To) convertValue(V, Type, To);
    } catch (const EVuvEngine&) {
      throw;
    } catch (const Exception& e) {
      throw EVuvEngine(engine::errTypeMismatch, {e.Message()});
    }
    Type = To;
  }
};

// Copies one field from a record into another of the same layout, as reading its value and
// storing it would: a null field only clears the target's null byte, a text only its length and
// characters, a number the whole field. A field without a null byte is never null here (its
// column is not nullable).
void copyStoredField(const std::uint8_t* From, std::uint8_t* To, std::int16_t Type, std::int32_t FromPos,
                     std::int32_t ToPos, std::int32_t Size, std::int16_t Level, bool HasNullByte) {
  if (HasNullByte && IsFieldNull(From, Type, FromPos, Size, true, Level)) {
    SetFieldNull(To, ToPos, Size, Type, true, Level);
  } else if (Type == ctString) {
    const char* chars = nullptr;
    std::int32_t length = 0;
    ReadAnsiStringFieldRef(From, FromPos, Size, Level, HasNullByte, chars, length);
    WriteAnsiStringField(To, ToPos, Size, Level, HasNullByte, false,
                         std::string_view(chars, static_cast<std::size_t>(std::max(length, 0))));
  } else {
    std::memcpy(To + ToPos, From + FromPos, static_cast<std::size_t>(Size));
  }
}

// The link text the model is given for a link text and the name its right side reads (an
// alias's for a table linked to itself): the tables' names as a link text reads them back and
// the trimmed column lists. Its other parts follow from the link text alone, so the texts met
// last on this thread (a detail following its master meets the same one at every move) are
// kept with what they made.
String composedLink(const String& StaticLink, const String& Left, const String& Right, const String& LeftSpec,
                    const String& RightSpec) {
  struct Item {
    String Text, Right, Composed;
  };
  constexpr std::size_t kItems = 8;
  thread_local std::array<Item, kItems> items;
  thread_local std::size_t used = 0, next = 0;
  for (std::size_t i = 0; i < used; ++i)
    if (items[i].Text == StaticLink && items[i].Right == Right) return items[i].Composed;
  String composed = TVuvCatalog::ComposeLink(linkName(Left), linkName(Right), trimmed(LeftSpec), trimmed(RightSpec));
  items[next] = Item{StaticLink, Right, composed};
  next = (next + 1) % kItems;
  used = std::max(used, next == 0 ? kItems : next);
  return composed;
}

}  // namespace

// ---- Master/detail links ----------------------------------------------------------------------

std::int16_t TVuvCursor::SetLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& StaticLink,
                                 const String& SortBy) {
  const bool wasLinked = FParentTableHdl > 0;
  FParentTableHdl = ParentHdl > 0 ? ParentHdl : 0;
  FParentRecNo = ParentRecNo;
  // The texts a detail following its master passes at every move are mostly those it holds.
  if (!sameChars(FStaticLink, StaticLink)) FStaticLink = StaticLink;
  if (!sameChars(FSorting, SortBy)) FSorting = SortBy;
  if (FParentTableHdl == 0) {
    FPrimaryTableHdl = 0;
    // The link's list was the only thing the active filter held: without the link the cursor
    // shows its table again.
    if (wasLinked && FActiveFilterKind == tfkStatic && !FActiveCondition && FActiveWordFilter.empty())
      FActiveFilterKind = tfkNone;
  }
  try {
    RebuildAccess();
  } catch (const EVuvEngine& e) {
    return recordError(e);
  }
  return 0;
}

std::int16_t TVuvCursor::AddRelationColumnLinks(TVuvRelation* Rel, const String& ColumnText) {
  const String name = !ColumnText.empty() && ColumnText[0] == u'$' ? ColumnText.substr(1) : ColumnText;
  const std::int16_t no = name.empty() ? 0 : Rel->FindColumn(name, false);
  auto* column = no > 0 ? dynamic_cast<TVuvAdlColumnDef*>(Rel->GetColumnDef(no)) : nullptr;
  TVuvRelation* pairs = column ? catalog()->GetRelation(column->LinkedRltnIdx) : nullptr;
  TVuvRelation* related = column ? catalog()->GetRelation(column->RelatedRltnIdx) : nullptr;
  if (!column || Rel->GetDataType(no) != ctRelation || !pairs || !related || pairs->ColumnCount() < 2 ||
      !Rel->HasRecordId() || !related->HasRecordId())
    return services()->SetLastError(engine::errRelationTableNotOpened, {ColumnText});
  TVuvAdlModel* model = catalog()->AdlModel();
  std::int16_t r = model->AppendStaticLink(
      TVuvCatalog::ComposeLink(linkName(Rel->Name()), linkName(pairs->Name()),
                               linkName(Rel->GetFieldName(Rel->RecordIdFieldNo())), linkName(pairs->GetFieldName(1))));
  if (r < 0) return r;
  r = model->AppendStaticLink(TVuvCatalog::ComposeLink(linkName(pairs->Name()), linkName(related->Name()),
                                                       linkName(pairs->GetFieldName(2)),
                                                       linkName(related->GetFieldName(related->RecordIdFieldNo()))));
  return r < 0 ? r : 0;
}

namespace {

// What a link evaluation sets up, undone in reverse order however it ends: read locks,
// positions of the catalog's accessors, the model's primary relation, temporary links, the
// alias of a self-link.
class LinkScope {
 public:
  LinkScope(TVuvCatalog* Catalog) : FCatalog(Catalog), FModel(Catalog->AdlModel()), FMark(FModel->MarkStaticLinks()) {}
  ~LinkScope() {
    try {
      Unlock();
      if (FPushed) FCatalog->AccessorSet()->PopEasyState(*FCatalog->Services()->FStack);
      if (FPushedMoved) popMoved();
      if (!FModelLeft) {
        FModel->ReleaseLinks(FMark);
        if (FPrimarySet) FModel->SetPrimaryRltnIdx(FSavedPrimary);
        else FModel->Recalc();
      }
      if (FAlias > 0) FCatalog->CloseRelation(FAlias, true, true);
    } catch (const Exception&) {
      // Undoing must not raise over the error that ended the evaluation.
    }
  }
  LinkScope(const LinkScope&) = delete;
  LinkScope& operator=(const LinkScope&) = delete;

  void SetPrimary(TVuvRltnIdx Primary) {
    if (!FPrimarySet) FSavedPrimary = FModel->PrimaryRltnIdx();
    FPrimarySet = true;
    FModel->SetPrimaryRltnIdx(Primary);
  }
  // Read locks on both relations: 0, or the refusal's code with none held.
  std::int16_t Lock(TVuvRelation* Detail, TVuvRelation* Master) {
    std::int16_t r = Detail->WaitRead();
    if (r < 0) return r;
    FLocked[FLockCount++] = Detail;
    r = Master->WaitRead();
    if (r < 0) {
      Unlock();
      return r;
    }
    FLocked[FLockCount++] = Master;
    return 0;
  }
  void Unlock() {
    while (FLockCount > 0) FLocked[--FLockCount]->EndRead();
  }
  void PushPositions() {
    FCatalog->AccessorSet()->PushEasyState(*FCatalog->Services()->FStack);
    FPushed = true;
  }
  // As PushPositions, for an evaluation known to move none of the catalog's accessors but
  // Moved (each once) and to add or remove none: only their states go on the stack, beside the
  // set's order and primary relation. The undoing gives every other accessor what putting its
  // unchanged state back would: its record buffer marked for reading again.
  void PushPositions(const std::vector<TVuvAccessor*>& Moved) {
    TVuvAccessorSet* set = FCatalog->AccessorSet();
    FMoved = Moved;
    FSavedOrder = set->RltnIdxVector();
    FSavedSetPrimary = set->PrimaryRltnIdx();
    for (TVuvAccessor* a : FMoved) a->Push();
    FPushedMoved = true;
  }
  // The evaluation runs on the model's answer kept from before: the model is not touched, so
  // there is nothing of it to undo.
  void LeaveModel() { FModelLeft = true; }

  TVuvRltnIdx FAlias = 0;

 private:
  TVuvCatalog* FCatalog;
  TVuvAdlModel* FModel;
  std::int32_t FMark;
  TVuvRltnIdx FSavedPrimary = 0;
  bool FPrimarySet = false;
  void popMoved() {
    TVuvAccessorSet* set = FCatalog->AccessorSet();
    for (auto a = FMoved.rbegin(); a != FMoved.rend(); ++a) (*a)->Pop();
    for (TVuvRltnIdx i = MinRltnIdx; i <= FCatalog->MaxRltnIdx(); ++i)
      if (TVuvAccessor* a = set->GetAccessor(i)) a->InvalidateRecBuf();
    set->SetOrder(FSavedOrder);
    set->SetPrimaryRltnIdx(FSavedSetPrimary);
  }

  bool FPushed = false;
  bool FPushedMoved = false;
  bool FModelLeft = false;
  std::array<TVuvRelation*, 2> FLocked{};
  std::size_t FLockCount = 0;
  std::vector<TVuvAccessor*> FMoved;
  // Set by PushPositions(Moved) and read only after it: an evaluation served by the seek never
  // uses it, and its 254 entries are not cleared for each evaluation.
  TVuvRltnIdxVector FSavedOrder;
  TVuvRltnIdx FSavedSetPrimary = 0;
};

// Whether an index of definition Walked, walked forward, orders its items as Sort does: the
// same levels of the same columns, sizes and directions (ties go by record number either way).
bool ordersAs(const TVuvSortDef* Walked, const TVuvSortDef& Sort) {
  if (Sort.IsCalculated) return false;
  const TVuvSortDef* walked = Walked;
  if (walked == nullptr || walked->IsCalculated || walked->IsVarSize != Sort.IsVarSize ||
      walked->LevelCount != Sort.LevelCount)
    return false;
  for (int i = 0; i < Sort.LevelCount; ++i) {
    const TVuvSortLevel& a = walked->Items[i];
    const TVuvSortLevel& b = Sort.Items[i];
    if (a.ColumnType != b.ColumnType || a.ColumnNo != b.ColumnNo || a.Size != b.Size || a.Descending != b.Descending)
      return false;
  }
  return true;
}

// Whether Detail walks forward on an index that orders its items as Sort does.
bool walksInOrder(TVuvAccessor& Detail, const TVuvSortDef& Sort) {
  if (Detail.AccessType() != tatIndex || Detail.Reverse()) return false;
  return ordersAs(Detail.CurrentSortDef(), Sort);
}

// The sort keys of a link's records while they are few (a master's detail records mostly
// are): kept in one buffer and put in order by a stable insertion sort, which orders them as
// the sorter's stable sort does, without the sorter's blocks and lists. Beyond kFew keys the
// caller hands them to the sorter.
class FewSortKeys {
 public:
  static constexpr std::size_t kFew = 32;
  // Keeps a copy of the key's Size bytes; false (nothing kept) when kFew are kept already.
  bool add(const TVuvLongIndexInfo* Key, std::size_t Size) {
    if (FSpans.size() >= kFew) return false;
    // Each key starts 8-byte aligned, as the sorter's elements do.
    const std::size_t aligned = (Size + 7) & ~std::size_t{7};
    if (FSpans.empty()) {
      FSpans.reserve(kFew);
      FBytes.reserve(kFew * aligned);
    }
    const std::size_t start = FBytes.size();
    FBytes.resize(start + aligned);
    std::memcpy(FBytes.data() + start, Key, Size);
    FSpans.emplace_back(start, Size);
    return true;
  }
  std::size_t count() const { return FSpans.size(); }
  const TVuvLongIndexInfo* key(std::size_t I) const {
    return reinterpret_cast<const TVuvLongIndexInfo*>(FBytes.data() + FSpans[I].first);
  }
  std::size_t size(std::size_t I) const { return FSpans[I].second; }
  void clear() {
    FBytes.clear();
    FSpans.clear();
  }
  // The keys' numbers in the order of Less, equal keys in the order they came.
  template <typename Less>
  std::vector<std::size_t> sorted(const Less& L) const {
    std::vector<std::size_t> order(count());
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::size_t j = i;
      while (j > 0 && L(key(i), key(order[j - 1]))) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = i;
    }
    return order;
  }

 private:
  std::vector<std::uint8_t> FBytes;
  // Where each key starts in FBytes, and its size.
  std::vector<std::pair<std::size_t, std::size_t>> FSpans;
};
}  // namespace

// A detail that follows its master evaluates the same link text at every move of the master:
// the link model answers the same parent, and the plan built from it is the same, as long as
// the model and the relations it reads stand as they stood. The memo keeps that answer and
// the plan, with what they were made from:
// - the state the link model and the catalog's relations were left in by the evaluation that
//   made them: the model's primary relation, outer relations, static links (their relations
//   and levels) and tree (parent, link type and data of every relation), and every relation
//   index's relation, definition serial and whether it is active. The answer is kept only
//   when the evaluation found them in that same state, so that running it again from there
//   would leave them as they are; an evaluation that finds them so runs on the kept answer
//   and leaves the model alone. Every change a recomputation of the model reads (a relation
//   opened, closed or changed, a link set or removed, another primary or outer relations)
//   shows in that state.
// - for the plan, each relation's accessor in the catalog's context and its relation and
//   definition serial, checked again under the read locks (a definition another process
//   changed is reloaded there): a plan that no longer fits has the evaluation made anew.
struct TVuvLinkMemo {
  struct Relation {
    TVuvRelation* Rel = nullptr;
    std::uint64_t Serial = 0;
    bool Active = false;
    TVuvRltnIdx Parent = 0;
    TVuvAdlLinkType Type = ltNone;
    std::int16_t Data = 0;
  };
  struct Link {
    TVuvRltnIdx Left = 0, Right = 0;
    bool Appended = false;
    std::unique_ptr<TVuvSortDef> LeftDef, RightDef;
  };
  struct Leaf {
    TVuvRltnIdx Idx = 0;
    TVuvAccessor* Accessor = nullptr;
    TVuvRelation* Rel = nullptr;
    std::uint64_t Serial = 0;
  };

  // Whether the answer is kept (the fields below describe it), and whether it was made by the
  // evaluation under way (kept when that evaluation ends as it began).
  bool Valid = false;
  bool Fresh = false;
  // The evaluation answered.
  TVuvCatalog* Catalog = nullptr;
  String StaticLink;
  TVuvRltnIdx MasterRltnIdx = 0;
  bool CaseSensitive = false;
  // The state of the model and the relations.
  TVuvRltnIdx Primary = 0;
  TVuvRltnIdxSet Outer{};
  std::vector<Relation> Relations;
  std::vector<Link> Links;
  // The model's change stamp when the answer was found to leave it as noted.
  std::uint64_t ModelStamp = 0;
  // The answer: the relation's parent in the model, and the plan (none before a record was
  // linked) with its relations.
  TVuvRltnIdx Parent = 0;
  std::unique_ptr<TVuvQueryExecutionPlan> Plan;
  std::vector<Leaf> Leaves;
  // The leaves' accessors, in the order of Leaves.
  std::vector<TVuvAccessor*> LeafAccessors;
  // The master's record as the link's seek reads it (see seekLinked).
  std::vector<std::uint8_t> MasterRow;
  // The nodes of Plan a seek reads, found once for the plan and its two relations: a plan's
  // tree stays as it was built, and the plan is only ever replaced by forgetting it.
  struct SeekNodes {
    const TVuvQueryExecutionPlan* Plan = nullptr;
    TVuvRltnIdx Detail = 0, Master = 0;
    TVuvQueryRelationNode* Node = nullptr;
    TVuvAccessor* MasterLeaf = nullptr;
    // The last sort found to order as an index (held here, so that no other definition takes
    // its place) and that index's definition, under the serial of the relation owning the
    // detail's index files: an index definition changes only with a new serial.
    std::shared_ptr<const TVuvSortDef> OrderedSort;
    const TVuvSortDef* OrderedIndex = nullptr;
    std::uint64_t OrderedSerial = 0;
  } Seek;
  // The detail's index items the last seek read ahead (see walkLinkRange): Count items of
  // ItemSize bytes of index Index of Rel, in index order, item 0 the one they follow. They
  // answer a later seek while the relation's run stamp of that index stands as Stamp.
  struct Run {
    const TVuvRelation* Rel = nullptr;
    TVuvIndexNo Index = -1;
    std::int32_t ItemSize = 0;
    std::int32_t Count = 0;
    // Where the last walk stopped in the run (its first item above the range), 0 when it ran
    // to the run's end.
    std::int32_t Stop = 0;
    // Whether that walk stepped on the item before Stop and found the item at Stop above an
    // upper bound of the highest record reference: the key at Stop is then above the bound's
    // key, and so a bound of that key lies above the item before Stop (see walkLinkRange).
    bool StopAboveKey = false;
    TVuvRelation::TIndexRunStamp Stamp;
    std::vector<std::uint8_t> Items;
  } LinkRun;
  // The sort of the last evaluation's list: its text, what it was read on (the detail's
  // relation, definition serial and case rule) and its definition. It does not depend on the
  // model, so forgetting the answer keeps it.
  struct Sort {
    String Text;
    const TVuvRelation* Rel = nullptr;
    std::uint64_t Serial = 0;
    bool CaseSensitive = false;
    std::shared_ptr<const TVuvSortDef> Def;
  } LastSort;

  void forget() {
    Valid = false;
    Fresh = false;
    Parent = 0;
    LinkRun.Count = 0;
    LinkRun.Rel = nullptr;
    Plan.reset();
    Seek = SeekNodes{};
    Leaves.clear();
    LeafAccessors.clear();
  }
  // Whether the answer kept for its text (the caller compares the texts) serves.
  bool answers(const TVuvCatalog* C, TVuvRltnIdx Master, bool Sensitive) const {
    return Valid && Catalog == C && MasterRltnIdx == Master && CaseSensitive == Sensitive;
  }
  // Notes the state of the model and the relations.
  void takeState(TVuvAdlModel* M, TVuvCatalog* C) {
    Primary = M->PrimaryRltnIdx();
    Outer = M->OuterRelations();
    const TVuvRltnIdx max = C->MaxRltnIdx();
    Relations.assign(static_cast<std::size_t>(std::max<TVuvRltnIdx>(max, 0)), Relation{});
    for (TVuvRltnIdx i = MinRltnIdx; i <= max; ++i) {
      Relation& e = Relations[static_cast<std::size_t>(i - 1)];
      e.Rel = C->GetRelation(i);
      if (e.Rel != nullptr) {
        e.Serial = e.Rel->DefinitionSerial();
        e.Active = e.Rel->Active();
      }
      e.Parent = M->GetParentRltnIdx(i);
      e.Type = M->GetLinkType(i);
      e.Data = M->GetLinkData(i);
    }
    Links.clear();
    for (int n = 1; n <= M->StaticLinkCount(); ++n) {
      const TStaticLink* l = M->GetStaticLink(n);
      Link k;
      k.Left = l->LeftRltnIdx;
      k.Right = l->RightRltnIdx;
      k.Appended = l->Appended;
      if (l->LeftIndexDef) k.LeftDef = l->LeftIndexDef->CloneSortDef();
      if (l->RightIndexDef) k.RightDef = l->RightIndexDef->CloneSortDef();
      Links.push_back(std::move(k));
    }
  }
  // Whether the model and the relations stand as noted.
  bool sameState(TVuvAdlModel* M, TVuvCatalog* C) const {
    if (M->PrimaryRltnIdx() != Primary || !(M->OuterRelations() == Outer)) return false;
    const TVuvRltnIdx max = C->MaxRltnIdx();
    if (static_cast<std::size_t>(std::max<TVuvRltnIdx>(max, 0)) != Relations.size()) return false;
    for (TVuvRltnIdx i = MinRltnIdx; i <= max; ++i) {
      const Relation& e = Relations[static_cast<std::size_t>(i - 1)];
      TVuvRelation* r = C->GetRelation(i);
      if (r != e.Rel || M->GetParentRltnIdx(i) != e.Parent || M->GetLinkType(i) != e.Type ||
          M->GetLinkData(i) != e.Data)
        return false;
      if (r != nullptr && (r->DefinitionSerial() != e.Serial || r->Active() != e.Active)) return false;
    }
    if (static_cast<std::size_t>(M->StaticLinkCount()) != Links.size()) return false;
    const auto sameDef = [](const TVuvSortDef* A, const TVuvSortDef* B) {
      return A == nullptr || B == nullptr ? A == B : SameSortDefs(A, B);
    };
    for (std::size_t n = 0; n < Links.size(); ++n) {
      const TStaticLink* l = M->GetStaticLink(static_cast<int>(n + 1));
      const Link& k = Links[n];
      if (l == nullptr || l->LeftRltnIdx != k.Left || l->RightRltnIdx != k.Right || l->Appended != k.Appended ||
          !sameDef(l->LeftIndexDef.get(), k.LeftDef.get()) || !sameDef(l->RightIndexDef.get(), k.RightDef.get()))
        return false;
    }
    return true;
  }
  // Whether the model and the relations stand as noted, for a kept answer. The model's stamp
  // unchanged since it was last found as noted says the model did not change, and only the
  // relations are compared. Another stamp (another cursor's evaluation changed the model and
  // put it back, say) has the model compared in full, and its stamp noted when it stands.
  bool stillStands(TVuvAdlModel* M, TVuvCatalog* C) {
    if (M->ChangeStamp() == ModelStamp) return sameRelations(C);
    if (!sameState(M, C)) return false;
    ModelStamp = M->ChangeStamp();
    return true;
  }
  // Whether the relations stand as noted.
  bool sameRelations(TVuvCatalog* C) const {
    const TVuvRltnIdx max = C->MaxRltnIdx();
    if (static_cast<std::size_t>(std::max<TVuvRltnIdx>(max, 0)) != Relations.size()) return false;
    for (TVuvRltnIdx i = MinRltnIdx; i <= max; ++i) {
      const Relation& e = Relations[static_cast<std::size_t>(i - 1)];
      TVuvRelation* r = C->GetRelation(i);
      if (r != e.Rel || (r != nullptr && (r->DefinitionSerial() != e.Serial || r->Active() != e.Active))) return false;
    }
    return true;
  }
  // Notes the plan's relations as it was built.
  void takeLeaves(TVuvCatalog* C) {
    Leaves.clear();
    LeafAccessors.clear();
    if (!Plan) return;
    for (std::int32_t i = 0; i < Plan->LeafCount(); ++i) {
      Leaf l;
      l.Idx = Plan->GetRltnIdx(i);
      l.Accessor = Plan->GetAccessor(l.Idx);
      l.Rel = C->GetRelation(l.Idx);
      l.Serial = l.Rel != nullptr ? l.Rel->DefinitionSerial() : 0;
      Leaves.push_back(l);
      LeafAccessors.push_back(l.Accessor);
    }
  }
  // Whether the kept plan still reads the catalog's accessors of the same relation definitions.
  bool planFits(TVuvCatalog* C) const {
    if (!Plan || Plan->Context() != C->AccessorSet() || Leaves.empty()) return false;
    for (const Leaf& l : Leaves) {
      TVuvRelation* r = C->GetRelation(l.Idx);
      if (r == nullptr || r != l.Rel || r->DefinitionSerial() != l.Serial ||
          C->AccessorSet()->GetAccessor(l.Idx) != l.Accessor)
        return false;
    }
    return true;
  }
};

namespace {

// The records of the items of index Index of Detail from Lower to Upper (both included), in
// the index's order, appended to List: what the detail's accessor walked forward on that index
// through that range would step on, read straight from the index under the read lock the caller
// holds. The seek is answered from the items the last walk read ahead when the bound lies
// among them (a master's details follow the previous master's in the index when the masters
// move in the index's order), else by the tree; the walk reads runs of items ahead, and the
// run it stops in is kept in Run for the next seek. 1: served; 0: the index is not of a kind
// walked here (nothing done); -1: a read failed (List cleared).
int walkLinkRange(TVuvLinkMemo::Run& Run, TVuvRelation& Detail, TVuvIndexNo Index, const TVuvLongIndexInfo* Lower,
                  const TVuvLongIndexInfo* Upper, std::size_t BoundSize, TVuvBookmarkList& List) {
  constexpr std::int32_t kFirstItems = 8;
  constexpr std::int32_t kMostItems = 64;
  if (!Detail.CheckIndexOpen(Index, true)) return 0;
  TVuvIndexFile* f = Detail.GetIndexFile(Index);
  const TVuvSortDef* def = f != nullptr ? f->IndexDef() : nullptr;
  const std::int32_t itemSize = f != nullptr ? f->IndSize() : 0;
  if (def == nullptr || itemSize <= static_cast<std::int32_t>(offsetof(TVuvLongIndexInfo, Key)) ||
      BoundSize < static_cast<std::size_t>(itemSize))
    return 0;
  const std::size_t size = static_cast<std::size_t>(itemSize);
  const TVuvKeyOrder* order = f->KeyOrder();
  const auto less = [&](const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y) {
    return indexItemLess(X, Y, size, order, Detail, def);
  };
  // Keys of the same bytes are equal in every order (see indexItemLess).
  const auto sameKey = [size](const TVuvLongIndexInfo* X, const TVuvLongIndexInfo* Y) {
    constexpr std::size_t kKeyAt = offsetof(TVuvLongIndexInfo, Key);
    return std::memcmp(X->Key, Y->Key, size - kKeyAt) == 0;
  };
  const auto item = [&Run, size](std::int32_t I) {
    return reinterpret_cast<TVuvLongIndexInfo*>(Run.Items.data() + static_cast<std::size_t>(I) * size);
  };
  const auto failed = [&List] {
    List.Clear();
    return -1;
  };
  if (Run.Items.size() < size * static_cast<std::size_t>(kMostItems + 1))
    Run.Items.resize(size * static_cast<std::size_t>(kMostItems + 1));
  // The first item not below Lower: from the kept run when Lower lies after its first item and
  // not after its last (no item of the index lies between two neighbours of the run).
  std::int32_t at = 0;
  if (Run.Rel == &Detail && Run.Index == Index && Run.ItemSize == itemSize && Run.Count >= 2 && Run.Stamp.Lock != 0 &&
      Detail.IndexRunStamp(Index) == Run.Stamp) {
    // Masters moving in the index's order mostly start where the last walk stopped: the item
    // there not below the bound and the one before it below tell it at once.
    // When the last walk stopped above a key and Lower holds that key's bytes, the item before
    // the stop lies below Lower without comparing their keys.
    const std::int32_t stop = Run.Stop;
    if (stop >= 1 && stop < Run.Count && !less(item(stop), Lower) &&
        ((Run.StopAboveKey && sameKey(item(stop), Lower)) || less(item(stop - 1), Lower))) {
      at = stop;
    } else if (less(item(0), Lower) && !less(item(Run.Count - 1), Lower)) {
      std::int32_t below = 0, notBelow = Run.Count - 1;
      while (notBelow - below > 1) {
        const std::int32_t mid = below + (notBelow - below) / 2;
        if (less(item(mid), Lower)) below = mid;
        else notBelow = mid;
      }
      at = notBelow;
    }
  }
  // A seek answered from the run reads the most items ahead (the next seek will likely be
  // answered from them too); one the tree answers starts short.
  std::int32_t ask = at > 0 ? kMostItems : kFirstItems;
  Run.Stop = 0;
  Run.StopAboveKey = false;
  // Whether this walk stepped on an item within the range: the item before where it stops is
  // then the last one it stepped on (a run read ahead starts with the last item of the one
  // before).
  bool stepped = false;
  if (at == 0) {
    Run.Count = 0;
    TVuvLongIndexInfo* key = item(1);
    std::memcpy(key, Lower, size);
    std::int16_t r;
    {
      TVuvStepRead read(Detail);
      if (read.Result() < 0) return failed();
      r = f->Suche_Index(key);
    }
    // No item at or above the bound (or an empty tree): no record.
    if (r == 1 || r == -1) return 1;
    if (r != 0) return failed();
    std::memcpy(item(0), Lower, size);
    Run.Rel = &Detail;
    Run.Index = Index;
    Run.ItemSize = itemSize;
    Run.Count = 2;
    Run.Stamp = Detail.IndexRunStamp(Index);
    at = 1;
    // The item found is not below Lower: only Upper can end the range.
  }
  for (;;) {
    for (; at < Run.Count; ++at) {
      const TVuvLongIndexInfo* i = item(at);
      if (less(Upper, i)) {
        // Every order ties equal keys by their record numbers: an item above a bound of the
        // highest reference has a key above the bound's.
        Run.Stop = at;
        Run.StopAboveKey = stepped && Upper->DateiVerweis == std::numeric_limits<std::int32_t>::max();
        return 1;
      }
      stepped = true;
      const std::int32_t rec = i->DateiVerweis;
      if (rec > 0 && List.Find(rec) < 0) List.Append(rec);
    }
    // The run is used up: the items after its last one.
    std::memmove(item(0), item(Run.Count - 1), size);
    TVuvRelation::TIndexRunStamp stamp;
    const std::int32_t n = Detail.FindNextIndexRun(Index, item(0), Run.Items.data() + size, itemSize, ask, stamp);
    if (n < 0) {
      Run.Count = 0;
      return failed();
    }
    if (n > 0) {
      Run.Count = n + 1;
      Run.Stamp = stamp;
      ask = std::min(2 * ask, kMostItems);
    } else {
      // No run given (at the end of the index, or none can be kept now): one step.
      std::memcpy(item(1), item(0), size);
      const std::int16_t r = Detail.FindNextIndexInfo(Index, item(1));
      if (r > 0 || r == -1) {
        Run.Count = 0;
        return 1;
      }
      if (r < 0) {
        Run.Count = 0;
        return failed();
      }
      Run.Count = 2;
      Run.Stamp = {};
    }
    at = 1;
  }
}

// The list of a link on a kept plan that joins the master alone to the detail through an index
// of the detail, every linked value moving as its stored bytes, when the detail's list comes in
// the order of that index: the plan would fix the master's record, compute the index's range
// from it and walk the detail's accessor through that range, each record once. The same range
// is computed here from the master's record and walked on Own, the cursor's own accessor of the
// detail (at BoT in record order, no edit, filter or full-text result), without setting up the
// plan and the catalog's accessors. Called under the read locks of both tables, with the plan
// found to fit. True with List filled (Own left on the index, for the caller to hand it the
// list); false when it does not serve (List empty, Own at BoT in record order), and the plan
// is run instead.
bool seekLinked(TVuvLinkMemo& Memo, TVuvAccessor& Own, TVuvRelation* MasterRel, TVuvRltnIdx DetailIdx,
                TVuvRltnIdx MasterIdx, std::int32_t ParentRecNo, const std::shared_ptr<const TVuvSortDef>& Sort,
                TVuvBookmarkList& List) {
  const TVuvSortDef* SortDef = Sort.get();
  TVuvQueryExecutionPlan* plan = Memo.Plan.get();
  if (plan == nullptr || plan->LeafCount() != 2 || plan->RelationTree() == nullptr) return false;
  TVuvLinkMemo::SeekNodes& seek = Memo.Seek;
  if (seek.Plan != plan || seek.Detail != DetailIdx || seek.Master != MasterIdx) {
    seek.Node = plan->RelationTree()->FindRelation(DetailIdx);
    seek.MasterLeaf = plan->GetAccessor(MasterIdx);
    seek.Plan = plan;
    seek.Detail = DetailIdx;
    seek.Master = MasterIdx;
  }
  TVuvQueryRelationNode* node = seek.Node;
  TVuvAccessor* masterLeaf = seek.MasterLeaf;
  if (node == nullptr || masterLeaf == nullptr || node->LinkRltnIdx() != MasterIdx || node->IndexNo() < 0 ||
      !node->LinkRangeFromRows())
    return false;
  if (Own.EditState() != esBrowse || Own.IsFiltered() || Own.FullTextResult() != nullptr ||
      Own.AccessType() != tatRecordNo || Own.Relation() != node->Accessor()->Relation())
    return false;
  // The plan's leaf of the master reads its record from the table, or from its own edited
  // copy when it edits that record: the latter is left to the plan.
  if (masterLeaf->WorkRecordNo() == ParentRecNo) return false;
  // The list comes in the index's order only when the sort orders as the index does: another
  // sort is left to the plan before the accessor is touched.
  const TVuvIndexNo index = node->IndexNo();
  TVuvRelation* detail = Own.Relation();
  if (SortDef != nullptr) {
    if (!detail->CheckIndexOpen(index, true)) return false;
    const TVuvSortDef* indexDef = detail->GetIndexFile(index)->IndexDef();
    // A detail following its master meets the same sort and index at every move.
    const std::uint64_t serial = detail->IndexFileOwner()->DefinitionSerial();
    if (seek.OrderedSort.get() != SortDef || seek.OrderedIndex != indexDef || seek.OrderedSerial != serial) {
      if (!ordersAs(indexDef, *SortDef)) return false;
      seek.OrderedSort = Sort;
      seek.OrderedIndex = indexDef;
      seek.OrderedSerial = serial;
    }
  }
  // No master record: no detail record either.
  if (!MasterRel->RecordExists(ParentRecNo)) return true;
  Memo.MasterRow.resize(static_cast<std::size_t>(MasterRel->RecordSize()));
  if (MasterRel->ReadRecord(ParentRecNo, Memo.MasterRow.data()) != 0) return false;
  // A null linked value equals no key.
  if (!node->LinkRangeOfRow(Memo.MasterRow.data())) return true;
  bool served = false;
  try {
    // The index's items read straight under the read lock, without moving Own.
    const std::size_t boundSize = std::min(node->FFirstIndexInfo.size(), node->FLastIndexInfo.size());
    const int walked = walkLinkRange(Memo.LinkRun, *detail, index,
                                     reinterpret_cast<const TVuvLongIndexInfo*>(node->FFirstIndexInfo.data()),
                                     reinterpret_cast<const TVuvLongIndexInfo*>(node->FLastIndexInfo.data()),
                                     boundSize, List);
    if (walked > 0) return true;
    if (walked < 0) return false;
  } catch (const EVuvEngine&) {
    Memo.LinkRun.Count = 0;
    List.Clear();
    return false;
  }
  try {
    Own.SetAccess(static_cast<TVuvSortNo>(index), false);
    if (SortDef == nullptr || walksInOrder(Own, *SortDef)) {
      Own.SetRange(index, reinterpret_cast<const TVuvLongIndexInfo*>(node->FFirstIndexInfo.data()),
                   reinterpret_cast<const TVuvLongIndexInfo*>(node->FLastIndexInfo.data()));
      std::int16_t r;
      for (r = Own.First(); r == 0; r = Own.Next()) {
        const std::int32_t rec = Own.RecordNo();
        if (rec > 0 && List.Find(rec) < 0) List.Append(rec);
      }
      // A read that failed is left to the plan, which answers it as the link's failure.
      served = r == kEnd;
    }
  } catch (const EVuvEngine&) {
    served = false;
  }
  // Served, the accessor takes the list next (which sets its access and position anew).
  if (served) return true;
  Own.SetAccess(kNativeSortNo, false);
  Own.ToBoT();
  List.Clear();
  return false;
}

}  // namespace

std::int16_t TVuvCursor::EvaluateLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& SortBy,
                                      const String& StaticLink) {
  bool kept = true;
  std::int16_t r;
  try {
    r = evaluateLink(ParentHdl, ParentRecNo, SortBy, StaticLink, kept);
    // The kept plan no longer fitted under the read locks: the evaluation is made anew.
    if (!kept) r = evaluateLink(ParentHdl, ParentRecNo, SortBy, StaticLink, kept);
  } catch (...) {
    // An evaluation cut short keeps nothing of what it made.
    if (FLinkMemo) FLinkMemo->forget();
    throw;
  }
  if (TVuvLinkMemo* memo = FLinkMemo.get(); memo != nullptr && memo->Fresh) {
    // An answer made now is kept when the evaluation left the model and the relations as it
    // found them.
    memo->Fresh = false;
    memo->Valid = r >= 0 && memo->sameState(catalog()->AdlModel(), catalog());
    if (memo->Valid) memo->ModelStamp = catalog()->AdlModel()->ChangeStamp();
    else memo->forget();
  } else if (memo != nullptr && r < 0) {
    memo->forget();
  }
  return r;
}

std::int16_t TVuvCursor::evaluateLink(std::int16_t ParentHdl, std::int32_t ParentRecNo, const String& SortBy,
                                      const String& StaticLink, bool& Kept) {
  const bool mayKeep = Kept;
  Kept = true;
  TVuvCatalog* cat = catalog();
  TVuvRelation* detail = Relation();
  TVuvCursor* master = TableCursors(ParentHdl);
  if (!master) return services()->SetLastError(engine::errInvalidParameterValue, {String(u"ParentHdl")});
  if (master->Session() != FSession) {
    const String names = detail->StdName() + u"<->" + master->Relation()->StdName();
    return services()->SetLastErrorPos(engine::errLinkAcrossDatabases, names, 0, names, true);
  }

  TVuvAdlModel* model = cat->AdlModel();
  // A link text between two relations (no relation column, no table linked to itself) has its
  // model answer and plan kept in the memo.
  // The memo is only ever made for such a text: the text it was made for is not searched for a
  // relation column again.
  TVuvLinkMemo* memo = nullptr;
  bool sameText = false;
  if (!StaticLink.empty() && master->RltnIdx() != FRltnIdx) {
    sameText = FLinkMemo && sameChars(FLinkMemo->StaticLink, StaticLink);
    if (sameText || StaticLink.find(u"[]") == String::npos) {
      if (!FLinkMemo) FLinkMemo = std::make_shared<TVuvLinkMemo>();
      memo = FLinkMemo.get();
    }
  }
  const bool caseSensitive = services()->FCaseSensitive;
  const bool known = memo != nullptr && mayKeep && sameText && memo->answers(cat, master->RltnIdx(), caseSensitive) &&
                     memo->stillStands(model, cat);
  if (memo != nullptr && !known) {
    memo->forget();
    memo->Catalog = cat;
    memo->StaticLink = StaticLink;
    memo->MasterRltnIdx = master->RltnIdx();
    memo->CaseSensitive = caseSensitive;
    memo->takeState(model, cat);
    memo->Fresh = true;
  }

  // The kept answer was made from a text that split.
  String leftTable, rightTable, leftSpec, rightSpec;
  if (!StaticLink.empty() && !known) {
    const std::int16_t r = cat->SplitLink(StaticLink, leftTable, rightTable, leftSpec, rightSpec);
    if (r < 0) return r;
  } else if (StaticLink.empty()) {
    leftTable = detail->Name();
    rightTable = master->Relation()->Name();
  }

  LinkScope scope(cat);
  if (known) scope.LeaveModel();
  TVuvRltnIdx masterIdx = master->RltnIdx();
  if (masterIdx == FRltnIdx) {
    // A table linked to itself: the master side reads through an alias of its own.
    const TVuvRltnIdx alias = cat->OpenVirtualRelation(cat->CalcTemporaryTableName(u"Alias"), detail);
    if (alias <= 0) return static_cast<std::int16_t>(alias < 0 ? alias : -engine::errTooManyTables);
    scope.FAlias = alias;
    masterIdx = alias;
    rightTable = cat->GetRelation(alias)->Name();
  }
  TVuvRelation* masterRel = cat->GetRelation(masterIdx);

  std::int16_t r = 0;
  if (!StaticLink.empty() && !known) {
    if (StaticLink.find(u"[]") == String::npos) {
      r = model->AppendStaticLink(composedLink(StaticLink, leftTable, rightTable, leftSpec, rightSpec));
    } else {
      String rawLeft, rawRight;
      rawSpecs(StaticLink, rawLeft, rawRight);
      if (rawLeft.empty() && !rawRight.empty()) r = AddRelationColumnLinks(masterRel, rawRight);
      else if (rawRight.empty() && !rawLeft.empty()) r = AddRelationColumnLinks(detail, rawLeft);
    }
    if (r < 0) return r;
  }

  TVuvRltnIdx parent;
  if (known) {
    parent = memo->Parent;
  } else {
    scope.SetPrimary(masterIdx);
    parent = model->GetParentRltnIdx(FRltnIdx);
    if (memo != nullptr) memo->Parent = parent;
  }
  std::shared_ptr<const TVuvSortDef> sortDef;
  if (!SortBy.empty()) {
    // A detail following its master is sorted by the same text at every move: the definition
    // read last time serves while the detail's definitions stand as they stood.
    TVuvLinkMemo::Sort* last = memo != nullptr ? &memo->LastSort : nullptr;
    if (last != nullptr && last->Def && last->Rel == detail && last->Serial == detail->DefinitionSerial() &&
        last->CaseSensitive == caseSensitive && sameChars(last->Text, SortBy)) {
      sortDef = last->Def;
    } else {
      r = KnownSortDefinition(*detail, SortBy, sortDef);
      if (r < 0) return r;
      // A calculated definition is made anew each time, as the sort definitions' memo does.
      if (last != nullptr && sortDef && !sortDef->IsCalculated) {
        last->Text = SortBy;
        last->Rel = detail;
        last->Serial = detail->DefinitionSerial();
        last->CaseSensitive = caseSensitive;
        last->Def = sortDef;
      }
    }
  }

  if (parent == 0) {
    // No link between the two: the whole table, in the SortBy index when one serves it.
    FAccessor->SetAccess(kNativeSortNo, false);
    if (sortDef) {
      bool reverse = false;
      const TVuvSortNo no =
          detail->FindIndex(sortDef.get(), services()->AutoCreateIndexesOption() | (1u << tifoNoReverse), reverse);
      if (no >= 0 && no < kNativeSortNo) FAccessor->SetAccess(no, false);
    }
    if (FAccessor->First() != 0) FAccessor->ToBoT();
    return 0;
  }

  FPrimaryTableHdl = parent == masterIdx ? ParentHdl : 0;
  std::unique_ptr<TVuvBookmarkList> list = std::move(FSpareLinkMarks);
  if (list) list->Clear();
  else list = std::make_unique<TVuvBookmarkList>(kMarksCapacity);
  r = scope.Lock(detail, masterRel);
  if (r < 0) return r;
  if (known && ParentRecNo > 0 && !memo->planFits(cat)) {
    // Under the locks the kept plan no longer fits (or none was made yet): nothing was changed,
    // the caller evaluates anew.
    scope.Unlock();
    memo->forget();
    Kept = false;
    return 0;
  }
  if (known && ParentRecNo > 0 && parent == masterIdx &&
      seekLinked(*memo, *FAccessor, masterRel, FRltnIdx, masterIdx, ParentRecNo, sortDef, *list)) {
    // Served by a seek on the kept plan's index: nothing of the catalog's accessors moved.
  } else if (ParentRecNo > 0) {
    // A kept plan (found above to fit the catalog's accessors) runs on its leaves' accessors
    // alone: its joins carry no condition beside their links, and each link reads a leaf.
    // Only those accessors' positions are kept and put back.
    if (known) scope.PushPositions(memo->LeafAccessors);
    else scope.PushPositions();
    std::unique_ptr<TVuvQueryExecutionPlan> ownPlan;
    std::unique_ptr<TVuvQueryExecutionPlan>& plan = memo != nullptr ? memo->Plan : ownPlan;
    const bool made = !plan;
    r = collectLinked(master, masterIdx, ParentRecNo, sortDef.get(), *list, plan);
    if (r < 0) return r;
    if (memo != nullptr && made) memo->takeLeaves(cat);
  }
  scope.Unlock();
  // The list the accessor held meanwhile (emptied by the rebuild's reset) is kept for the
  // next evaluation's list when none is kept, unless its storage is large.
  std::unique_ptr<TVuvBookmarkList> before = FAccessor->ExchangeBookmarks(std::move(list));
  if (before && !FSpareLinkMarks && before->Capacity() <= kMarksCapacity) {
    before->Clear();
    FSpareLinkMarks = std::move(before);
  }
  // Standing on no record (at BoT after the rebuild's reset), the accessor is put on the
  // list's first record by taking the list already.
  const bool placed = FAccessor->RecordNo() <= 0;
  FAccessor->SetAccess(kBookmarkSortNo, false);
  FActiveFilterKind = tfkStatic;
  if (!placed && FAccessor->First() != 0) FAccessor->ToBoT();
  return 0;
}

std::int16_t TVuvCursor::collectLinked(TVuvCursor* Master, TVuvRltnIdx MasterRltnIdx, std::int32_t ParentRecNo,
                                       const TVuvSortDef* SortDef, TVuvBookmarkList& List,
                                       std::unique_ptr<TVuvQueryExecutionPlan>& Plan) {
  TVuvCatalog* cat = catalog();
  TVuvRelation* detail = Relation();
  TVuvAdlModel* model = cat->AdlModel();
  TVuvAccessorSet* context = cat->AccessorSet();
  TVuvSorter ownSorter(services()->FStack.get());
  TVuvSorter& sorter = services()->FSorter ? *services()->FSorter : ownSorter;
  struct SortGuard {
    TVuvSorter& S;
    bool On = false;
    ~SortGuard() {
      if (On) S.ExitSort();
    }
  } sorting{sorter};
  FewSortKeys few;
  try {
    if (!Plan) {
      TVuvRltnIdxSet used{};
      IncludeRltnIdx(used, FRltnIdx);
      auto made = std::make_unique<TVuvQueryExecutionPlan>(cat);
      made->InitFromAdlModel(model, context, used);
      Plan = std::move(made);
    } else {
      // The plan as InitFromAdlModel leaves it: the context's accessors take its order, and the
      // leaves its joins define at each reset stand undefined (their key buffers are sized
      // again for the index the reset finds).
      context->SetOrder(Plan->RltnIdxVector());
      for (std::int32_t i = 0; i < Plan->LeafCount(); ++i) {
        TVuvQueryRelationNode* leaf = Plan->RelationTree()->FindRelation(Plan->GetRltnIdx(i));
        if (leaf == nullptr || leaf->FLinkRltnIdx == 0) continue;
        leaf->FIndexNo = -3;
        leaf->FFirstIndexInfo.clear();
        leaf->FLastIndexInfo.clear();
      }
    }
    TVuvQueryExecutionPlan& plan = *Plan;
    TVuvAccessor* masterAccessor = plan.GetAccessor(MasterRltnIdx);
    TVuvAccessor* detailAccessor = plan.GetAccessor(FRltnIdx);
    if (!masterAccessor || !detailAccessor) return 0;
    masterAccessor->TakeOver(Master->Accessor(), tomIgnore);
    plan.SetFixedRecord(MasterRltnIdx, ParentRecNo);
    plan.Reset();
    // Several paths (a pair table) may lead to one detail record.
    const bool distinct = context->AccessorCount() > 2;
    // With the master fixed to one record, a plan of the two relations walks the detail once:
    // walked forward on an index of the sort's order (key, then record number), its records
    // come in the sorted order already and need neither their keys nor the sorter. The walk
    // is checked at every record; one that leaves that index has the records collected again
    // through the sorter.
    bool walkSorted = SortDef != nullptr && plan.LeafCount() == 2;
    TVuvIndexNo walked = TVuvAccessor::kNoIndex;
    for (bool again = true; again;) {
      again = false;
      while (plan.FindNext()) {
        const std::int32_t rec = detailAccessor->RecordNo();
        if (rec <= 0) continue;
        if (walkSorted) {
          const bool first = walked == TVuvAccessor::kNoIndex;
          if (first && walksInOrder(*detailAccessor, *SortDef)) walked = detailAccessor->CurrentIndexNo();
          if (walked != TVuvAccessor::kNoIndex && detailAccessor->AccessType() == tatIndex &&
              detailAccessor->CurrentIndexNo() == walked && !detailAccessor->Reverse()) {
            if (List.Find(rec) < 0) List.Append(rec);
            continue;
          }
          walkSorted = false;
          if (!first) {
            List.Clear();
            plan.Reset();
            again = true;
            break;
          }
        }
        if (!SortDef) {
          if (!distinct || List.Find(rec) < 0) List.Append(rec);
          continue;
        }
        if (!FLinkSortKey) FLinkSortKey = storage::newIndexInfo(4 + kMaxKeySize);
        TVuvLongIndexInfo* key = FLinkSortKey.get();
        const std::int32_t length = detail->CalcIndexInfo(detailAccessor->RecordPtrExc(), SortDef, rec, key);
        if (length < 0) return static_cast<std::int16_t>(length);
        const std::int32_t size = SortDef->IsVarSize ? length + 4 : SortDef->Size();
        if (!sorting.On && few.add(key, static_cast<std::size_t>(size))) continue;
        if (!sorting.On) {
          // More records than the few kept here: the sorter takes them all, the kept ones first.
          sorter.InitSort();
          sorting.On = true;
          for (std::size_t i = 0; i < few.count(); ++i)
            sorter.ToSort(few.key(i), static_cast<std::uint16_t>(few.size(i)));
          few.clear();
        }
        sorter.ToSort(key, static_cast<std::uint16_t>(size));
        if (sorter.Error()) return services()->SetLastError(engine::errNotEnoughMemory);
      }
    }
    if (plan.LastFindResult() == tqfError) {
      // A read that failed is the link's failure, not the end of the detail records.
      const std::int16_t code = plan.LastErrorCode() < 0 ? static_cast<std::int16_t>(-plan.LastErrorCode())
                                                          : static_cast<std::int16_t>(engine::errReadFile);
      if (services()->LastErrorCode() != code) services()->SetLastError(code, {detail->StdName()});
      return static_cast<std::int16_t>(-code);
    }
    if (sorting.On || few.count() > 0) {
      TVuvLongIndexInfo* key = FLinkSortKey.get();
      // IndexLess's order under the sort, its columns and collations looked up once for all the
      // comparisons of this sort (a calculated key has none and is compared by IndexLess).
      const std::unique_ptr<TVuvKeyOrder> order = detail->BindKeyOrder(SortDef);
      const TVuvKeyOrder* bound = order.get();
      const auto less = [detail, SortDef, bound](const void* X, const void* Y) {
        bool unique = false;
        return bound != nullptr ? bound->Less(*bound, X, Y, unique) : detail->IndexLess(X, Y, SortDef, 0, unique);
      };
      if (!sorting.On) {
        for (const std::size_t i : few.sorted(less)) {
          const std::int32_t rec = few.key(i)->DateiVerweis;
          if (rec > 0 && List.Find(rec) < 0) List.Append(rec);
        }
      } else {
        sorter.SortStart([&less](const void* X, const void* Y, void*, std::uint16_t, bool&) { return less(X, Y); }, 0);
        while (!sorter.SortEmpty()) {
          if (sorter.FromSort(key) < 0) break;
          const std::int32_t rec = key->DateiVerweis;
          if (rec > 0 && List.Find(rec) < 0) List.Append(rec);
        }
      }
    }
  } catch (const EVuvEngine& e) {
    return recordError(e);
  } catch (const Exception& e) {
    return services()->SetLastError(engine::errException, {e.Message()});
  }
  return 0;
}

// ---- Appends from a master and from record-id texts -----------------------------------------------------

std::int16_t TVuvCursor::AppendLinked(std::int16_t PrimaryHdl) {
  TVuvCursor* primary = TableCursors(PrimaryHdl);
  if (!primary || primary->Session() != FSession) return flat::errWrongContext;
  if (FAccessor->Append() != 0) return flat::errCannotWriteRecord;
  TVuvRelation* rel = Relation();
  TVuvAdlModel* model = catalog()->AdlModel();
  try {
    LinkScope scope(catalog());
    if (!FStaticLink.empty()) model->AppendStaticLink(FStaticLink);
    scope.SetPrimary(primary->RltnIdx());
    const TVuvIndexNo own = model->GetOwnLinkIndexNo(FRltnIdx);
    if (own >= 0 && rel->CheckIndexOpen(own, true) && model->GetParentRltnIdx(FRltnIdx) == primary->RltnIdx()) {
      std::unique_ptr<TVuvSortDef> ownDef = model->GetOwnLinkIndexVector(FRltnIdx);
      std::unique_ptr<TVuvSortDef> parentDef = model->GetParentLinkIndexVector(FRltnIdx);
      TVuvRelation* parentRel = primary->Relation();
      TVuvAccessor* from = primary->Accessor();
      const std::int16_t levels = ownDef && parentDef ? std::min(ownDef->LevelCount, parentDef->LevelCount) : 0;
      for (std::int16_t k = 0; k < levels; ++k) {
        const std::int16_t to = ownDef->Items[k].ColumnNo;
        const std::int16_t source = parentDef->Items[k].ColumnNo;
        if (to < 1 || to > rel->ColumnCount() || source < 1 || source > parentRel->ColumnCount()) continue;
        HeldValue value;
        value.Type = parentRel->GetColumnDef(source)->DataType;
        std::int16_t r = from->GetValue(source, value.V, value.Type);
        if (r >= 0) {
          value.retype(rel->GetColumnDef(to)->DataType);
          r = FAccessor->SetValue(to, value.V, value.Type);
        }
        if (r < 0) raiseRecorded(r);
      }
    }
    rel->BerechneFormeln(FAccessor->RecordPtr(), (1u << clpAppending) | (1u << clpUpdating));
  } catch (const EVuvEngine& e) {
    // The half-filled record is not left behind.
    FAccessor->Cancel();
    recordError(e);
    return flat::errCannotWriteRecord;
  }
  return 0;
}

std::int16_t TVuvCursor::AppendWithIdInfo(const String& IdInfo) {
  if (FAccessor->Append() != 0) return flat::errCannotWriteRecord;
  TVuvRelation* rel = Relation();
  const TVuvIndexNo id = rel->IdIndexNo();
  std::int16_t r = 0;
  try {
    TVuvIndexFile* f = id >= 0 && rel->CheckIndexOpen(id, true) ? rel->GetIndexFile(id) : nullptr;
    if (!f) {
      r = services()->SetLastError(engine::errNoRecordIdColumn, {rel->StdName()});
    } else {
      storage::IndexInfoPtr key = storage::newIndexInfo(4 + kMaxKeySize);
      r = rel->StringToIndex(id, IdInfo, 0, u',', key.get());
      if (r >= 0) {
        rel->WriteIndexInfo(id, key.get(), FAccessor->RecordPtr());
        rel->BerechneFormeln(FAccessor->RecordPtr(), (1u << clpAppending) | (1u << clpUpdating));
      }
    }
  } catch (const EVuvEngine& e) {
    r = recordError(e);
  }
  if (r < 0) {
    FAccessor->Cancel();
    return flat::errCannotWriteRecord;
  }
  return 0;
}

std::int32_t TVuvCursor::FindLinkedRecordId(std::int16_t FieldNo, const String& IdInfo, std::int16_t& MatchKind) {
  MatchKind = 0;
  TVuvRelation* rel = Relation();
  const std::int16_t type = validField(FieldNo) ? rel->GetDataType(FieldNo) : 0;
  auto* column = type == ctLink || type == ctRelation ? dynamic_cast<TVuvAdlColumnDef*>(rel->GetColumnDef(FieldNo))
                                                      : nullptr;
  if (!column) {
    services()->SetLastError(engine::errInvalidParameterValue, {u"#" + IntToStr(FieldNo)});
    return flat::errUnknownColumn;
  }
  const TVuvRltnIdx targetIdx = type == ctLink ? column->LinkedRltnIdx : column->RelatedRltnIdx;
  TVuvRelation* target = targetIdx > 0 ? catalog()->GetRelation(targetIdx) : nullptr;
  if (!target) {
    services()->SetLastError(engine::errTableNotFound, {column->LinkedTable});
    return flat::errCannotOpenTable;
  }
  std::int32_t id;
  try {
    id = target->FindIdInfo(IdInfo, MatchKind);
  } catch (const EVuvEngine& e) {
    recordError(e);
    id = -1;
  }
  // No record behind the text (nothing found answers id 0) is an unknown id as well.
  return id <= 0 ? flat::errRecordDoesNotExist : id;
}

// ---- Search and replace -----------------------------------------------------------------------------------

std::int32_t TVuvCursor::SearchAndReplace(const String& ConditionText, const String& ReplacementText,
                                          const TVuvProgressFunc& ProgressFunc, bool) {
  TVuvRelation* rel = Relation();
  TTplDbEnvironment* environment = FSession->DbEnvironment();
  if (!environment || !FSession->Compiler() || !FSession->Interpreter())
    throw EVuvEngine(engine::errNotSupported, {String(u"procedural statements")});
  // Both texts name this table's columns only.
  struct Restricted {
    TTplDbEnvironment* E;
    TVuvRltnIdxSet Saved;
    ~Restricted() { E->FAvailableRltnIdxs = Saved; }
  } restricted{environment, environment->FAvailableRltnIdxs};
  environment->FAvailableRltnIdxs = MakeRltnIdxSet(FRltnIdx);

  std::unique_ptr<TVuvCondition> condition;
  if (!ConditionText.empty()) {
    condition = FSession->ConditionFactory(tesRezivUZ, ConditionText);
    if (!condition) throw EVuvEngine(engine::errNotSupported, {String(u"procedural conditions")});
    condition->Prepare(MakeRltnIdxSet(FRltnIdx), FRltnIdx, 0);
  }
  AnsiString block;
  TVuvRltnIdxSet used{};
  FSession->Compiler()->CompileBlock(0, ReplacementText, environment, nullptr, block, used);
  // A block of one assignment of an integer to a column is calculated from its decoded form.
  query::TplDecodedCondition decoded;
  decoded.DecodeAssignment(block);

  TVuvAccessor* a = defaultAccessor();
  if (!a) throw EVuvEngine(engine::errTableNotFound, {rel->StdName()});
  const std::int16_t locked = rel->WaitWrite();
  if (locked < 0) throw EVuvEngine(kNonCriticalError);

  std::int32_t counter = 0;
  bool failed = false;
  std::int16_t failure = 0;
  std::unique_ptr<EVuvEngine> raised;
  try {
    // The matching records are fixed before the first change: a block that changes what the
    // condition or the walk's order reads would otherwise meet its records again.
    TVuvBookmarkList matches(kMarksCapacity);
    if (condition) a->SetBestAccess(condition.get());
    // The condition reads the record through its context's accessor of this table. When that
    // is the accessor walked here (the session's, as a rule), the record it reads is the one
    // the walk stands on: the condition is asked as it stands. Lending it the walk's record
    // would switch that accessor's buffer to the buffer it holds, and back.
    auto* procedural = dynamic_cast<TVuvTplCondition*>(condition.get());
    TVuvAccessorSet* contextSet =
        procedural != nullptr && procedural->Context() != nullptr ? procedural->Context()->AccessorSet() : nullptr;
    const bool asItStands = contextSet != nullptr && contextSet->GetAccessor(FRltnIdx) == a;
    // Asked as it stands, the condition's decoded form judges each record where the table's
    // heap file holds it: the walked accessor is lent the stored bytes for that judging (which
    // only reads them and touches no file), and most records are never copied. Between two
    // records only the judging and the step (which reads no record in record order) run, so
    // the page held for one stays where it is. The accessor reads the records it must serve
    // itself: one already read, the one it edits, those off the held page, those the decoded
    // form leaves to the interpreter, and the walk's first (a read marks a record moved into
    // its number as seen, as every copying walk does at its first record). A forward walk in
    // record order (no range, no filter, no key in record order) judges the records after one
    // judged in place up to the page's last without a step each, and stands on the last of
    // them so that it goes on after it; it stops before one the decoded form leaves, and
    // before the record the accessor edits.
    TVuvHeapDataFile* file = nullptr;
    if (asItStands && a->AccessType() != tatIndex)
      if (auto* table = dynamic_cast<TVuvBaseTable*>(rel)) file = dynamic_cast<TVuvHeapDataFile*>(table->DataFile());
    const std::int32_t size = file != nullptr ? file->RecordSize() : 0;
    const TVuvSortDef* nativeKey = rel->GetNativeSortDef();
    const bool runs = file != nullptr && a->AccessType() == tatRecordNo && !a->Reverse() && !a->HasRange() &&
                      !a->IsFiltered() && (nativeKey == nullptr || nativeKey->LevelCount < 1);
    const std::uint8_t* page = nullptr;  // record pageFirst of the held page, to pageLast
    std::int32_t pageFirst = 0, pageLast = -1;
    bool readOne = false;
    // A condition of one integer column of this table compared with a literal is bound once
    // for the walk (the table and its definition stay under its write lock) and judges the
    // stored bytes itself, as its bound form would.
    TTplInterpreter* interpreter = FSession->Interpreter();
    query::TplColumnWithLiteral comparison;
    query::TplDecodedCondition* decodedCondition = file != nullptr ? procedural->DecodedForm() : nullptr;
    const bool compares = decodedCondition != nullptr &&
                          decodedCondition->BoundColumnWithLiteral(contextSet, comparison) &&
                          comparison.Relation == FRltnIdx;
    // The decoded form's answer on Bytes, lent to the accessor for its length.
    auto decidedInPlace = [&](const std::uint8_t* Bytes, bool& Holds) {
      if (compares && interpreter->DecodesConditions()) {
        Holds = comparison.Holds(Bytes);
        interpreter->CountDecodedEvaluation();
        return true;
      }
      struct Lent {
        TVuvAccessor* A;
        std::uint8_t* Own;
        ~Lent() { A->UnswitchRecBuffer(Own); }
      } lent{a, a->SwitchRecBuffer(const_cast<std::uint8_t*>(Bytes))};
      return procedural->DecidesNow(Holds);
    };
    std::int16_t r;
    for (r = a->First(); r == 0; r = a->Next()) {
      bool match = true;
      if (condition) {
        const std::int32_t n = a->RecordNo();
        const bool reads = !a->RecBufUpdated() && n != a->WorkRecordNo();
        bool decided = false;
        if (file != nullptr && reads && readOne) {
          if (page == nullptr || n < pageFirst || n > pageLast) page = file->RecordsInPlace(n, pageFirst, pageLast);
          if (page != nullptr) decided = decidedInPlace(page + static_cast<std::ptrdiff_t>(n - pageFirst) * size, match);
        }
        if (!decided) {
          page = nullptr;
          readOne = readOne || reads;
          const std::uint8_t* record = a->RecordPtrExc();
          match = asItStands ? procedural->HoldsNow() : condition->Evaluate(FRltnIdx, record);
        } else if (runs) {
          if (match) matches.Append(n);
          const std::int32_t work = a->WorkRecordNo();
          const std::int32_t last = work > n && work <= pageLast ? work - 1 : pageLast;
          std::int32_t m = n + 1;
          for (bool holds = false; m <= last; ++m) {
            if (!decidedInPlace(page + static_cast<std::ptrdiff_t>(m - pageFirst) * size, holds)) break;
            if (holds) matches.Append(m);
          }
          if (m - 1 > n && a->GotoRecord(m - 1) != 0) throw EVuvEngine(engine::errRecordNotFound);
          continue;
        }
      }
      if (match) matches.Append(a->RecordNo());
    }
    a->SetAccess(kNativeSortNo, false);
    if (r != kEnd) {
      failed = true;
      failure = r;
    }
    // An assignment to an integer column of this table of an integer column of it with a
    // literal, stored as the decoded block stores it (the 32 bits of a 64-bit result into an
    // integer column), is bound once: each change calculates it from the edited record and
    // writes it there. A null, an overflow or a value beyond 32 bits runs the block.
    struct {
      query::TplColumnWithLiteral Calc;
      std::int32_t ValueOffset = 0, Position = 0, Size = 0;
      std::int16_t Level = 0;
      bool NullByte = false;
      bool Ready = false;
    } store;
    // Bound again after each progress call, whose handler may have changed anything.
    auto bindStore = [&] {
      store.Ready = false;
      TVuvAccessorSet* set = FSession->Context() != nullptr ? FSession->Context()->AccessorSet() : nullptr;
      if (set == nullptr || !decoded.IsAssignment() || decoded.AssignedRelation() != FRltnIdx ||
          set->GetAccessor(FRltnIdx) != a || decoded.AssignedColumn() > rel->ColumnCount() ||
          !decoded.BoundColumnWithLiteral(set, store.Calc) || store.Calc.Relation != FRltnIdx ||
          store.Calc.ResultType == nullptr || store.Calc.ResultType->ColumnType() != ctBigInt)
        return;
      const TVuvColumnDef* c = rel->GetColumnDef(static_cast<std::int16_t>(decoded.AssignedColumn()));
      if (c == nullptr || c->ColumnType() != ctInteger) return;
      store.Level = rel->Level();
      store.NullByte = c->HasNullByte();
      store.Position = c->Position;
      store.Size = c->Size;
      store.ValueOffset = storage::fieldValueOffset(c->Position, store.Level, store.NullByte);
      store.Ready = true;
    };
    bindStore();
    for (std::int32_t i = 0; !failed && i < matches.Size() && !FSession->CtrlU; ++i) {
      const std::int32_t rec = matches.GetItem(i);
      if (rec <= 0) continue;
      r = static_cast<std::int16_t>(a->GotoRecord(rec));
      if (r == 0) r = a->Edit();
      if (r != 0) {
        failed = true;
        failure = r;
        break;
      }
      std::int64_t value = 0;
      if (store.Ready && FSession->Interpreter()->DecodesConditions() && store.Calc.Calculate(a->RecordPtr(), value) &&
          value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
        std::uint8_t* record = a->RecordPtr();
        const auto v32 = static_cast<std::int32_t>(value);
        std::memcpy(record + store.ValueOffset, &v32, 4);
        storage::writeFieldFlag(record, store.Position, store.Size, store.Level, store.NullByte, false);
        FSession->Interpreter()->CountDecodedEvaluation();
      } else {
        try {
          FSession->Interpreter()->EvaluateStatements(0, block, FSession->Context(), decoded);
        } catch (...) {
          a->Cancel();
          throw;
        }
      }
      r = a->Post();
      if (r < 0) {
        a->Cancel();
        failed = true;
        failure = r;
        break;
      }
      ++counter;
      if (counter % 1000 == 0 && ProgressFunc) {
        if (ProgressFunc(counter % 10000, 10000) != 0) FSession->CtrlU = true;
        bindStore();
      }
    }
  } catch (const EVuvEngine& e) {
    raised = std::make_unique<EVuvEngine>(e);
  }
  // Whatever happened: the files are written, the cursor reads again, the lock goes.
  a->SetAccess(kNativeSortNo, false);
  rel->Flush(0);
  FDirtyFlag = true;
  rel->EndWrite();
  FSession->CtrlU = false;
  if (ProgressFunc) ProgressFunc(10000, 10000);
  if (raised) throw EVuvEngine(*raised);
  if (failed) raiseRecorded(failure);
  return counter;
}

// ---- Export -------------------------------------------------------------------------------------------------

std::int32_t TVuvCursor::ExportInto(TVuvAccessor* Destination, const String&, const TColumnList& SourceColumns,
                                    std::int32_t Mode, bool, const TVuvProgressFunc& ProgressFunc) {
  if (Mode != 1) throw EVuvEngine(engine::errNotSupported, {u"export mode " + IntToStr(Mode)});
  if (!Destination) return services()->SetLastError(engine::errInvalidParameterValue, {String(u"Destination")});
  FSession->CtrlU = false;
  if (ProgressFunc && ProgressFunc(0, GetRecordCount()) != 0) FSession->CtrlU = true;
  TVuvRelation* target = Destination->Relation();
  TVuvRelation* source = Relation();
  std::int16_t r = target->WaitWrite();
  if (r < 0) return r;
  r = source->WaitRead();
  if (r < 0) {
    target->EndWrite();
    return r;
  }
  // The columns to fill: destination column, source column, and a value of the source's type
  // that a column of the same type in both reuses from record to record (its buffer stays).
  // A column whose value lies whole in the record (a number or an ANSI text) and that both
  // tables store alike (type, size, level, null byte) goes over as stored: reading it into a
  // value and writing that back would give the same bytes. Without a null byte the column must
  // not be nullable, so that its value is never null.
  struct ColumnCopy {
    std::int16_t To, From;
    const TVuvDataType* SourceType;
    const TVuvDataType* TargetType;
    std::unique_ptr<HeldValue> Kept;
    bool Stored = false;
    bool NullByte = false;
    std::int16_t Type = 0;
    std::int32_t FromPos = 0, ToPos = 0, Size = 0;
  };
  const std::int16_t level = target->Level();
  auto storedAlike = [&](const TVuvColumnDef* S, const TVuvColumnDef* T) {
    if (source->Level() != level || S->DataType != T->DataType || S->ColumnType() != T->ColumnType() ||
        S->Size != T->Size || S->HasNullByte() != T->HasNullByte())
      return false;
    if (!S->HasNullByte() && (S->Nullable() || T->Nullable())) return false;
    switch (S->ColumnType()) {
      case ctSmallInt:
      case ctFloat:
      case ctByte:
      case ctBoolean:
      case ctInteger:
      case ctBigInt:
      case ctString: return true;
      default: return false;
    }
  };
  std::vector<ColumnCopy> pairs;
  const std::int16_t count =
      static_cast<std::int16_t>(std::min<std::size_t>(SourceColumns.size(), static_cast<std::size_t>(target->ColumnCount())));
  for (std::int16_t i = 1; i <= count; ++i) {
    const std::int16_t from = SourceColumns[static_cast<std::size_t>(i - 1)];
    if (from <= 0 || from > source->ColumnCount() || target->GetDataType(i) == ctRecordId) continue;
    const TVuvColumnDef* fromDef = source->GetColumnDef(from);
    const TVuvColumnDef* toDef = target->GetColumnDef(i);
    ColumnCopy copy{i, from, fromDef->DataType, toDef->DataType, nullptr};
    if (storedAlike(fromDef, toDef)) {
      copy.Stored = true;
      copy.NullByte = fromDef->HasNullByte();
      copy.Type = fromDef->ColumnType();
      copy.FromPos = fromDef->Position;
      copy.ToPos = toDef->Position;
      copy.Size = fromDef->Size;
    } else if (copy.SourceType == copy.TargetType) {
      copy.Kept = std::make_unique<HeldValue>();
      copy.Kept->Type = copy.SourceType;
    }
    pairs.push_back(std::move(copy));
  }
  // When every column goes over as stored, a source table (or an alias of one) read in record
  // order from a heap file, not the destination's, gives each record from where the data file
  // holds it (the page its cursor holds) instead of reading it into the accessor first: the
  // bytes are those the read would copy, and the source stays read-locked throughout. The
  // accessor still reads what it must serve itself: a record it has read already, the one it
  // edits (its edited copy goes over), those off the held page, and the walk's first (a read
  // marks a record moved into its number as seen, as every copying walk does at its first).
  TVuvHeapDataFile* inPlace = nullptr;
  if (!pairs.empty() && FAccessor->AccessType() != tatIndex &&
      std::all_of(pairs.begin(), pairs.end(), [](const ColumnCopy& c) { return c.Stored; })) {
    auto baseOf = [](TVuvRelation* Relation) {
      while (TVuvVirtualRelation* alias = TVuvVirtualRelation::From(Relation)) Relation = alias->BaseRelation();
      return Relation;
    };
    auto* table = dynamic_cast<TVuvBaseTable*>(baseOf(source));
    if (table != nullptr && table != baseOf(target)) inPlace = dynamic_cast<TVuvHeapDataFile*>(table->DataFile());
  }
  const std::int32_t inPlaceSize = inPlace != nullptr ? inPlace->RecordSize() : 0;
  bool readOne = false;
  std::int32_t copied = 0;
  bool cancelled = false;
  try {
    for (r = FAccessor->First(); r == 0; r = FAccessor->Next()) {
      if (FSession->UserBreak()) {
        cancelled = true;
        break;
      }
      r = Destination->Append();
      if (r != 0) break;
      const std::uint8_t* fromRecord = nullptr;
      std::uint8_t* toRecord = nullptr;
      if (inPlace != nullptr) {
        const std::int32_t n = FAccessor->RecordNo();
        const bool reads = !FAccessor->RecBufUpdated() && n != FAccessor->WorkRecordNo();
        if (reads && readOne) {
          std::int32_t first = 0, last = -1;
          if (const std::uint8_t* page = inPlace->RecordsInPlace(n, first, last))
            fromRecord = page + static_cast<std::ptrdiff_t>(n - first) * inPlaceSize;
        }
        if (fromRecord == nullptr) {
          fromRecord = FAccessor->RecordPtr();
          readOne = readOne || reads;
        }
        toRecord = Destination->RecordPtr();
      }
      for (ColumnCopy& c : pairs) {
        if (c.Stored) {
          if (fromRecord == nullptr) {
            fromRecord = FAccessor->RecordPtr();
            toRecord = Destination->RecordPtr();
          }
          copyStoredField(fromRecord, toRecord, c.Type, c.FromPos, c.ToPos, c.Size, level, c.NullByte);
          continue;
        }
        if (c.Kept) {
          r = FAccessor->GetValue(c.From, c.Kept->V, c.SourceType);
          if (r >= 0) r = Destination->SetValue(c.To, c.Kept->V, c.TargetType);
        } else {
          HeldValue value;
          value.Type = c.SourceType;
          r = FAccessor->GetValue(c.From, value.V, value.Type);
          if (r >= 0) {
            value.retype(c.TargetType);
            r = Destination->SetValue(c.To, value.V, value.Type);
          }
        }
        if (r < 0) break;
      }
      if (r >= 0) r = target->BerechneFormeln(Destination->RecordPtr(), (1u << clpAppending) | (1u << clpUpdating));
      if (r >= 0) r = Destination->Post();
      if (r < 0) {
        Destination->Cancel();
        break;
      }
      ++copied;
    }
  } catch (const EVuvEngine& e) {
    if (Destination->EditState() != esBrowse) Destination->Cancel();
    r = recordError(e);
  }
  source->EndRead();
  target->Flush(1);
  target->EndWrite();
  std::int32_t result = copied;
  if (cancelled) {
    services()->SetLastError(engine::errOperationCanceled);
  } else if (r != kEnd && r < 0) {
    result = r;
  } else if (ProgressFunc) {
    ProgressFunc(100, 100);
  }
  FSession->CtrlU = false;
  return result;
}
