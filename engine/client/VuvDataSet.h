#pragma once
// What every data-access component of the engine shares: the exceptions into which negative
// results of the flat interface are turned (always with an English text that says what was
// being done), the component's data-type enumeration and its conversions to the engine's
// column type codes and the platform's field types, the definition collections the
// components publish (engine field definitions, foreign keys, full-text indexes), the
// thread's progress dataset with the two progress callbacks, and two texts of index keys.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/db/DB.h"
#include "platform/db/DbError.h"
#include "platform/db/DbFields.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

namespace client {

// ---- Exceptions --------------------------------------------------------------------------------

// A negative result of the flat interface: VuvError is that result, Reason the session's
// last-error code (0 when nothing was recorded).
class EZuzudEVError : public EDatabaseError {
 public:
  EZuzudEVError(std::int16_t AVuvError, std::int16_t AReason, const String& Msg);
  // Msg formatted with Args.
  static EZuzudEVError CreateFmt(std::int16_t AVuvError, std::int16_t AReason, const String& Msg,
                                 std::initializer_list<FormatArg> Args);
  std::int16_t VuvError() const { return FVuvError; }
  std::int16_t Reason() const { return FReason; }

 private:
  std::int16_t FVuvError;
  std::int16_t FReason;
};

// An expression that could not be calculated: the expression, the line of the error cut
// after its position, and the engine's message.
class EZuzudEVExpressionError : public EZuzudEVError {
 public:
  EZuzudEVExpressionError(std::int16_t AVuvError, std::int16_t AReason, const String& Expression,
                          const String& ErrorLine, const String& ErrorReason, const String& Msg);
  const String& Expression() const { return FExpression; }
  const String& ErrorLine() const { return FErrorLine; }
  const String& ErrorReason() const { return FErrorReason; }

 private:
  String FExpression;
  String FErrorLine;
  String FErrorReason;
};

// ---- Component data types ---------------------------------------------------------------------

// The kinds of column the components know (not the engine's value type of the same name).
enum TVuvDataType : std::uint8_t {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid
};
constexpr int kVuvDataTypeCount = dtGuid + 1;

// The engine column type code of a kind (-1 for dtUnknown).
std::int16_t DataTypeToColumnType(TVuvDataType DataType);
// The platform field type a kind is shown as.
TFieldType DataTypeToFieldType(TVuvDataType DataType);
// The kind of an engine column type code, read from its low 7 bits; a code that names no
// column kind (0, 14, 15, above 21) is dtUnknown. The flag bits of the code's high byte are
// not part of the kind: ColumnTypeFlags gives them.
TVuvDataType ColumnTypeToDataType(std::int16_t ColumnType);
std::uint16_t ColumnTypeFlags(std::int16_t ColumnType);
// The kind a platform field type is stored as (dtUnknown for the types without one).
TVuvDataType FieldTypeToDataType(TFieldType FieldType);
// The engine column type code of a query parameter's field type; kNoColumnType for types
// without one.
constexpr std::int16_t kNoColumnType = -99;
std::int16_t FieldTypeToColumnType(TFieldType FieldType);

// ---- Engine field definitions -------------------------------------------------------------------

class TVuvFieldDefs;

// The engine's facts of one column, the companion of one platform field definition of the
// same dataset (found by that definition's collection-item ID). Name, type, size, precision,
// attributes, field number and the internal-calculation flag live in the platform definition;
// the engine type, calculation text, specification, options and initial number live here.
class TVuvFieldDef : public TCollectionItem {
 public:
  // A new companion with a new platform definition.
  explicit TVuvFieldDef(TCollection* ACollection);
  // A companion of the existing platform definition whose ID is FieldDefId.
  TVuvFieldDef(TCollection* ACollection, int FieldDefId);
  ~TVuvFieldDef() override;
  String ClassName() const override { return u"TVuvFieldDef"; }

  // The companion platform definition; raises "FieldDef does not exist." when it is gone.
  TFieldDef* BaseFieldDef() const;
  int FieldDefId() const { return FFieldDefId; }

  String Name() const;
  void SetName(const String& Value);
  int Size() const;
  void SetSize(int Value);
  int Precision() const;
  void SetPrecision(int Value);
  bool Required() const;
  void SetRequired(bool Value);
  bool Nullable() const { return !Required(); }
  void SetNullable(bool Value) { SetRequired(!Value); }
  TFieldType DataType() const;
  void SetDataType(TFieldType Value);
  int FieldNo() const;
  void SetFieldNo(int Value);
  TFieldAttributes Attributes() const;
  void SetAttributes(const TFieldAttributes& Value);
  bool InternalCalcField() const;
  void SetInternalCalcField(bool Value);

