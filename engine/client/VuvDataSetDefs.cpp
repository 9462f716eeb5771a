// The definition collections of the data-access components: engine field definitions kept
// beside the dataset's platform field definitions, foreign keys and full-text indexes.

#include <algorithm>
#include <memory>

#include "engine/client/VuvDataSet.h"
#include "platform/rtl/RtlCast.h"

namespace client {

namespace {

// Runs Work inside Collection's update bracket (when there is a collection).
template <class Work>
void inUpdate(TCollection* Collection, Work&& W) {
  // A null Collection means the item stands alone, so the work runs without a bracket instead of
  // failing.
  if (Collection != nullptr) Collection->BeginUpdate();
  try {
    W();
  } catch (...) {
    // The bracket must be closed on failure too, or the collection would stay in update mode. The
    // original exception then travels on unchanged.
    if (Collection != nullptr) Collection->EndUpdate();
    throw;
  }
  if (Collection != nullptr) Collection->EndUpdate();
}

// A companion can be built only inside a TVuvFieldDefs, since that collection knows the platform
// definitions it stands beside. Another kind of collection raises here, before a platform
// definition has been added.
TFieldDefs* baseDefsOf(TCollection* ACollection) {
  auto* defs = rtl::castByClass<TVuvFieldDefs>(ACollection);
  if (defs == nullptr) DatabaseError(u"FieldDef does not exist.");
  return defs->BaseFieldDefs();
}

}  // namespace

// ---- TVuvFieldDef ---------------------------------------------------------------------------------------

TVuvFieldDef::TVuvFieldDef(TCollection* ACollection)
    : TVuvFieldDef(ACollection, baseDefsOf(ACollection)->AddFieldDef()->ID()) {}

// Attaches a companion to a platform definition that already exists, named by its ID. Nothing is
// added to the platform collection, unlike the one-argument constructor, which adds a definition
// and then delegates here.
TVuvFieldDef::TVuvFieldDef(TCollection* ACollection, int FieldDefId)
    : TCollectionItem(ACollection), FFieldDefId(FieldDefId), FBaseDefs(baseDefsOf(ACollection)) {
  // The type has to be taken from the platform definition first, because the choice of the default
  // specification text below depends on it.
  correctDataType();
  if (FDataTypeVuv == dtAutoInc)
    FSpec = u"$1";
  else if (FDataTypeVuv == dtEnum)
    FSpec = u"one,two,three";
}

// Used by TVuvFieldDefs::Add, which has the platform definition in hand. BaseIndex seeds the hint,
// so the first FindBase hits without a scan.
TVuvFieldDef::TVuvFieldDef(TCollection* ACollection, TFieldDefs* BaseDefs, TFieldDef* Base, int BaseIndex)
    : TCollectionItem(ACollection), FFieldDefId(Base->ID()), FBaseHint(BaseIndex), FBaseDefs(BaseDefs) {
  // A new platform definition has no type yet: the engine type stays unknown, as
  // correctDataType would leave it.
}

// Companion and platform definition live and die together: deleting the companion deletes its
// partner. FDetached switches this off while the whole collection is being torn down. A partner
// that has already gone is no error.
TVuvFieldDef::~TVuvFieldDef() {
  if (FDetached) return;
  // FindBase leaves the hint on the definition it found.
  if (FindBase() != nullptr) FBaseDefs->Delete(FBaseHint);
}

// Identity is the ID, not the position, because positions shift. With the hint at 3 and the
// platform definition at index 1 deleted, the partner moves to 2: the entry at 3, if there is one,
// has another ID, and the scan finds the partner and stores 2 as the new hint. Null means the
// partner no longer exists.
TFieldDef* TVuvFieldDef::FindBase() const {
  if (FBaseDefs == nullptr) return nullptr;
  const int n = FBaseDefs->Count();
  if (FBaseHint < n) {
    TFieldDef* hinted = FBaseDefs->Items(FBaseHint);
    if (hinted->ID() == FFieldDefId) return hinted;
  }
  for (int i = 0; i < n; ++i) {
    TFieldDef* def = FBaseDefs->Items(i);
    if (def->ID() == FFieldDefId) {
      FBaseHint = i;
      return def;
    }
  }
  return nullptr;
}

// The raising form of FindBase, for callers that cannot go on without a platform definition.
TFieldDef* TVuvFieldDef::BaseFieldDef() const {
  TFieldDef* base = FindBase();
  if (base == nullptr) DatabaseError(u"FieldDef does not exist.");
  return base;
}

// These accessors keep no copy: values are read from and written to the platform definition, so
// both views agree. They raise when that definition is gone.
String TVuvFieldDef::Name() const { return BaseFieldDef()->Name(); }
void TVuvFieldDef::SetName(const String& Value) { BaseFieldDef()->SetName(Value); }
int TVuvFieldDef::Size() const { return BaseFieldDef()->Size(); }
void TVuvFieldDef::SetSize(int Value) { BaseFieldDef()->SetSize(Value); }
int TVuvFieldDef::Precision() const { return BaseFieldDef()->Precision(); }
void TVuvFieldDef::SetPrecision(int Value) { BaseFieldDef()->SetPrecision(Value); }
bool TVuvFieldDef::Required() const { return BaseFieldDef()->Required(); }
void TVuvFieldDef::SetRequired(bool Value) { BaseFieldDef()->SetRequired(Value); }
TFieldType TVuvFieldDef::DataType() const { return BaseFieldDef()->DataType(); }
// FDataTypeVuv is left alone here. If it no longer matches, correctDataType replaces it the next
// time the engine type is asked for.
void TVuvFieldDef::SetDataType(TFieldType Value) { BaseFieldDef()->SetDataType(Value); }
int TVuvFieldDef::FieldNo() const { return BaseFieldDef()->FieldNo(); }
void TVuvFieldDef::SetFieldNo(int Value) { BaseFieldDef()->SetFieldNo(Value); }
TFieldAttributes TVuvFieldDef::Attributes() const { return BaseFieldDef()->Attributes(); }
void TVuvFieldDef::SetAttributes(const TFieldAttributes& Value) { BaseFieldDef()->SetAttributes(Value); }
bool TVuvFieldDef::InternalCalcField() const { return BaseFieldDef()->InternalCalcField(); }
void TVuvFieldDef::SetInternalCalcField(bool Value) { BaseFieldDef()->SetInternalCalcField(Value); }

// The engine type is kept as long as it maps to the platform type, so a finer engine type survives
// when several share one platform type. It is derived afresh only when the two disagree, for
// example after the platform definition was changed directly.
void TVuvFieldDef::correctDataType() {
  TFieldDef* base = FindBase();
  if (base != nullptr && base->DataType() != DataTypeToFieldType(FDataTypeVuv))
    FDataTypeVuv = FieldTypeToDataType(base->DataType());
}

TVuvDataType TVuvFieldDef::DataTypeVuv() {
  correctDataType();
  return FDataTypeVuv;
}

// Both halves are set together, so the next correctDataType finds them in agreement and keeps
// exactly this engine type.
void TVuvFieldDef::SetDataTypeVuv(TVuvDataType Value) {
  FDataTypeVuv = Value;
  BaseFieldDef()->SetDataType(DataTypeToFieldType(Value));
}

void TVuvFieldDef::SetIsSpecial(bool Value) {
  // The bit operations are computed as int, hence the cast back to the 16-bit field. The other
  // option bits stay as they were.
  FOptions = static_cast<std::uint16_t>(Value ? FOptions | kOptionSpecial : FOptions & ~kOptionSpecial);
}

void TVuvFieldDef::SetIndex(int Value) {
  BaseFieldDef()->SetIndex(Value);
  // Companions are made on demand, so there may be fewer of them than platform definitions, and
  // the target is clamped. With five platform definitions and two companions, Value 4 moves the
  // platform definition to 4 and the companion to 1.
  if (Collection() != nullptr) TCollectionItem::SetIndex(std::min(Value, Collection()->Count() - 1));
}

// Uses FindBase rather than BaseFieldDef, so an item whose platform definition is gone can still
// be shown by name instead of raising.
String TVuvFieldDef::GetDisplayName() const {
  TFieldDef* base = FindBase();
  return base != nullptr ? base->GetDisplayName() : TCollectionItem::GetDisplayName();
}

void TVuvFieldDef::SetDisplayName(const String& Value) {
  if (TFieldDef* base = FindBase())
    base->SetDisplayName(Value);
  else
    TCollectionItem::SetDisplayName(Value);
}

// Accepts a platform definition or another companion; other sources go to the base class. The
// changes are bracketed, so the collection sees them as one update.
void TVuvFieldDef::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFieldDef*>(Source)) {
    inUpdate(Collection(), [&] {
      TFieldDef* base = BaseFieldDef();
      base->SetName(src->Name());
      base->SetDataType(src->DataType());
      FDataTypeVuv = FieldTypeToDataType(src->DataType());
      base->SetSize(src->Size());
      base->SetPrecision(src->Precision());
      base->SetAttributes(src->Attributes());
      base->SetInternalCalcField(src->InternalCalcField());
      // A platform source supplies no specification text. An auto-increment field gets the same
      // default as in the constructor; for other types FSpec keeps its present value.
      if (FDataTypeVuv == dtAutoInc) FSpec = u"$1";
    });
    return;
  }
  if (auto* src = dynamic_cast<TVuvFieldDef*>(Source)) {
    if (src == this) return;
    inUpdate(Collection(), [&] {
      TFieldDef* base = BaseFieldDef();
      base->SetName(src->Name());
      base->SetDataType(src->DataType());
      // Read through DataTypeVuv() and not the bare field, so the source first brings its engine
      // type into line with its own platform definition.
      FDataTypeVuv = src->DataTypeVuv();
      base->SetSize(src->Size());
      base->SetPrecision(src->Precision());
      base->SetAttributes(src->Attributes());
      base->SetInternalCalcField(src->InternalCalcField());
      FInitialFieldNo = src->FInitialFieldNo;
      FCalcExpression = src->FCalcExpression;
      FSpec = src->FSpec;
      FOptions = src->FOptions;
    });
    return;
  }
  TCollectionItem::Assign(Source);
}

