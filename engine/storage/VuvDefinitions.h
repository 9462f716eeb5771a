#pragma once
// The definitions that make up a table's structure: columns (with type, options, size and
// position in the record), index definitions (up to 256 levels or a calculated key),
// candidate keys, check constraints, foreign keys and named user types, and the two abstract
// expression holders through which columns, indexes and constraints carry computed values
// and conditions. The expression languages implement the holders in the query layer; the
// session context's factories create them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/storage/VuvBlockPool.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvDataTypes.h"
#include "engine/storage/ZazMemory.h"
#include "engine/storage/ZazObjectList.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlString.h"

// The index number of a table: -1 (none) to 50.
using TVuvIndexNo = std::int16_t;

enum TVuvExpressionSyntax : std::uint8_t { tesRezivUZ = 0, tesVudavIRA = 1 };

enum TVuvPrepareOption : std::uint8_t { tpoLocalFormats, tpoCaseInsensitive, tpoUseJokers, tpoNativeJokers };
using TVuvPrepareOptions = std::uint8_t;  // bit n = option n

enum TVuvCalculationPurpose : std::uint8_t { clpInitialization, clpAppending, clpUpdating };
using TVuvCalculationPurposes = std::uint8_t;  // bit n = purpose n

enum TVuvReferentialAction : std::uint8_t { traNone, traSetNull, traSetDefault, traCascade };

enum TVuvIndexFindOption : std::uint8_t { tifoExact, tifoNoOpen, tifoCreate, tifoNoReverse, tifoIncludeSpecial };
using TVuvIndexFindOptions = std::uint8_t;  // bit n = option n

// Column option bits.
constexpr std::uint32_t coCalculated = 1;      // the calculation is computed (else a default)
constexpr std::uint32_t coOnAppendOnly = 4;    // computed only when the record is appended
constexpr std::uint32_t coHasNullByte = 8;     // the stored value carries an assigned byte
constexpr std::uint32_t coNullable = 32;
constexpr std::uint32_t coUniqueIdInfo = 64;   // record-id column

// A key description exchanged with the flat interface.
struct TVuvKeySpec {
  bool IsPrimaryKey;
  char16_t Name[41];
  char16_t Fields[256];
};

// An index item: a record reference followed by the key. The same bytes also serve as an item
// of a link index: the link record's number (the record reference), then the link number, the
// linked record's number (32 bits each) and a 16-bit mask, little-endian.
constexpr int kMaxKeySize = 32768;
#pragma pack(push, 1)
struct TVuvLongIndexInfo {
  std::int32_t DateiVerweis;
  std::uint8_t Key[kMaxKeySize];

  std::int32_t AdlRecNo() const { return DateiVerweis; }
  void SetAdlRecNo(std::int32_t Value) { DateiVerweis = Value; }
  std::int32_t ADL_Nr() const { return ZazMemory::ReadInt32(Key, 0); }
  void SetADL_Nr(std::int32_t Value) { ZazMemory::WriteInt32(Key, 0, Value); }
  std::int32_t Rec_Nr() const { return ZazMemory::ReadInt32(Key, 4); }
  void SetRec_Nr(std::int32_t Value) { ZazMemory::WriteInt32(Key, 4, Value); }
  std::uint16_t Mask() const { return static_cast<std::uint16_t>(ZazMemory::ReadInt16(Key, 8)); }
  void SetMask(std::uint16_t Value) { ZazMemory::WriteInt16(Key, 8, static_cast<std::int16_t>(Value)); }
};

#pragma pack(pop)
using PVuvLongIndexInfo = TVuvLongIndexInfo*;

// ---- Expression holders ---------------------------------------------------------------

class TVuvCalculation : public TObject {
 public:
  explicit TVuvCalculation(const String& Source) : FSource(Source) {}
  // Copies the source text only.
  explicit TVuvCalculation(const TVuvCalculation& Source) : TObject(), FSource(Source.FSource) {}
  TVuvCalculation& operator=(const TVuvCalculation&) = delete;