  // The engine type; when the platform type was changed behind it, the engine type that the
  // platform type stands for.
  TVuvDataType DataTypeVuv();
  // Sets the engine type and the platform type it is shown as.
  void SetDataTypeVuv(TVuvDataType Value);
  std::int16_t InitialFieldNo() const { return FInitialFieldNo; }
  void SetInitialFieldNo(std::int16_t Value) { FInitialFieldNo = Value; }
  const String& CalcExpression() const { return FCalcExpression; }
  void SetCalcExpression(const String& Value) { FCalcExpression = Value; }
  // Collation (texts and memos), enumeration values, link or relation target, or the
  // auto-increment specification.
  const String& Specification() const { return FSpec; }
  void SetSpecification(const String& Value) { FSpec = Value; }
  std::uint16_t Options() const { return FOptions; }
  void SetOptions(std::uint16_t Value) { FOptions = Value; }
  // Option bit 0x40: a special column (an auto-increment column: required).
  bool IsSpecial() const { return (FOptions & kOptionSpecial) != 0; }
  void SetIsSpecial(bool Value);
  std::int16_t BufPosition() const { return FBufPosition; }
  void SetBufPosition(std::int16_t Value) { FBufPosition = Value; }
  std::int16_t BufSize() const { return FBufSize; }
  void SetBufSize(std::int16_t Value) { FBufSize = Value; }

  // Moves this definition and its companion to Value.
  void SetIndex(int Value) override;
  String GetDisplayName() const override;
  void SetDisplayName(const String& Value) override;
  // From a platform TFieldDef or another TVuvFieldDef; anything else as the platform does.
  void Assign(TPersistent* Source) override;

  static constexpr std::uint16_t kOptionCalculated = 0x01;
  static constexpr std::uint16_t kOptionNullByte = 0x08;
  static constexpr std::uint16_t kOptionMayBeEmpty = 0x20;
  static constexpr std::uint16_t kOptionSpecial = 0x40;

 private:
  friend class TVuvFieldDefs;
  TFieldDef* FindBase() const;
  // The engine type stored here, corrected to the platform type of the companion.
  void correctDataType();

  std::int16_t FInitialFieldNo = 0;
  TVuvDataType FDataTypeVuv = dtUnknown;
  String FCalcExpression;
  String FSpec;
  int FFieldDefId = -1;
  std::int16_t FBufPosition = 0;
  std::int16_t FBufSize = 0;
  std::uint16_t FOptions = 0;
  // The dataset's platform definitions; FDetached is set when the collection goes away with
  // its dataset, which then keeps its platform definitions.
  TFieldDefs* FBaseDefs = nullptr;
  bool FDetached = false;
};

// The engine field definitions of a dataset: one companion for each of the dataset's
// platform field definitions, in their order (companions are made when first asked for).
class TVuvFieldDefs : public TOwnedCollection {
 public:
  explicit TVuvFieldDefs(TDataSet* AOwner);
  ~TVuvFieldDefs() override;
  String ClassName() const override { return u"TVuvFieldDefs"; }

  TFieldDefs* BaseFieldDefs() const { return FBaseFieldDefs; }
  // The number of platform definitions.
  int Count() const { return FBaseFieldDefs->Count(); }
  // The companion of the platform definition at Index.
  TVuvFieldDef* GetFieldDef(int Index);
  TVuvFieldDef* Items(int Index) { return GetFieldDef(Index); }
  // Assigns AFieldDef to the companion of Index.
  void SetFieldDef(int Index, TVuvFieldDef* AFieldDef);
  // The companion of the definition named Name; nullptr when there is none.
  TVuvFieldDef* Find(const String& Name);
  // As Find, raising "Field %s not found".
  TVuvFieldDef* FieldByName(const String& Name);
  int IndexOf(const String& AName) const { return FBaseFieldDefs->IndexOf(AName); }
  void MoveFieldDef(int Index, int NewIndex);
  TVuvFieldDef* Add(const String& Name, TVuvDataType DataTypeVuv, int Size, bool Required = false,
                    const String& Collation = String());
  void Update() {}
  // Removes every definition, the platform's too.
  void Clear() override;
  // From TVuvFieldDefs or a platform TFieldDefs; anything else as the platform does.
  void Assign(TPersistent* Source) override;

 private:
  friend class TVuvFieldDef;
  // The companion of a platform definition, made when it has none; its engine type corrected.
  TVuvFieldDef* companionOf(TFieldDef* Base);

  TFieldDefs* FBaseFieldDefs;
};

// ---- Foreign keys and full-text indexes -----------------------------------------------------------

enum TVuvForeignKeyAction : std::uint8_t { tiaReject, tiaSetNull, tiaSetDefault, tiaCascade };

// A foreign key as a component shows it (the engine keeps its own definition).
class TVuvForeignKeyDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  String ClassName() const override { return u"TVuvForeignKeyDef"; }
  String ParentTableName;
  String ParentFields;
  String ChildFields;
  TVuvForeignKeyAction UpdateAction = tiaReject;
  TVuvForeignKeyAction DeleteAction = tiaReject;
  void Assign(TPersistent* Source) override;
};