// ---- TVuvFieldDefs -----------------------------------------------------------------------------------------

TVuvFieldDefs::TVuvFieldDefs(TDataSet* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* c) { return std::make_unique<TVuvFieldDef>(c); }),
      FBaseFieldDefs(AOwner != nullptr ? &AOwner->FieldDefs() : nullptr) {
  // The initializer above tolerates a null owner just long enough to reach this check, which then
  // refuses it.
  if (AOwner == nullptr) DatabaseError(u"Engine field definitions need a dataset");
}

// The flags must be set in this body, before the base class destroys the items, since the item
// destructor looks at FDetached.
TVuvFieldDefs::~TVuvFieldDefs() {
  // The dataset goes away with its platform definitions; the companions leave them alone.
  for (int i = 0; i < TCollection::Count(); ++i) static_cast<TVuvFieldDef*>(TCollection::Items(i))->FDetached = true;
}

// Finds the companion by ID and makes one if there is none, so definitions added directly to the
// platform collection gain a companion when first asked for.
TVuvFieldDef* TVuvFieldDefs::companionOf(TFieldDef* Base, int Hint) {
  // Companions mostly stand in the order of their platform definitions: the one at Hint
  // is tried first.
  if (Hint >= 0 && Hint < TCollection::Count()) {
    auto* def = static_cast<TVuvFieldDef*>(TCollection::Items(Hint));
    if (def->FFieldDefId == Base->ID()) {
      // The platform definition may have been retyped since the last access, so the engine type is
      // refreshed before the companion is handed out.
      def->correctDataType();
      return def;
    }
  }
  for (int i = 0; i < TCollection::Count(); ++i) {
    auto* def = static_cast<TVuvFieldDef*>(TCollection::Items(i));
    if (def->FFieldDefId == Base->ID()) {
      def->correctDataType();
      return def;
    }
  }
  // The constructor taking an ID is needed here: the one-argument form would add a second platform
  // definition.
  return static_cast<TVuvFieldDef*>(AddItem(std::make_unique<TVuvFieldDef>(this, Base->ID())));
}