  virtual TVuvExpressionSyntax Kind() const = 0;
  virtual std::unique_ptr<TVuvCalculation> Clone() const = 0;
  virtual void Prepare(TVuvRltnIdx RltnIdx, TVuvPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  virtual bool IsSame(const TVuvCalculation* OtherCalculation) const = 0;
  virtual void Calculate(TVuvDataValue& CalcResult) = 0;
  virtual void Calculate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer, TVuvDataValue& CalcResult) = 0;

  void ForceResultType(const TVuvDataType* DataType) { FResultType = DataType; }
  const String& Source() const { return FSource; }
  const TVuvRltnIdxSet& UsedRelations() const { return FUsedRelations; }
  const TVuvDataType* ResultType() const { return FResultType; }

 protected:
  String FSource;
  TVuvRltnIdxSet FUsedRelations{};
  const TVuvDataType* FResultType = nullptr;
};

class TVuvCondition : public TObject {
 public:
  explicit TVuvCondition(const String& Source) : FSource(Source) {}
  explicit TVuvCondition(const TVuvCondition& Source) : TObject(), FSource(Source.FSource) {}
  TVuvCondition& operator=(const TVuvCondition&) = delete;

  virtual TVuvExpressionSyntax Syntax() const = 0;
  virtual std::unique_ptr<TVuvCondition> Clone() const = 0;
  virtual void Prepare(const TVuvRltnIdxSet& AvailableRltnIdxs, TVuvRltnIdx PrimaryRltnIdx,
                       TVuvPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  virtual bool Evaluate(TVuvRltnIdxSet& RltnIdxs) = 0;
  virtual bool Evaluate(TVuvRltnIdx RltnIdx, const std::uint8_t* RecBuffer) = 0;
  virtual TVuvIndexNo FindBestIndexAndBounds(TVuvRltnIdx RltnIdx, PVuvLongIndexInfo RangeLowerBound,
                                             PVuvLongIndexInfo RangeUpperBound) = 0;
  // Evaluates with a discarded, initially empty relation set.
  bool Evaluate() {
    TVuvRltnIdxSet s{};
    return Evaluate(s);
  }
  const String& Source() const { return FSource; }

 protected:
  String FSource;
};

// ---- Named definitions ------------------------------------------------------------------

class TVuvNamedDef : public TObject {
 public:
  explicit TVuvNamedDef(const String& Name) : FName(Name) {}
  virtual std::unique_ptr<TVuvNamedDef> Clone() const = 0;
  void SetName(const String& Name) { FName = Name; }
  const String& Name() const { return FName; }

 protected:
  String FName;
};

class TVuvNamedDefs : public ZazObjectList<TVuvNamedDef> {
 public:
  TVuvNamedDefs() : ZazObjectList<TVuvNamedDef>(true) {}
  virtual TVuvNamedDef* GetNamedDef(int Index) const { return GetItem(Index); }
  // The first definition whose name equals Name (case, accents and ligatures ignored); -1.
  int FindByName(const String& Name) const;
  void DeleteByName(const String& Name);
  TVuvNamedDef* Items(int Index) const { return GetNamedDef(Index); }
};

class TVuvTypeDef : public TVuvNamedDef {
 public:
  TVuvTypeDef(const String& Name, std::int16_t TypeCode, std::int16_t SuperTypeCode)
      : TVuvNamedDef(Name), FTypeCode(TypeCode), FSuperTypeCode(SuperTypeCode) {}
  std::unique_ptr<TVuvNamedDef> Clone() const override;
  std::int16_t TypeCode() const { return FTypeCode; }
  std::int16_t SuperTypeCode() const { return FSuperTypeCode; }

 private:
  std::int16_t FTypeCode;
  std::int16_t FSuperTypeCode;
};

// ---- Column definitions -----------------------------------------------------------------

// Column definitions are made and freed by the dozen at every preparation and table open
// (each relation's copy of its columns): they take their blocks from the small-block pool.
class TVuvColumnDef : public TObject {
 public:
  VUV_POOLED_BLOCKS
  TVuvColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions);
  TVuvColumnDef(const TVuvColumnDef& Source);
  TVuvColumnDef& operator=(const TVuvColumnDef&) = delete;
  ~TVuvColumnDef() override;