class TVuvForeignKeyDefs : public TDefCollection {
 public:
  explicit TVuvForeignKeyDefs(TDataSet* ADataSet);
  String ClassName() const override { return u"TVuvForeignKeyDefs"; }
  TVuvForeignKeyDef* Add();
  TVuvForeignKeyDef* Add(const String& ParentTableName, const String& ParentFields, const String& ChildFields,
                         TVuvForeignKeyAction UpdateAction, TVuvForeignKeyAction DeleteAction);
  int IndexOf(const String& AName) const;
  TVuvForeignKeyDef* GetIntegrityRule(int Index) const;
  void SetIntegrityRule(int Index, TVuvForeignKeyDef* Value);
  void Assign(TPersistent* Source) override;
  // Reads the definitions through Reader (the table's reader of its foreign keys) when they
  // are out of date; nothing without a dataset or reader.
  void Update();
  std::function<void(TVuvForeignKeyDefs&)> Reader;
};

enum TVuvFulltextIndexOption : std::uint8_t { tfoUpdateDictionary };
using TVuvFulltextIndexOptions = rtl::Set<TVuvFulltextIndexOption>;

class TVuvFulltextIndexDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  String ClassName() const override { return u"TVuvFulltextIndexDef"; }
  String Fields;
  String Dictionary;
  String Separators;
  TVuvFulltextIndexOptions Options;
  std::int16_t MinRelevance = 0;
  void Assign(TPersistent* Source) override;
};

class TVuvFulltextIndexDefs : public TDefCollection {
 public:
  explicit TVuvFulltextIndexDefs(TDataSet* ADataSet);
  String ClassName() const override { return u"TVuvFulltextIndexDefs"; }
  TVuvFulltextIndexDef* Add();
  TVuvFulltextIndexDef* Add(const String& Fields, const String& Dictionary, const TVuvFulltextIndexOptions& Options,
                            std::int16_t MinRelevance);
  // Without regard to case, in the user's locale.
  int IndexOf(const String& AName) const;
  TVuvFulltextIndexDef* GetFulltextIndexDef(int Index) const;
  void SetFulltextIndexDef(int Index, TVuvFulltextIndexDef* Value);
  void Assign(TPersistent* Source) override;
  // Reads the definitions through Reader (the table's reader of its full-text indexes).
  void Update();
  std::function<void(TVuvFulltextIndexDefs&)> Reader;
};

// ---- Progress ---------------------------------------------------------------------------------------

using TVuvProgressEvent = std::function<void(TObject* Sender, std::uint8_t PercentDone, bool& Stop)>;

// The engine's dataset: the part of it that long operations report their progress to.
class TVuvDataSet : public TDataSet {
 public:
  using TDataSet::TDataSet;
  String ClassName() const override { return u"TVuvDataSet"; }
  TVuvProgressEvent OnProgress;
};

// The dataset the calling thread's long operations report to (nullptr: none).
void SetProgressDataSet(TVuvDataSet* DataSet);
TVuvDataSet* ProgressDataSet();
// Progress functions for the engine: Position x 100 div Total percent (100 when Total is 0 or
// below) to OnProgress of the thread's progress dataset, or of the dataset given as the
// callback's argument; 1 when the handler asks to stop, else 0.
std::int16_t ThreadProgressCallback(std::int32_t Position, std::int32_t Total);
std::int16_t DataSetProgressCallback(std::int32_t Position, std::int32_t Total, void* DataSet);

// ---- Turning flat results into exceptions ------------------------------------------------------------

// Raises for a negative Code (with Context formatted with Args when there are any).
void CheckEngineResult(std::int32_t Code, std::int16_t SessHdl, const String& Context,
                       std::initializer_list<FormatArg> Args = {});
[[noreturn]] void RaiseEngineErrorFmt(std::int16_t SessHdl, const String& Context,
                                      std::initializer_list<FormatArg> Args, std::int32_t Code);
// EDatabaseError for the interface's own handle, session and communication errors;
// otherwise EZuzudEVError with the session's last error.
[[noreturn]] void RaiseEngineError(std::int16_t SessHdl, const String& Context, std::int32_t Code);
// EZuzudEVExpressionError for an expression that could not be calculated.
[[noreturn]] void RaiseExpressionError(std::int16_t SessHdl, const String& Expression, std::int32_t Code);
// EVudavIRAError for an SQL text whose statement could not be prepared (-59): the text from
// the start of the error's line to its column.
[[noreturn]] void RaiseSqlError(std::int16_t SessHdl, std::int16_t StmtHdl, const String& SqlText);
// As RaiseSqlError with the error's row and column given.
[[noreturn]] void raiseSqlErrorAt(std::int16_t SessHdl, std::int32_t Row, std::int32_t Col, const String& SqlText);

// ---- Texts of index keys --------------------------------------------------------------------------------

// A ";" list of field names as a "," list; an empty text or an expression in brackets as is.
String FieldListToCommaText(const String& Text);
// The engine's key description of an index on Fields (";" list): "${A},-${B}" with the
// descending fields of DescFields; "(" Fields ")" for an expression index.
String IndexFieldsToSpec(const String& Fields, const TIndexOptions& Options, const String& DescFields);

}  // namespace client