// Index counts platform definitions, not companions. It doubles as the hint, and a call may add a
// companion.
TVuvFieldDef* TVuvFieldDefs::GetFieldDef(int Index) { return companionOf(FBaseFieldDefs->Items(Index), Index); }

void TVuvFieldDefs::SetFieldDef(int Index, TVuvFieldDef* AFieldDef) { GetFieldDef(Index)->Assign(AFieldDef); }

// Names are held by the platform definitions alone, so the search runs there. An unknown name
// gives null here and an error in FieldByName.
TVuvFieldDef* TVuvFieldDefs::Find(const String& Name) {
  TFieldDef* base = FBaseFieldDefs->Find(Name);
  return base != nullptr ? companionOf(base) : nullptr;
}

TVuvFieldDef* TVuvFieldDefs::FieldByName(const String& Name) {
  TVuvFieldDef* def = Find(Name);
  if (def == nullptr) DatabaseErrorFmt(u"Field %s not found", {Name});
  return def;
}

void TVuvFieldDefs::MoveFieldDef(int Index, int NewIndex) { GetFieldDef(Index)->SetIndex(NewIndex); }

// Builds both halves or neither. Two stages of rollback are needed, because what must be undone
// depends on whether the companion exists yet.
TVuvFieldDef* TVuvFieldDefs::Add(const String& Name, TVuvDataType DataTypeVuv, int Size, bool Required,
                                 const String& Collation) {
  TVuvFieldDef* def = nullptr;
  inUpdate(this, [&] {
    // The platform definition, then its companion made beside it (rather than through the
    // item factory, which would look the platform definitions up again).
    TFieldDef* base = FBaseFieldDefs->AddFieldDef();
    try {
      def = static_cast<TVuvFieldDef*>(
          AddItem(std::unique_ptr<TVuvFieldDef>(new TVuvFieldDef(this, FBaseFieldDefs, base, FBaseFieldDefs->Count() - 1))));
    } catch (...) {
      // No companion owns the platform definition at this point, so it has to be removed directly.
      FBaseFieldDefs->Delete(base->Index());
      throw;
    }
    try {
      base->SetName(Name);
      def->SetDataTypeVuv(DataTypeVuv);
      // A Size of 0 or less means not given and leaves the platform definition's own size in
      // place.
      if (Size > 0) base->SetSize(Size);
      base->SetRequired(Required);
      // Field numbers start at 1: the new definition is already counted, so the fourth one gets
      // number 4.
      base->SetFieldNo(FBaseFieldDefs->Count());
      if (DataTypeVuv == dtString || DataTypeVuv == dtMemo || DataTypeVuv == dtWideString ||
          DataTypeVuv == dtWideMemo)
        def->SetSpecification(Collation);
    } catch (...) {
      // Deleting the companion is enough here, as its destructor takes the platform definition
      // with it.
      Delete(def->Index());
      throw;
    }
  });
  return def;
}