  virtual std::unique_ptr<TVuvColumnDef> Clone() const;
  virtual void SetTableLevel(std::int16_t Level);
  virtual void SaveToStream(TStream& S) const;
  virtual void LoadFromStream(TStream& S);

  // The subclass that fits the data type; none for type codes 14, 15 and above 21.
  static std::unique_ptr<TVuvColumnDef> CreateColumnDef(const String& Name, const TVuvDataType* DataType,
                                                       std::uint32_t Options);
  static std::unique_ptr<TVuvColumnDef> CreateStringColumnDef(const String& Name, const TVuvDataType* DataType,
                                                             std::uint32_t Options, const String& CollationName);
  static bool MayBeNullable(std::int16_t ColumnType, std::int16_t TableLevel);

  void SetNullable(bool Value, std::int16_t TableLevel);

  std::int16_t ColumnType() const { return DataType->ColumnType(); }
  bool HasNullByte() const { return (Options & coHasNullByte) != 0; }
  bool Nullable() const { return (Options & coNullable) != 0; }
  TVuvCalculation* Calculation() const { return FCalculation.get(); }
  void SetCalculation(std::unique_ptr<TVuvCalculation> Value) { FCalculation = std::move(Value); }
  String CalculationSource() const { return FCalculation ? FCalculation->Source() : String(); }
  TVuvCalculationPurposes CalculationPurposes() const;
  String Collation() const;
  std::uint32_t LocaleId() const;
  TStrCmpOptions StrCmpOptions() const;

  std::unique_ptr<TVuvCalculation> FCalculation;
  String Name;
  const TVuvDataType* DataType;
  std::int16_t Size = 0;
  std::uint32_t Options;
  std::int32_t Position = 0;
  TVuvRltnIdx BaseRltnIdx = 0;
  std::int16_t BaseFieldNo = 0;

 protected:
  // Writes the class-specific tail of the stream form; reads (or passes over) it.
  virtual void SaveExtra(TStream&) const {}
  virtual void LoadExtra(TStream&) {}
  static std::int16_t BaseSize(const TVuvDataType* DataType);
};

class TVuvTextColumnDef : public TVuvColumnDef {
 public:
  TVuvTextColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions,
                    const String& CollationName = String());
  TVuvTextColumnDef(const TVuvTextColumnDef& Source) = default;
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  std::int32_t MaxLen() const;
  const String& CollationName() const { return FCollationName; }
  // The stored size of a text column of this type and options.
  static std::int16_t TextSize(const TVuvDataType* DataType, std::uint32_t Options);

 private:
  String FCollationName;
};

class TVuvNumberColumnDef : public TVuvColumnDef {
 public:
  using TVuvColumnDef::TVuvColumnDef;
  TVuvNumberColumnDef(const TVuvNumberColumnDef& Source) = default;
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  std::int16_t Precision() const;
  std::int16_t Scale() const;
  void SetScale(std::int16_t AScale);

 protected:
  void SaveExtra(TStream& S) const override;
  void LoadExtra(TStream& S) override;
};

class TVuvTimeColumnDef : public TVuvColumnDef {
 public:
  TVuvTimeColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions);
  TVuvTimeColumnDef(const TVuvTimeColumnDef& Source) = default;
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  std::int16_t Precision() const;
  static std::int16_t TimeSize(std::int16_t Precision, std::uint32_t Options);

 protected:
  void SaveExtra(TStream& S) const override;
  void LoadExtra(TStream& S) override;
};

class TVuvAdlColumnDef : public TVuvColumnDef {
 public:
  using TVuvColumnDef::TVuvColumnDef;
  TVuvAdlColumnDef(const TVuvAdlColumnDef& Source);
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  std::int32_t StartValue() const { return 1; }

  String LinkedTable;
  TVuvRltnIdx LinkedRltnIdx = 0;
  TVuvRltnIdx RelatedRltnIdx = 0;
  TVuvIndexNo LinkIndexNo = -1;
  std::int16_t LinkColumnNo = 0;

 protected:
  void SaveExtra(TStream& S) const override;
  void LoadExtra(TStream& S) override;
};

class TVuvRecordIdColumnDef : public TVuvColumnDef {
 public:
  using TVuvColumnDef::TVuvColumnDef;
  TVuvRecordIdColumnDef(const String& AName, const TVuvDataType* ADataType, std::uint32_t AOptions,
                        const String& AIndexSpec);
  TVuvRecordIdColumnDef(const TVuvRecordIdColumnDef& Source) = default;
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  const String& IndexSpec() const { return FIndexSpec; }
  void SetIndexSpec(const String& Value) { FIndexSpec = Value; }
  bool UniqueIdInfo() const { return (Options & coUniqueIdInfo) != 0; }
  void SetUniqueIdInfo(bool Value) { Options = Value ? (Options | coUniqueIdInfo) : (Options & ~coUniqueIdInfo); }

  std::int32_t StartValue = 0;

 protected:
  void SaveExtra(TStream& S) const override;
  void LoadExtra(TStream& S) override;

 private:
  String FIndexSpec;
};

class TVuvEnumColumnDef : public TVuvColumnDef {
 public:
  using TVuvColumnDef::TVuvColumnDef;
  // Builds the enumeration type from comma-separated names.
  TVuvEnumColumnDef(const String& AName, const String& EnumNames, std::uint32_t AOptions, std::int16_t Level);
  TVuvEnumColumnDef(const TVuvEnumColumnDef& Source) = default;
  std::unique_ptr<TVuvColumnDef> Clone() const override;
  String CalcEnumValueList(char16_t Separator) const;
  std::int32_t GetEnumValue(const String& EnumText) const;

 protected:
  void SaveExtra(TStream& S) const override;
  void LoadExtra(TStream& S) override;
};

class TVuvColumnDefs : public TObject {
 public:
  TVuvColumnDefs() = default;
  int Add(std::unique_ptr<TVuvColumnDef> ColumnDef);
  // Creates the definition with CreateColumnDef; -1 (nothing added) when the type has none.
  int Add(const String& Name, const TVuvDataType* DataType, std::uint32_t Options);
  void Replace(int Index, std::unique_ptr<TVuvColumnDef> ColumnDef);
  void ColumnDefChanged();
  void Delete(int Index) { FColumns.Delete(Index); }
  void Clear() { FColumns.Clear(); }
  int Find(const String& Name) const;
  TVuvColumnDef* FindFirst(std::int16_t ColumnType) const;
  TVuvColumnDef* GetColumnDef(int Index) const { return FColumns.GetItem(Index); }
  TVuvColumnDef* operator[](int Index) const { return FColumns.GetItem(Index); }
  int Count() const { return FColumns.Count(); }
  // Room for Count columns at once, for a list about to be filled with a known number.
  void SetCapacity(int Count) {
    if (Count > FColumns.Count()) FColumns.SetCapacity(Count);
  }
  std::int32_t RecordSize() const;

 private:
  void SetPositions(int From);
  ZazObjectList<TVuvColumnDef> FColumns{true};
};

// ---- Index definitions ------------------------------------------------------------------

// The level type of an index level that holds, in place of a column's value, the record number
// of the record that a link column's record id names in its linked relation.
constexpr std::uint8_t kLinkLevelType = 25;

struct TVuvSortLevel {
  std::uint8_t ColumnType = 0;
  std::int16_t ColumnNo = 0;
  std::int16_t Size = 0;
  bool Descending = false;
};

constexpr int kMaxSortLevels = 256;
constexpr int kSortVectorSize = 50;
constexpr int kSortVectorLevels = 10;

// The levels of an index definition, 0 to kMaxSortLevels - 1, each an empty level until it is
// set. The first kInlineLevels lie in the definition itself; the others, which only keys of
// more levels than nearly any index has reach, in a block made when one of them is first
// reached for writing (read through a const definition before that, they are empty levels).
// A definition thus stays small enough to be made, copied and freed cheaply: opening a
// table makes and frees several for each of its indexes.
class TVuvSortLevels {
 public:
  static constexpr std::size_t kInlineLevels = 16;

  TVuvSortLevels() = default;
  TVuvSortLevels(const TVuvSortLevels& Source);
  TVuvSortLevels& operator=(const TVuvSortLevels& Source);
  TVuvSortLevels(TVuvSortLevels&&) noexcept = default;
  TVuvSortLevels& operator=(TVuvSortLevels&&) noexcept = default;