// Companions delete their own platform definitions as they go. The second Clear removes those that
// never had a companion.
void TVuvFieldDefs::Clear() {
  inUpdate(this, [&] {
    TCollection::Clear();
    FBaseFieldDefs->Clear();
  });
}

void TVuvFieldDefs::Assign(TPersistent* Source) {
  // Without this test the Clear below would empty the source before it is copied.
  if (Source == this) return;
  if (auto* src = dynamic_cast<TVuvFieldDefs*>(Source)) {
    inUpdate(this, [&] {
      Clear();
      for (int i = 0; i < src->Count(); ++i) {
        TVuvFieldDef* from = src->GetFieldDef(i);
        // Add gives the new pair its type and field number; Assign then fills in the name and the
        // remaining properties. The brackets opened by Clear, Add and Assign nest inside this one.
        Add(String(), from->DataTypeVuv(), 0)->Assign(from);
      }
    });
    return;
  }
  if (auto* src = dynamic_cast<TFieldDefs*>(Source)) {
    inUpdate(this, [&] {
      Clear();
      for (int i = 0; i < src->Count(); ++i)
        Add(String(), FieldTypeToDataType(src->Items(i)->DataType()), 0)->Assign(src->Items(i));
    });
    return;
  }
  TOwnedCollection::Assign(Source);
}

// ---- Foreign keys ------------------------------------------------------------------------------------------

void TVuvForeignKeyDef::Assign(TPersistent* Source) {
  // A source of another class, or null, fails the cast and is left to the base class to handle.
  auto* src = dynamic_cast<TVuvForeignKeyDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  SetName(src->Name());
  ParentTableName = src->ParentTableName;
  ParentFields = src->ParentFields;
  ChildFields = src->ChildFields;
  UpdateAction = src->UpdateAction;
  DeleteAction = src->DeleteAction;
}

TVuvForeignKeyDefs::TVuvForeignKeyDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, [](TCollection* c) { return std::make_unique<TVuvForeignKeyDef>(c); }) {}

// The cast holds because the factory given to the constructor makes nothing but TVuvForeignKeyDef
// items.
TVuvForeignKeyDef* TVuvForeignKeyDefs::Add() { return static_cast<TVuvForeignKeyDef*>(TCollection::Add()); }