  TVuvSortLevel& operator[](std::size_t Index) { return Index < kInlineLevels ? FInline[Index] : more(Index); }
  const TVuvSortLevel& operator[](std::size_t Index) const {
    return Index < kInlineLevels ? FInline[Index] : moreOrEmpty(Index);
  }

 private:
  TVuvSortLevel& more(std::size_t Index);
  const TVuvSortLevel& moreOrEmpty(std::size_t Index) const;

  TVuvSortLevel FInline[kInlineLevels];
  std::unique_ptr<TVuvSortLevel[]> FMore;  // levels kInlineLevels to kMaxSortLevels - 1
};

using TVuvCreateIndexCalculationProc =
    std::function<std::unique_ptr<TVuvCalculation>(const String& Source, std::int16_t TableLevel)>;

// An index definition; like the column definitions, made and freed in bursts (several per
// index at a table open, two per result set), so its blocks come from the small-block pool.
class TVuvSortDef : public TVuvNamedDef {
 public:
  VUV_POOLED_BLOCKS
  explicit TVuvSortDef(const String& Name = String());
  TVuvSortDef(const String& Name, const String& Source, bool Unique, bool Calculated);
  TVuvSortDef(const String& Name, std::unique_ptr<TVuvCalculation> ACalculation, bool Unique);
  TVuvSortDef(const TVuvSortDef& Source);
  TVuvSortDef& operator=(const TVuvSortDef&) = delete;

  std::unique_ptr<TVuvNamedDef> Clone() const override;
  std::unique_ptr<TVuvSortDef> CloneSortDef() const;
  void Clear();
  bool Equals(const TVuvSortDef* IndexDef, bool AllowReverse, bool& Reverse) const;
  bool Covers(const TVuvSortDef* IndexDef, bool AllowReverse, bool& Reverse) const;
  // WithSize: 0 no sizes, 1 sizes that differ from the column's, 2 every size.
  String CalcSpecification(const TVuvColumnDefs& ColumnDefs, bool Readable, bool FieldNumbers, int WithSize,
                           bool Reverse) const;
  void GetVectorData(std::uint8_t (&VectorData)[kSortVectorSize]) const;
  void SetVectorData(const std::uint8_t (&VectorData)[kSortVectorSize],
                     const TVuvCreateIndexCalculationProc& CreateIndexCalculation, std::int16_t Level);

  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t Value) { FSize = Value; }
  TVuvCalculation* Calculation() const { return FCalculation.get(); }
  void SetCalculation(std::unique_ptr<TVuvCalculation> Value) { FCalculation = std::move(Value); }
  String Source() const { return FCalculation ? FCalculation->Source() : FSource; }

  String FSource;
  bool IsUnique = false;
  bool IsVarSize = false;
  bool IsCalculated = false;
  std::int16_t LevelCount = 0;
  TVuvSortLevels Items;
  std::unique_ptr<TVuvCalculation> FCalculation;
  std::int32_t FSize = 4;
};

bool SortDefUsesColumn(const TVuvSortDef* IndexDef, std::int16_t ColumnNo);
bool SameSortDefs(const TVuvSortDef* A, const TVuvSortDef* B);
std::int32_t CalcIndexInfoSize(const TVuvSortDef* IndexDef, std::int16_t TableLevel);
// The bytes level LevelNo (1-based) occupies at KeyBuffer, the start of that level in a key.
std::int32_t CalcKeyFieldSize(const std::uint8_t* KeyBuffer, const TVuvSortDef* IndexDef, int LevelNo,
                              bool HasNullByte, std::int16_t TableLevel, std::int32_t ColumnSize);
void ClearIndexInfo(PVuvLongIndexInfo Item, std::int32_t Size);
void CopyIndexInfo(PVuvLongIndexInfo Dest, const TVuvLongIndexInfo* Source, std::int32_t Size);

// ---- Constraints ------------------------------------------------------------------------