// The name is not among the parameters, so a caller that wants to find the key through IndexOf
// sets it on the returned item.
TVuvForeignKeyDef* TVuvForeignKeyDefs::Add(const String& ParentTableName, const String& ParentFields,
                                           const String& ChildFields, TVuvForeignKeyAction UpdateAction,
                                           TVuvForeignKeyAction DeleteAction) {
  TVuvForeignKeyDef* def = Add();
  def->ParentTableName = ParentTableName;
  def->ParentFields = ParentFields;
  def->ChildFields = ChildFields;
  def->UpdateAction = UpdateAction;
  def->DeleteAction = DeleteAction;
  return def;
}

int TVuvForeignKeyDefs::IndexOf(const String& AName) const { return TDefCollection::IndexOf(AName); }

TVuvForeignKeyDef* TVuvForeignKeyDefs::GetIntegrityRule(int Index) const {
  return static_cast<TVuvForeignKeyDef*>(TCollection::Items(Index));
}

void TVuvForeignKeyDefs::SetIntegrityRule(int Index, TVuvForeignKeyDef* Value) {
  GetIntegrityRule(Index)->Assign(Value);
}

void TVuvForeignKeyDefs::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TVuvForeignKeyDefs*>(Source);
  if (src == nullptr) {
    TDefCollection::Assign(Source);
    return;
  }
  // Assigning a collection to itself must stop here, since Clear would destroy the keys about to
  // be copied.
  if (src == this) return;
  inUpdate(this, [&] {
    Clear();
    for (int i = 0; i < src->Count(); ++i) Add()->Assign(src->GetIntegrityRule(i));
  });
}

void TVuvForeignKeyDefs::Update() {
  // Reading the keys is left to the Reader callback, which fills this collection inside
  // UpdateDefs. Without a dataset or a Reader the present contents stay.
  if (DataSet() != nullptr && Reader) UpdateDefs([this] { Reader(*this); });
}

// ---- Full-text indexes --------------------------------------------------------------------------------------

void TVuvFulltextIndexDef::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TVuvFulltextIndexDef*>(Source);
  if (src == nullptr) {
    TNamedItem::Assign(Source);
    return;
  }
  // Copies values only; the item keeps its own place in its own collection.
  SetName(src->Name());
  Fields = src->Fields;
  Separators = src->Separators;
  Dictionary = src->Dictionary;
  Options = src->Options;
  MinRelevance = src->MinRelevance;
}

TVuvFulltextIndexDefs::TVuvFulltextIndexDefs(TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet, [](TCollection* c) { return std::make_unique<TVuvFulltextIndexDef>(c); }) {
}

TVuvFulltextIndexDef* TVuvFulltextIndexDefs::Add() { return static_cast<TVuvFulltextIndexDef*>(TCollection::Add()); }

// Separators is not a parameter and keeps the value a new item starts with.
TVuvFulltextIndexDef* TVuvFulltextIndexDefs::Add(const String& Fields, const String& Dictionary,
                                                 const TVuvFulltextIndexOptions& Options, std::int16_t MinRelevance) {
  TVuvFulltextIndexDef* def = Add();
  def->Fields = Fields;
  def->Dictionary = Dictionary;
  def->Options = Options;
  def->MinRelevance = MinRelevance;
  return def;
}

int TVuvFulltextIndexDefs::IndexOf(const String& AName) const { return TDefCollection::IndexOf(AName); }

TVuvFulltextIndexDef* TVuvFulltextIndexDefs::GetFulltextIndexDef(int Index) const {
  return static_cast<TVuvFulltextIndexDef*>(TCollection::Items(Index));
}

// Copies the values of Value into the item at Index; the item itself is not replaced, so pointers
// to it stay valid.
void TVuvFulltextIndexDefs::SetFulltextIndexDef(int Index, TVuvFulltextIndexDef* Value) {
  GetFulltextIndexDef(Index)->Assign(Value);
}

void TVuvFulltextIndexDefs::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TVuvFulltextIndexDefs*>(Source);
  if (src == nullptr) {
    TDefCollection::Assign(Source);
    return;
  }
  // Same guard as for foreign keys: clearing first would lose the source.
  if (src == this) return;
  inUpdate(this, [&] {
    Clear();
    for (int i = 0; i < src->Count(); ++i) Add()->Assign(src->GetFulltextIndexDef(i));
  });
}

void TVuvFulltextIndexDefs::Update() {
  // Does nothing until both a dataset and a Reader are present, so the call is harmless on a
  // collection filled by hand.
  if (DataSet() != nullptr && Reader) UpdateDefs([this] { Reader(*this); });
}

}  // namespace client