class TVuvCheckDef : public TVuvNamedDef {
 public:
  TVuvCheckDef(const String& Name, std::unique_ptr<TVuvCondition> Condition)
      : TVuvNamedDef(Name), FCondition(std::move(Condition)) {}
  std::unique_ptr<TVuvNamedDef> Clone() const override;
  TVuvCondition* Condition() const { return FCondition.get(); }

  std::unique_ptr<TVuvCondition> FCondition;
};

class TVuvCandidateKeyDef : public TVuvNamedDef {
 public:
  TVuvCandidateKeyDef(const String& Name, const String& Columns, bool IsPrimary);
  std::unique_ptr<TVuvNamedDef> Clone() const override;
  void AddColumnName(const String& Name) { FColumnNames.Add(Name); }
  String GetColumnName(int Index) const { return FColumnNames[Index]; }
  int ColumnCount() const { return FColumnNames.Count(); }
  bool IsPrimaryKey() const { return FIsPrimary; }
  String ColumnNamesStr() const;
  String ColumnNamesVuv() const;
  void GetKeySpec(TVuvKeySpec& KeySpec) const;

  bool FIsPrimary;
  TStringList FColumnNames;
  std::unique_ptr<TVuvSortDef> IndexDef;
};

class TVuvForeignKeyDef : public TVuvNamedDef {
 public:
  // The column lists in the platform's comma-text form.
  TVuvForeignKeyDef(const String& Name, const String& ColumnNames, const String& ParentTableName,
                    const String& ParentColumnNames, TVuvReferentialAction UpdateAction,
                    TVuvReferentialAction DeleteAction);
  // The same with plain column lists; every name is prefixed with "$".
  static std::unique_ptr<TVuvForeignKeyDef> CreateStr(const String& Name, const String& ColumnNames,
                                                      const String& ParentTableName, const String& ParentColumnNames,
                                                      TVuvReferentialAction UpdateAction,
                                                      TVuvReferentialAction DeleteAction);
  std::unique_ptr<TVuvNamedDef> Clone() const override;

  void AddColumnName(const String& Name) { FColumnNames.Add(Name); }
  void AddParentColumnName(const String& Name) { FParentColumnNames.Add(Name); }
  void SetColumnNamesVuv(const String& Value) { FColumnNames.SetCommaText(Value); }
  void SetParentColumnNamesVuv(const String& Value) { FParentColumnNames.SetCommaText(Value); }
  void SetParentTableName(const String& Value) { FParentTableName = Value; }
  void SetUpdateAction(TVuvReferentialAction Value) { FUpdateAction = Value; }
  void SetDeleteAction(TVuvReferentialAction Value) { FDeleteAction = Value; }
  String GetColumnName(int Index) const { return FColumnNames[Index]; }
  String GetParentColumnName(int Index) const { return FParentColumnNames[Index]; }
  int ColumnCount() const { return FColumnNames.Count(); }
  int ParentColumnCount() const { return FParentColumnNames.Count(); }
  String ColumnNamesVuv() const { return FColumnNames.CommaText(); }
  String ParentColumnNamesVuv() const { return FParentColumnNames.CommaText(); }
  String ColumnNamesStr() const;
  String ParentColumnNamesStr() const;
  // The column lists in the index-description syntax: "${name}" items joined by ",".
  String GetColumnNamesVuv() const;
  String GetParentColumnNamesVuv() const;
  const String& ParentTableName() const { return FParentTableName; }
  TVuvReferentialAction UpdateAction() const { return FUpdateAction; }
  TVuvReferentialAction DeleteAction() const { return FDeleteAction; }
  TVuvIndexNo ChildIndexNo() const { return FChildIndexNo; }
  TVuvRltnIdx ParentRltnIdx() const { return FParentRltnIdx; }
  TVuvIndexNo ParentIndexNo() const { return FParentIndexNo; }

  TStringList FColumnNames;
  String FParentTableName;
  TStringList FParentColumnNames;
  TVuvReferentialAction FUpdateAction;
  TVuvReferentialAction FDeleteAction;
  TVuvIndexNo FChildIndexNo = -1;
  TVuvRltnIdx FParentRltnIdx = 0;
  TVuvIndexNo FParentIndexNo = -1;
};
