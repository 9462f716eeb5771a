#pragma once
// What every data-access component of the engine shares: the exceptions into which negative
// results of the flat interface are turned (always with an English text that says what was
// being done), the component's data-type enumeration and its conversions to the engine's
// column type codes and the platform's field types, the definition collections the
// components publish (engine field definitions, foreign keys, full-text indexes), the
// thread's progress dataset with the two progress callbacks, two texts of index keys, the
// database component with the process-wide list of databases, and the dataset component over
// one table handle with its record buffers.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/client/VuvExtTable.h"
#include "engine/storage/VuvCommonTypes.h"
#include "engine/storage/VuvServices.h"
#include "engine/storage/ZazObjectList.h"
#include "engine/tables/VuvCatalog.h"
#include "platform/db/DB.h"
#include "platform/db/DbParams.h"
#include "platform/db/DbError.h"
#include "platform/db/DbFields.h"
#include "platform/rtl/RtlString.h"
#include "platform/rtl/SysUtils.h"

struct TVuvTableInfo;
enum TVuvBatchMode : std::uint8_t;
struct TVuvCheckSpec;
struct TVuvIntegrityRuleSpec;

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
  // A companion of Base, the platform definition at BaseIndex of the dataset's definitions
  // (made by TVuvFieldDefs::Add with its new platform definition).
  TVuvFieldDef(TCollection* ACollection, TFieldDefs* BaseDefs, TFieldDef* Base, int BaseIndex);
  TFieldDef* FindBase() const;
  // The engine type stored here, corrected to the platform type of the companion.
  void correctDataType();

  std::int16_t FInitialFieldNo = 0;
  TVuvDataType FDataTypeVuv = dtUnknown;
  String FCalcExpression;
  String FSpec;
  int FFieldDefId = -1;
  // Where the companion was last found among the platform definitions: the definition there
  // is taken when it still has the companion's ID (IDs are never reused in a collection), so
  // most look-ups need no search.
  mutable int FBaseHint = 0;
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
  TVuvFieldDef* companionOf(TFieldDef* Base, int Hint = -1);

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

class TVuvDataSet;
class TVuvTable;
class TVuvDatabase;
struct TVuvStructureRecords;

// ---- Database component ---------------------------------------------------------------------------

enum TVuvFlushMode : std::uint8_t { tfmDefault, tfmSecure, tfmFast };
// The database kinds are the engine's (dbtSingleFile); the component calls the folder kind
// dbtDirectory.
using ::TVuvDatabaseType;
constexpr TVuvDatabaseType dbtDirectory = dbtDbDirectory;
using ::TVuvEncryptionMethod;
using ::TVuvManagementLevel;
enum TVuvTransIsolation : std::uint8_t { ttiDirtyRead, ttiReadCommitted, ttiRepeatableRead };
enum TVuvAccessRight : std::uint8_t { tarAppend, tarEdit, tarDelete, tarIndex };
using TVuvAccessRights = rtl::Set<TVuvAccessRight>;

// Asks for a table's password: Key starts empty and Retry false; a handler that sets Retry
// has the table opened again with Key.
using TVuvPasswordEvent = std::function<void(TObject* Sender, const String& TableName, String& Key, bool& Retry)>;

// A table the database opens when it connects, and whether the table takes record edit locks.
class TVuvBaseTableDef : public TNamedItem {
 public:
  using TNamedItem::TNamedItem;
  String ClassName() const override { return u"TVuvBaseTableDef"; }
  bool UseEditLocks() const { return FUseEditLocks; }
  // On a connected database a new value applies at once.
  void SetUseEditLocks(bool Value);
  void Assign(TPersistent* Source) override;

 private:
  bool FUseEditLocks = true;
};

class TVuvBaseTableDefs : public TOwnedCollection {
 public:
  explicit TVuvBaseTableDefs(TVuvDatabase* ADatabase);
  String ClassName() const override { return u"TVuvBaseTableDefs"; }
  TVuvDatabase* Database() const { return FDatabase; }
  TVuvBaseTableDef* Items(int Index) const { return static_cast<TVuvBaseTableDef*>(TCollection::Items(Index)); }
  TVuvBaseTableDef* AddTableDef(const String& Name);
  // Without regard to case; -1 when absent.
  int IndexOf(const String& Name) const;
  TVuvBaseTableDef* Find(const String& Name) const;

 private:
  TVuvDatabase* FDatabase;
};

// One database of the engine, opened through one session of the flat interface. Datasets
// find it by DatabaseName in the process-wide DatabaseList.
class TVuvDatabase : public TCustomConnection {
 public:
  explicit TVuvDatabase(TComponent* AOwner);
  TVuvDatabase(TComponent* AOwner, const String& AName) : TVuvDatabase(AOwner) { SetName(AName); }
  ~TVuvDatabase() override;
  String ClassName() const override { return u"TVuvDatabase"; }

  void SetName(const String& NewName) override;

  // --- Properties
  std::int16_t Handle() const { return FSessionHdl; }
  bool Automatic() const { return FAutomatic; }
  void SetAutomatic(bool Value) { FAutomatic = Value; }
  bool AutoDatabaseName() const { return FAutoDatabaseName; }
  void SetAutoDatabaseName(bool Value);
  std::uint32_t ConnectionId() const { return FConnectionId; }
  const String& ConnectionName() const { return FConnectionName; }
  void SetConnectionName(const String& Value) { FConnectionName = Value; }
  const String& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const String& Value);
  std::int32_t SessionNumber() const { return FSessionNumber; }
  const String& Location() const { return FLocation; }
  // One trailing "\" or "/" is removed.
  void SetLocation(const String& Value);
  const String& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const String& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value);
  TVuvDatabaseType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TVuvDatabaseType Value);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  bool CaretSwitch() const { return FCaretSwitch; }
  void SetCaretSwitch(bool Value);
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value);
  TVuvFlushMode FlushMode() const { return FFlushMode; }
  void SetFlushMode(TVuvFlushMode Value) { FFlushMode = Value; }
  TVuvManagementLevel ManagementLevel() const { return FManagementLevel; }
  void SetManagementLevel(TVuvManagementLevel Value) { FManagementLevel = Value; }
  TVuvEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TVuvEncryptionMethod Value) { FEncryptionMethod = Value; }
  TVuvTransIsolation TransIsolation() const { return FTransIsolation; }
  void SetTransIsolation(TVuvTransIsolation Value) { FTransIsolation = Value; }
  const String& UserName() const { return FUserName; }
  void SetUserName(const String& Value) { FUserName = Value; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& Value) { FPassword = Value; }
  std::int32_t IndexPageSize() const { return FIndexPageSize; }
  void SetIndexPageSize(std::int32_t Value);
  std::int32_t BlobBlockSize() const { return FBlobBlockSize; }
  void SetBlobBlockSize(std::int32_t Value);
  std::int32_t CacheSizeKB() const { return FCacheSize; }
  void SetCacheSizeKB(std::int32_t Value) { FCacheSize = Value; }
  std::int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(std::int32_t Value) { FLockingTimeout = Value; }
  std::int32_t ServerTimeout() const { return FServerTimeout; }
  void SetServerTimeout(std::int32_t Value) { FServerTimeout = Value; }
  std::int32_t LogLevel() const { return FLogLevel; }
  void SetLogLevel(std::int32_t Value);
  TVuvBaseTableDefs& TableDefs() { return *FTableDefs; }
  TVuvPasswordEvent OnPassword;

  // --- Tables
  // The relation handle of the table, opened in the session when it is not open yet.
  std::int16_t OpenTable(const String& TableName, const String& Key, bool AExclusive,
                         const TVuvAccessRights& AccessRights, TVuvFlushMode AFlushMode);
  void AddTable(const String& TableName);
  void RemoveTable(const String& TableName);
  void CloseCachedTables();
  void CloseDataSets();
  void RefreshDataSets();
  void GetTableNames(TStringList& List, bool SystemTables);
  std::unique_ptr<TStringList> CreateTableNameList();
  std::uint16_t CalcOpenRights(bool AExclusive, const TVuvAccessRights& AccessRights, TVuvFlushMode AFlushMode) const;
  std::int16_t InternalOpenTable(const String& TableName, const String& Key, bool Force, std::uint16_t Rights);
  void SetTableEditLocks(const String& TableName, bool UseEditLocks);

  // --- The database as a whole
  void CreateDatabase();
  void DeleteDatabase();
  void Compress();
  void Backup(const String& TargetLocation, TVuvDatabaseType ADatabaseType);
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction();
  // Runs an SQL command through a query component of its own; answers the rows it changed.
  std::int32_t Execute(const String& SQL, TParams* Params);
  void GetPropertyDescriptions(TStringList* PropDescr);
  // Checks CheckTable (every table of the database when nil), reporting progress to it, and
  // opens ResultTable (closed first) on the engine's table of what the check found;
  // "Checking database" when the engine refuses.
  void Check(TVuvTable* CheckTable, TVuvTable* ResultTable);

  // Procedural program: loading one has no effect (the session compiles none); a procedure
  // of the session's program runs on the tables of the open datasets, looked for in every
  // unit of the program. OutParams comes back with every element unassigned.
  void LoadProgram(const String& ProgramName);
  void ExecuteProcedure(const String& ProcedureName, const Variant& InParams, Variant& OutParams);

  // A dataset joins or leaves; an automatic database frees itself when its last one leaves.
  void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr) override;
  void UnRegisterClient(TObject* Client) override;

  // The engine's callbacks, handed to the flat interface.
  static std::int16_t SessionPasswordCallback(std::int16_t SessHdl, const String& TableName, char16_t* KeyBuffer,
                                              std::int32_t KeySize);
  static void TableChangeCallback(std::int16_t SessHdl, std::int16_t TableHdl, std::int32_t DeletedRecordNo,
                                  std::int32_t MovedRecordNo);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() override { return FSessionHdl > 0; }
  void Loaded() override;

 private:
  friend class TVuvDataSet;
  // Raises "Cannot perform this action on a disconnected database" when not connected.
  void checkConnected();
  void applySettings();
  void MakeUniqueDatabaseName();
  void UpdateDataSetNames();
  // Creates a session for CreateDatabase / DeleteDatabase, runs Work on it and deletes it.
  void withCallSession(const std::function<void()>& Work);

  std::int16_t FSessionHdl = 0;
  bool FAutomatic = false;
  String FConnectionName;
  std::uint32_t FConnectionId = 0;
  String FPrivateDir;
  String FDatabaseName;
  std::int32_t FSessionNumber = 0;
  String FLocation;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FCaseSensitive = false;
  bool FCaretSwitch = false;
  bool FAutoCreateIndexes = true;
  TVuvFlushMode FFlushMode = tfmDefault;
  bool FSharedReadOnly = false;
  TVuvDatabaseType FDatabaseType = dbtDirectory;
  TVuvManagementLevel FManagementLevel = tmlUnmanaged;
  TVuvEncryptionMethod FEncryptionMethod = temDefault;
  String FUserName;
  String FPassword;
  bool FAutoDatabaseName = false;
  std::int32_t FBlobBlockSize = 512;
  std::int32_t FIndexPageSize = 4096;
  TVuvTransIsolation FTransIsolation = ttiDirtyRead;
  std::int32_t FLogLevel = 0;
  std::int32_t FCacheSize = 40960;
  std::int32_t FLockingTimeout = 20000;
  std::int32_t FServerTimeout = 0;
  std::unique_ptr<TVuvBaseTableDefs> FTableDefs;
  // Datasets that hold this component as their database (they forget it when it goes).
  std::vector<TVuvDataSet*> FAttached;
};

// The process-wide list of every database component (not owning them). Walks over it hold
// its re-entrant lock (Acquire / Release), also inside the engine's callbacks.
using TVuvDatabaseList = ZazSynchronizedObjectList<TVuvDatabase>;
// The list, or nullptr when none exists (before start-up and after the last component left
// a shut-down list).
TVuvDatabaseList* DatabaseList();
// Counted: the first call creates the list. The last FinalizeDatabaseList frees it once it
// is empty; a component still alive then removes itself later and the list goes with the
// last one. A component made without start-up creates the list for itself.
void InitializeDatabaseList();
void FinalizeDatabaseList();

// ---- Dataset component ------------------------------------------------------------------------------

enum TVuvFilterMethod : std::uint8_t { tfeDefault, tfeAuto, tfeStatic, tfeIncremental };
enum TOutOfTableState : std::uint8_t { ootNone, ootBOT, ootEOT };
enum TKeyIndex : std::uint8_t { kiLookup, kiRangeStart, kiRangeEnd };
constexpr int kKeyIndexCount = kiRangeEnd + 1;

struct TBlobInfo {
  std::vector<std::uint8_t> Data;
  bool Loaded = false;
  bool Modified = false;
};

// One link of a record's relation column: the id stored, the id wanted and its display text.
struct TRelation {
  std::int32_t OldRecordId = 0;
  std::int32_t NewRecordId = 0;
  String Indication;
};
// A record's list of links of one relation column. A position may be empty (nullptr).
class TRelations : public TObject {
 public:
  int Count() const { return static_cast<int>(FRelationList.size()); }
  // The link at Index; nullptr for an empty position.
  TRelation* Items(int Index) const { return FRelationList[static_cast<std::size_t>(Index)].get(); }
  // Frees every link; the positions stay, empty.
  void Clear();
  // The list grows with empty positions until AIndex exists; an empty position gets a new link
  // (stored id -1, none yet); the link's wanted id and text become ARecordId and AIndication.
  void SetLink(int AIndex, std::int32_t ARecordId, const String& AIndication);
  // Every link's wanted id becomes 0 (to be removed when the record is written).
  void RemoveAllLinks();
  // The texts of the live links (wanted id above 0, text not empty) joined with "/".
  String Text() const;

 private:
  std::vector<std::unique_ptr<TRelation>> FRelationList;
};

// The picture or sound format a blob value is marked with.
enum TVuvBlobFormat : std::uint8_t { tbfUnknown, tbfBMP, tbfPCX, tbfWAV, tbfWMF, tbfGIF, tbfJPG, tbfPNG };

using TResolveLinkEvent = std::function<void(TObject* Sender, std::int32_t FieldNo, const String& LinkInfo,
                                             std::int32_t& RecordId, bool& Cancel)>;
using TVuvWriteFieldErrorEvent = std::function<void(TObject* Sender, TField* Field, Exception& E, TDataAction& Action)>;

// The engine's dataset over one table handle of the flat interface: record buffers holding
// the engine record as the handle gives it, fields decoded from it and encoded into it.
// The table and query components open the handle (OpenHandle).
class TVuvDataSet : public TDataSet {
 public:
  explicit TVuvDataSet(TComponent* AOwner);
  ~TVuvDataSet() override;
  String ClassName() const override { return u"TVuvDataSet"; }

  // Offsets inside the 16-byte record information of a record buffer.
  static constexpr int kRecInfoSequenceNo = 0;
  static constexpr int kRecInfoBookmarkFlag = 4;
  static constexpr int kRecInfoRecordNo = 5;
  static constexpr int kRecInfoDeleted = 9;
  static constexpr int kRecInfoSize = 16;
  static constexpr int kCacheGrowth = 100;

  std::int16_t Handle() const { return FTableHdl; }
  const String& DatabaseName() const { return FDatabaseName; }
  // One trailing "\" or "/" is removed; an open dataset is closed and opened again.
  void SetDatabaseName(const String& Value);
  // The database component of DatabaseName, found or made, and connected.
  TVuvDatabase* Database();
  // The attached database, or nullptr (nothing is found, made or connected).
  TVuvDatabase* AttachedDatabase() const { return FDatabase; }
  // The database's location ("\" for a single-file database).
  String GetDatabaseLocation();
  String Version() const;
  void SetVersion(const String&) {}
  TVuvFieldDefs& FieldDefsVuv() { return *FFieldDefsVuv; }
  void SetFieldDefsVuv(TVuvFieldDefs* Value) { FFieldDefsVuv->Assign(Value); }
  TVuvForeignKeyDefs& ForeignKeyDefs() { return *FForeignKeyDefs; }
  void SetForeignKeyDefs(TVuvForeignKeyDefs* Value) { FForeignKeyDefs->Assign(Value); }
  TVuvFilterMethod FilterMethod() const { return FFilterMethod; }
  void SetFilterMethod(TVuvFilterMethod Value) { FFilterMethod = Value; }
  bool ResolveAlways() const { return FResolveAlways; }
  void SetResolveAlways(bool Value) { FResolveAlways = Value; }
  bool CacheBlobs() const { return FCacheBlobs; }
  std::int32_t TableLevel() const { return FTableLevel; }
  // The record number of the active record (0 while inserting, -1 for an empty dataset).
  std::int32_t RecordNo();
  void Assign(TPersistent* Source) override;

  // --- Record buffer layout
  int RecordSize() const { return FRecordSize; }
  int RecBufSize() const { return FRecBufSize; }
  int BlobCacheOfs() const { return FBlobCacheOfs; }
  int RelationsOfs() const { return FRelationsOfs; }
  int RecInfoOfs() const { return FRecInfoOfs; }
  // The buffer the fields read and write in the present state (nullptr when none).
  TRecordBuffer GetActiveRecBuf();
  // The value of an 8-bit text column's field in the buffer of the present state, read in
  // place as the field's GetData would copy it out (at most the field's size, up to its first
  // zero byte): 1 with Text, 0 for a null value, -1 when the field is no such column's (it is
  // then read the general way).
  int StringFieldText(const TField& Field, std::string_view& Text);
  // Empties a buffer: record, calculated fields, cache slots, record information.
  void ClearRecord(TRecordBuffer Buffer);

  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) override;
  bool SetFieldText(TField* Field, const String& Text) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool IsSequenced() override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;

  // Expression services: an expression of the procedural language calculated on the active
  // record, a condition decided on it, and values replaced by expressions in every record
  // that satisfies a condition (the number of records changed).
  Variant CalcExpression(const String& Expression);
  bool IsConditionValid(const String& Condition);
  std::int32_t Replace(const String& Filter, const String& Fields, const String& Expressions);

  // --- Navigation, filters and search
  // The provider's reset: opens the dataset and goes to its first record.
  void PSReset();
  // Installs FilterText (and, in the table component, WordFilter) as the cursor's filter
  // condition with the mode word of FilterMethod and Options; "Setting filter" on failure.
  virtual void SetCursorFilter(const String& FilterText, const String& WordFilter, const TFilterOptions& Options);
  // The word part of a cursor filter, installed after the condition and before the filter is
  // switched on again; the base dataset has none (the table component evaluates words).
  virtual void SetCursorWordFilter(const String& /*FilterText*/, const String& /*WordFilter*/) {}
  // Installs the filter properties when the cursor's filter is out of date.
  void ApplyFilterIfNeeded();
  // The mode word of the filter properties with Options.
  std::int16_t CursorFilterMode(const TFilterOptions& Options) const;
  // The filter text (the platform's Filter forwards here): installed at once while filtered,
  // else kept until the filter is switched on; a filtered dataset goes to its first record.
  const String& FilterW() const { return FFilterW; }
  void SetFilterW(const String& Value);
  void SetFilterText(const String& Value) override;
  // Full-text words of the filter (the table component evaluates them).
  const String& WordFilter() const { return FWordFilter; }
  void SetWordFilter(const String& Value);
  void SetFilterOptions(const TFilterOptions& Value) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  // Sequence numbers on a sequenced cursor, record numbers otherwise.
  void SetRecNo(int Value) override;
  void SetRecordNo(std::int32_t Value);
  bool Locate(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options) override;
  // The visible record stays; the cursor is marked moved.
  Variant Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) override;
  // Value as a literal of the condition syntax for Field's column kind.
  String VariantToSqlLiteral(const Variant& Value, TField* Field);
  // The condition Locate searches with.
  String LocateCondition(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options);
  // Selections: the cursor's marked records.
  void AddToSelection(std::int32_t RecordNo);
  void AddToSelection(const String& Filter);
  void RemoveFromSelection(std::int32_t RecordNo);
  void RemoveFromSelection(const String& Filter);
  void IntersectSelection(const String& Filter);
  bool IsSelected(std::int32_t RecordNo);
  void ClearSelection();
  void ActivateSelection();

 protected:
  bool FindRecord(bool Restart, bool GoForward) override;
  // Moves the cursor by Delta (from the start or end with Restart; over the marks with
  // UseMarks), past the records OnFilterRecord rejects; the last move's answer.
  std::int32_t MoveWithFilter(std::int32_t Delta, bool Restart, bool UseMarks);
  bool LocateRecord(const String& KeyFields, const Variant& KeyValues, const TLocateOptions& Options,
                    bool SyncCursor);
  // OnFilterRecord's answer for the record in Buffer.
  bool acceptedByHandler(TRecordBuffer Buffer);
  // The filter properties installed again after a locate through the handler; the cursor
  // back on RecordNo (when above 0).
  void restoreFilterAfterLocate(std::int32_t RecordNo);

 public:

  TResolveLinkEvent OnResolveLink;
  TVuvWriteFieldErrorEvent OnWriteFieldError;
  TVuvProgressEvent OnProgress;

  // Editing, blobs and relation columns
  // Appends a copy of the current record (the engine duplicates it); the copy is modified.
  void AppendCopy();
  // Marks the current record modified.
  void Invalidate();
  // Places the cursor on the active record and hands an edited buffer to it.
  void BeginStoredProcedure();
  // The platform's Post and Cancel; key editing then ends.
  void Post() override;
  void Cancel() override;
  // Key editing for the key and range operations: the key buffer KeyIndex (emptied with Clear).
  void BeginKeyEditing(TKeyIndex KeyIndex, bool Clear);
  void EndKeyEditing();
  TKeyIndex CurrentKeyIndex() const { return FCurrentKeyIndex; }
  // The key buffer KeyIndex of the open dataset, made (empty, as a new record buffer) when
  // first asked for: most datasets never search by key. nullptr while the cursor is closed.
  TRecordBuffer KeyBuffer(TKeyIndex KeyIndex);
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // The cached value of a blob field for Buffer, read from the engine when not loaded yet. The
  // reference stays valid until the buffer's cache slot is released.
  std::vector<std::uint8_t>& GetBlobBytes(TField* Field, TRecordBuffer Buffer);
  void SetBlobBytes(TField* Field, TRecordBuffer Buffer, std::vector<std::uint8_t> Data);
  // Stores Count bytes of Source (from SourceOffset) at TargetOffset of the cached value, which
  // then ends after them.
  void StoreBlobPart(TField* Field, TRecordBuffer Buffer, std::int64_t Count, const void* Source,
                     std::int64_t SourceOffset, std::int64_t TargetOffset);
  bool IsBlobModified(TField* Field, TRecordBuffer Buffer);
  // Marks the cached value changed, so that the record's next write stores it.
  void SetBlobModified(TField* Field, TRecordBuffer Buffer);
  // Stores a link to FileName (relative to the database's location) as the field's value.
  void LinkBlob(TBlobField* Field, const String& FileName);
  // The relative file name of the active record's linked blob; empty for any other value.
  String GetLinkedBlobFileName(TBlobField* Field);
  // The record id a link field of the active record holds / stores one.
  std::int32_t GetLinkData(TField* Field);
  void SetLinkData(TField* Field, std::int32_t RecordId);
  std::int32_t GetEnumValue(std::int32_t FieldNo, const String& EnumStr);
  // The engine kind of a data field (dtUnknown for calculated and lookup fields).
  TVuvDataType ColumnKind(const TField* Field) const;

 protected:
  // The stored value of a blob field of Buffer's record; the cursor's position is kept.
  std::vector<std::uint8_t> ReadBlob(TField* Field, TRecordBuffer Buffer);

 private:
  TBlobInfo& blobInfo(TField* Field, TRecordBuffer Buffer);
  void writeBlobs();
  void writeRelations();
  // Rebuilds a relation field's list of Buffer from a "/" separated text.
  void setRelationText(TField* Field, TRecordBuffer Buffer, const String& Text);
  // Resolves a link text as the link fields do; false when it stays unresolved.
  bool tryResolveLink(int FieldNo, const String& Text, std::int32_t& RecordId);
  // The folder linked blob names are relative to.
  String linkedBlobBase();

 public:
  // Saving to a file
  // Exports every record into FileName in Format through a batch move in copy mode, reporting
  // to OnProgress; the number of records saved.
  std::int32_t SaveToFile(const String& FileName, TVuvTableFormat Format);

 protected:
  // Opens the table handle (FTableHdl); the table and query components override it.
  virtual void OpenHandle() {}
  // The engine removed record DeletedRecordNo (MovedRecordNo took its number, or 0).
  void TableChanged(std::int32_t DeletedRecordNo, std::int32_t MovedRecordNo);

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int GetRecordSize() override { return FRecordSize; }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  // The move to the start reads the first record: one move instead of InternalFirst's and the
  // fetch's.
  TGetResult GetFirstRecord(TRecordBuffer Buffer, bool DoCheck) override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* Bookmark) override;
  void InternalHandleException() override {}
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  bool IsCursorOpen() const override { return FTableHdl > 0; }
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  bool GetCanModify() override { return FCanModify; }
  TFieldClass GetFieldClass(TFieldType FieldType) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void OpenCursor(bool InfoQuery = false) override;

  // Finds (or makes) the database component and connects it.
  void AttachDatabase();
  std::int16_t SessionHdl() const { return FDatabase != nullptr ? FDatabase->Handle() : -1; }

  // Record information of a buffer.
  std::int32_t sequenceNoOf(TRecordBuffer Buffer) const;
  void setSequenceNo(TRecordBuffer Buffer, std::int32_t Value);
  std::int32_t recordNoOf(TRecordBuffer Buffer) const;
  void setRecordNo(TRecordBuffer Buffer, std::int32_t Value);
  bool deletedMark(TRecordBuffer Buffer) const;
  void setDeletedMark(TRecordBuffer Buffer, bool Value);

  std::int16_t FTableHdl = 0;

 private:
  friend class TVuvDatabase;
  // Query component: its open narrows FCanModify, its ExecSQL forgets the database.
  friend class TVuvQuery;
  friend class TVuvTable;
  // Cache slots of a buffer.
  std::int32_t blobSlot(TRecordBuffer Buffer) const;
  std::int32_t relationSlot(TRecordBuffer Buffer) const;
  void releaseBlobSlot(TRecordBuffer Buffer);
  void releaseRelationSlot(TRecordBuffer Buffer);
  std::int32_t takeBlobSlot(TRecordBuffer Buffer);
  std::int32_t takeRelationSlot(TRecordBuffer Buffer, int FieldNo);
  // Moves the table handle and fills Buffer (Algorithms of fetching a record).
  TGetResult FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck);
  // The rest of FetchRecord once the table handle moved with result R.
  TGetResult takeFetched(std::int32_t R, TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck);
  void ReadRecord(TRecordBuffer Buffer);
  void GotoRecordNo(std::int32_t RecordNo);
  void WriteRecord();
  // Field values: decoding and encoding of data fields.
  bool readDataField(TField* Field, TRecordBuffer RecBuf, void* Buffer);
  void writeDataField(TField* Field, TRecordBuffer RecBuf, const void* Buffer);
  std::int32_t ResolveLink(int FieldNo, const String& Text, const String& FieldName);
  // The buffer's list of links of a relation field, read from its relation table when the
  // buffer's relation slot does not hold it yet.
  TRelations* GetRelations(TField* Field, TRecordBuffer Buffer);
  void forgetDatabase();

  bool FCacheBlobs = true;
  std::uint16_t FRecordSize = 0;
  std::uint16_t FBlobCacheOfs = 0;
  std::uint16_t FRelationsOfs = 0;
  std::uint16_t FRecInfoOfs = 0;
  std::uint16_t FRecBufSize = 0;
  std::vector<std::vector<TBlobInfo>> FBlobInfoList;
  std::vector<std::vector<std::unique_ptr<TRelations>>> FRelationInfoList;
  std::int32_t FFilteredRecordCount = -1;
  std::unique_ptr<TVuvFieldDefs> FFieldDefsVuv;
  std::unique_ptr<TVuvForeignKeyDefs> FForeignKeyDefs;
  bool FResolveAlways = false;
  TVuvFilterMethod FFilterMethod = tfeDefault;
  TRecordBuffer FFilterBuffer = nullptr;
  String FWordFilter;
  std::int32_t FCopyBaseRecordNo = 0;
  std::int32_t FTableLevel = 0;
  bool FCanModify = false;
  String FDatabaseName;
  TVuvDatabase* FDatabase = nullptr;
  TOutOfTableState FOutOfTableState = ootNone;
  String FFilterW;
  bool FFilterUpdated = false;
  TRecordBuffer FKeyBuffers[kKeyIndexCount] = {};
  TKeyIndex FCurrentKeyIndex = kiLookup;
  // Engine facts of each data field by field number (1-based; entry 0 unused): filled on
  // open from the engine field definitions, so that decoding needs no search.
  struct ColumnInfo {
    TVuvDataType Type = dtUnknown;
    std::int16_t BufPosition = 0;
    std::int16_t BufSize = 0;
    bool NullByte = false;
    bool Required = false;
    std::int32_t Size = 0;
    std::int32_t Precision = 0;
    String Spec;
    std::vector<String> EnumItems;
  };
  std::vector<ColumnInfo> FColumns;
  // The last condition IsConditionValid compiled, kept for the handle and session it was
  // compiled for, so that a walk asking the same condition of every record compiles it once.
  // Closing the handle forgets it (a handle number may later name another table).
  struct CompiledCondition {
    String Text;
    std::int16_t Session = 0;
    std::int16_t Table = 0;
    std::vector<std::uint8_t> Tokens;
    // The table handle list the evaluation is given, kept with the code so that a walk
    // asking on every record makes no list of its own.
    std::vector<std::int16_t> Tables;
  };
  CompiledCondition FCompiledCondition;
  void forgetCompiledCondition();
};

// A stream over a blob, memo or wide-memo value of a dataset's active record, on the
// dataset's blob cache. A blob column's value starts with a 16-bit header
// h = 2 * format - 1 + embedded; an embedded value's data follows at offset 2, otherwise a
// 16-bit length L, L bytes (a linked file's name) and the data at 4 + L. Memos have no header.
class TVuvBlobStream : public TStream {
 public:
  TVuvBlobStream(TBlobField* Field, TBlobStreamMode Mode);
  ~TVuvBlobStream() override;
  TVuvBlobStream(const TVuvBlobStream&) = delete;
  TVuvBlobStream& operator=(const TVuvBlobStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Positions count from the value's data; a position before it stops there.
  std::int32_t Seek(std::int32_t Offset, std::uint16_t Origin);
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
  std::int64_t GetSize() override;
  // The size of a value is set by writing it.
  void SetSize(std::int64_t NewSize) override;
  void SetSize(std::int32_t NewSize);
  // Buffer gets (Count + 1) div 2 characters from the start of the stored bytes (at most the
  // bytes there are); the length in characters.
  std::int32_t ReadWideString(String& Buffer, std::int32_t Count);
  TVuvBlobFormat Format() const { return FFormat; }
  bool Embedded() const { return FEmbedded; }

 private:
  std::int64_t storedSize();
  std::vector<std::uint8_t>* stored();

  TVuvDataSet* FDataSet = nullptr;
  TBlobField* FField = nullptr;
  TRecordBuffer FBuffer = nullptr;
  bool FReadOnly = false;
  bool FOpened = false;
  std::int64_t FStartPos = 0;
  std::int64_t FPosition = 0;
  bool FModified = false;
  TVuvBlobFormat FFormat = tbfUnknown;
  bool FEmbedded = true;
  bool FIsBlobColumn = false;
};

// The field classes of the dataset: a link column reads and writes its record id as an
// integer; a large integer takes any variant; a blob field shows a wide memo as UTF-16 text.
class TVuvStringField : public TStringField {
 public:
  explicit TVuvStringField(TComponent* AOwner) : TStringField(AOwner) {}
  String ClassName() const override { return u"TVuvStringField"; }
  String GetAsString() const override;
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
};

class TVuvWideStringField : public TWideStringField {
 public:
  explicit TVuvWideStringField(TComponent* AOwner) : TWideStringField(AOwner) {}
  String ClassName() const override { return u"TVuvWideStringField"; }
  std::int32_t GetAsInteger() const override;
  void SetAsInteger(std::int32_t Value) override;
};

class TVuvLargeIntField : public TLargeintField {
 public:
  explicit TVuvLargeIntField(TComponent* AOwner) : TLargeintField(AOwner) {}
  String ClassName() const override { return u"TVuvLargeIntField"; }

 protected:
  void SetVarValue(const Variant& Value) override;
};

class TVuvBlobField : public TBlobField {
 public:
  explicit TVuvBlobField(TComponent* AOwner) : TBlobField(AOwner) {}
  String ClassName() const override { return u"TVuvBlobField"; }
  String GetAsString() const override;
  void SetAsString(const String& Value) override;
  String GetAsWideString() const override;
  void SetAsWideString(const String& Value) override;
  Variant GetAsVariant() const override;

 protected:
  void SetVarValue(const Variant& Value) override;

 private:
  bool isWideMemo() const;
};

// ---- Table component ------------------------------------------------------------------------------------

enum TVuvLockType : std::uint8_t { tltWriteLock, tltTotalLock };
enum TVuvTableOpenMode : std::uint8_t { tomDefault, tomForce };

// The master link of a table component: the platform's master link, marked when the link is
// the one the engine's link model makes between the two tables.
class TVuvMasterDataLink : public TMasterDataLink {
 public:
  explicit TVuvMasterDataLink(TDataSet* ADataSet) : TMasterDataLink(ADataSet) {}
  String ClassName() const override { return u"TVuvMasterDataLink"; }
  bool IsAdlLink() const { return FIsAdlLink; }
  void SetIsAdlLink(bool Value) { FIsAdlLink = Value; }

 private:
  bool FIsAdlLink = false;
};

// The dataset component of one engine table: a relation opened in the database's session
// and a table cursor on it, ordered by an index or by ad-hoc column names, searched by key,
// confined to ranges, emptied and locked as a whole.
class TVuvTable : public TVuvDataSet {
 public:
  explicit TVuvTable(TComponent* AOwner);
  ~TVuvTable() override;
  String ClassName() const override { return u"TVuvTable"; }
  void Assign(TPersistent* Source) override;

  // --- Properties
  const String& TableName() const { return FTableName; }
  // A different name closes the table first (outside loading) and tells the links.
  void SetTableName(const String& Value);
  TVuvEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TVuvEncryptionMethod Value) { FEncryptionMethod = Value; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& Value) { FPassword = Value; }
  std::int16_t RltnHdl() const { return FRltnHdl; }
  bool ReadOnly() const { return FReadOnly; }
  // The table must be closed.
  void SetReadOnly(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  const String& IndexName() const { return FIndexName; }
  // Keeps the current record when the table is open.
  void SetIndexName(const String& Value);
  const String& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const String& Value);
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  void SetIndexDefs(TIndexDefs* Value) { FIndexDefs->Assign(Value); }
  TVuvFulltextIndexDefs& FulltextIndexDefs() { return *FFulltextIndexDefs; }
  // Takes the given collection itself.
  void SetFulltextIndexDefs(TVuvFulltextIndexDefs* Value);
  const String& FulltextIndexName() const { return FFulltextIndexName; }
  void SetFulltextIndexName(const String& Value) { FFulltextIndexName = Value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  TVuvTable* FullTextTable() const { return FFullTextTable; }
  void SetFullTextTable(TVuvTable* Value) { FFullTextTable = Value; }
  TVuvMasterDataLink& MasterLink() { return *FMasterLink; }
  TDataSource* MasterSource() const { return FMasterSource; }
  const String& DetailFields() const { return FDetailFields; }
  const String& LangDriver() const { return FLangDriverOld; }
  void SetLangDriver(const String& Value) { FLangDriverOld = Value; }
  const String& Collation() const { return FCollation; }
  void SetCollation(const String& Value) { FCollation = Value; }
  std::int32_t Capacity() const { return FCapacity; }
  void SetCapacity(std::int32_t Value) { FCapacity = Value; }
  TVuvFlushMode FlushMode() const { return FFlushMode; }
  void SetFlushMode(TVuvFlushMode Value) { FFlushMode = Value; }
  TVuvTableOpenMode OpenMode() const { return FOpenMode; }
  void SetOpenMode(TVuvTableOpenMode Value) { FOpenMode = Value; }
  // 1 to 6 (the refusal's text names 5, as the stored components expect).
  void SetTableLevel(std::int32_t Value);

  // --- Key search and ranges
  void SetKey();
  void EditKey();
  bool GotoKey();
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  void GotoNearest();
  void GotoCurrent(TVuvTable* Table);
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);

  // --- The table as a whole
  void EmptyTable();
  void DeleteAll();
  // Moves the records of ASource into this table in AMode through a batch move that reports
  // to this table's OnProgress; the number of records moved.
  std::int32_t BatchMove(TDataSet* ASource, TVuvBatchMode AMode);
  void LockTable(TVuvLockType LockType);
  void UnlockTable(TVuvLockType LockType);
  bool Exists();
  String ShortName() const;
  String TableFileName();
  void GetUsage(TVuvTableUsage& Usage);
  void SetNextAutoIncValue(std::int16_t FieldNo, std::int32_t Value);
  void GetIndexNames(TStringList& List);

  // --- Structure, indexes and full-text indexes
  // Creates the table's files from FieldDefsVuv, IndexDefs, the checks and foreign keys; the
  // secondary indexes and full-text indexes follow the table. The table must be closed.
  void CreateTable();
  // Adds an index, opening the table for the call when it is closed.
  void AddIndex(const String& Name, const String& Fields, const TIndexOptions& Options,
                const String& DescFields = String());
  void DeleteIndex(const String& Name);
  // Rebuilds an index of the open table from its records.
  void UpdateIndex(const String& Name);
  // Restructures the open table to the component's definitions and TableLevel; the table is
  // opened again whether or not that succeeds, and a failure raises the restructuring's error.
  void AlterTable();
  // Restructures the open table with its own definitions, rebuilding its files.
  void RepairTable();
  void DeleteTable();
  // A new name in the same folder; the table must be closed.
  void RenameTable(const String& NewTableName);
  void AddFulltextIndex2(const String& Name, const String& Fields, const String& Dictionary,
                         const String& AdditionalSeparators);
  // The older kind below level 4: a keyword table TableName + "_Keywords" linked through the
  // relation column RelationField (made, and the table restructured, when the column is not
  // there yet), then filled from Fields. FullTextTable is the keyword table's component when
  // assigned; otherwise one is opened for the build.
  void AddFulltextIndex(const String& Fields, const String& RelationField, const String& CounterIndexFileName,
                        std::int32_t Limit);
  // Fills the older kind's keyword table (FullTextTable, which must be open) from Fields;
  // CounterIndexFileName names a file of words never indexed, Limit the most records a word
  // may be found in to be indexed (0: no limit).
  void UpdateFulltextIndex(const String& Fields, const String& RelationField, const String& CounterIndexFileName,
                           std::int32_t Limit);
  void UpdateFulltextIndex(const String& Name);
  // Below level 4 Name is the relation column of an older full-text index: the column goes and
  // its keyword table is deleted.
  void DeleteFulltextIndex(const String& Name);

  // --- Master/detail
  // Refuses a source that leads back to this table ("Circular datalinks are not allowed").
  void SetMasterSource(TDataSource* Value);
  // While open, the master link's field names (empty for a link of the engine's own model).
  String MasterFields() const;
  void SetMasterFields(const String& Value);
  void SetDetailFields(const String& Value);

 protected:
  void OpenHandle() override;
  void InternalOpen() override;
  void InternalClose() override;
  TDataSource* GetDataSource() const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DefChanged(TObject* Sender) override;

  // Applies IndexFieldNames when set, else IndexName when set.
  void ApplyOrder();
  void ApplyIndexName();
  void ApplyIndexFieldNames();
  // The fields of the active index, in key order; raises without an active index. A named
  // index's answer is kept while the order, the index definitions and the open handle stay as
  // they were, so that a key search typed letter by letter does not look the fields up again.
  std::vector<TField*> IndexKeyFields();
  // Forgets the kept answer of IndexKeyFields.
  void forgetKeyFields() { FKeyFields.Valid = false; }
  // Whether the kept answer of IndexKeyFields still holds for the open handle and the order.
  bool keyFieldsKept() const {
    return FKeyFields.Valid && FKeyFields.Table == FTableHdl && FKeyFields.IndexName == FIndexName &&
           FKeyFields.IndexFieldNames == FIndexFieldNames;
  }
  // Assigns Values to the first fields of the active index in a key buffer.
  void SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values);
  // Installs the range of the two key buffers over the first StartCount / EndCount key
  // fields (0: all of them).
  void SetCursorRange(std::int32_t StartCount, std::int32_t EndCount);
  // After an emptying: fresh buffers on the first record, links told.
  void AfterEmptying();
  // Deletes the records of the filter text; the flat result.
  std::int16_t deleteFilterRecords();

  // The word filter: the table's full-text index from level 4, a keyword table below it.
  void SetCursorWordFilter(const String& FilterText, const String& WordFilter) override;

  // Structure and master/detail
  void UpdateIndexDefs() override;
  void InternalInsert() override;
  // Reads the index, full-text, check and foreign-key definitions of the open relation.
  void ReadDefinitions();
  void buildStructureRecords(TVuvStructureRecords& Records);
  // Runs Work with the table open, closing it again when it was closed.
  void withOpenTable(const std::function<void()>& Work);
  void createIndexOn(std::int16_t Rltn, const String& Name, const String& Fields, const TIndexOptions& Options,
                     const String& DescFields);
  // The master link follows MasterSource: the engine's own link between two engine tables
  // when no master fields are named, else the named fields.
  void SetupMasterLink();
  // Confines the table to the master's current record: an engine link to an engine master,
  // an SQL filter of the master's values otherwise. True when the engine linked the cursor to
  // an engine master.
  bool ApplyMasterLink();
  void MasterChanged();
  void MasterDisabled();
  String MasterLinkTextFor(TVuvTable& Master);
  // The engine's description of IndexName, the order of a linked detail: kept while the
  // definitions of the cursor's relation stay as they were.
  const String& knownIndexSortOrder();
  // The number and name of a table's first record-id column (0 when it has none).
  static std::int16_t autoIncColumnOf(TVuvTable& Table, String& Name);

  String FTableName;
  TVuvEncryptionMethod FEncryptionMethod = temDefault;
  String FPassword;
  std::int16_t FRltnHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  String FIndexName;
  String FIndexFieldNames;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::unique_ptr<TVuvFulltextIndexDefs> FFulltextIndexDefs;
  String FFulltextIndexName;
  bool FStoreDefs = false;
  TVuvTable* FFullTextTable = nullptr;
  std::unique_ptr<TVuvMasterDataLink> FMasterLink;
  TDataSource* FMasterSource = nullptr;
  String FMasterFields;
  String FDetailFields;
  String FLangDriverOld;
  String FCollation;
  std::int32_t FCapacity = 10000000;
  TVuvFlushMode FFlushMode = tfmDefault;
  TVuvTableOpenMode FOpenMode = tomDefault;
  struct KeyFields {
    bool Valid = false;
    String IndexName;
    String IndexFieldNames;
    std::int16_t Table = 0;
    std::vector<TField*> Fields;
  };
  KeyFields FKeyFields;
  // Told apart at every opening of the table's cursor: what was worked out from the table's
  // structure while it was open holds until the next opening.
  std::uint64_t FOpenSerial = 0;
  // The engine link text to a master, worked out once for the pair's present openings and
  // field names instead of at every master record.
  struct LinkTextCache {
    const TVuvTable* Master = nullptr;
    std::uint64_t MasterSerial = 0;
    std::uint64_t OwnSerial = 0;
    String MasterFields;
    String DetailFields;
    String Text;
  };
  LinkTextCache FLinkText;
  // The description of an index the links were last given, with the relation handle, index name
  // and definition serial it was read under (serial 0: nothing kept).
  struct SortOrderCache {
    std::uint64_t Serial = 0;
    std::int16_t RltnHdl = 0;
    String IndexName;
    String Text;
  };
  SortOrderCache FSortOrder;
};

// The dataset the calling thread's long operations report to (nullptr: none).
void SetProgressDataSet(TVuvDataSet* DataSet);
TVuvDataSet* ProgressDataSet();
// Progress functions for the engine: Position x 100 div Total percent (100 when Total is 0 or
// below) to OnProgress of the thread's progress dataset, or of the dataset given as the
// callback's argument; 1 when the handler asks to stop, else 0.
std::int16_t ThreadProgressCallback(std::int32_t Position, std::int32_t Total);
std::int16_t DataSetProgressCallback(std::int32_t Position, std::int32_t Total, void* DataSet);

// ---- Expressions --------------------------------------------------------------------------------------

// The value of an expression of the procedural language compiled and evaluated in Session
// on the records the table handles stand on (the first one's table primary), in the context
// class ContextClassId (a class above 0 is handed to the session first): null for a value
// that is not assigned; unassigned for a type without a variant form. A text that does not
// compile or evaluate raises EZuzudEVExpressionError.
Variant CalcExpressionValue(std::int16_t Session, const std::vector<std::int16_t>& Tables, std::int32_t ContextClassId,
                            const String& Expression);
// The items of a list of expressions separated by commas; a comma inside single or double
// quotes belongs to its item. Items are kept as written, blanks included.
std::vector<String> SplitExpressions(const String& Text);

// ---- Turning flat results into exceptions ------------------------------------------------------------

// Raises for a negative Code (with Context formatted with Args when there are any).
void CheckEngineResult(std::int32_t Code, std::int16_t SessHdl, const String& Context,
                       std::initializer_list<FormatArg> Args = {});
[[noreturn]] void RaiseEngineErrorFmt(std::int16_t SessHdl, const String& Context,
                                      std::initializer_list<FormatArg> Args, std::int32_t Code);
// The same for a context written as a literal: its text is made only when Code is negative,
// not on every call of a record loop.
inline void CheckEngineResult(std::int32_t Code, std::int16_t SessHdl, const char16_t* Context,
                              std::initializer_list<FormatArg> Args = {}) {
  if (Code < 0) RaiseEngineErrorFmt(SessHdl, String(Context), Args, Code);
}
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


// ---- Table structure: flat records from definitions, definitions read back -------------------------

// The flat records that create or restructure a table, built from a component's definitions.
struct TVuvStructureRecords {
  TVuvStructureRecords();
  ~TVuvStructureRecords();
  std::unique_ptr<TVuvTableInfo> TableInfo;
  std::vector<TVuvFieldSpec> Fields;
  std::vector<TVuvKeySpec> Keys;
  std::vector<TVuvCheckSpec> Checks;
  std::vector<TVuvIntegrityRuleSpec> IntegrityRules;
};

// The flat column record of an engine field definition for a table of TableLevel; raises the
// component's refusals (enumeration without values, link or relation without a linked table,
// a type the engine's tables do not have).
TVuvFieldSpec FieldDefToFieldSpec(TVuvFieldDef& Def, std::int32_t TableLevel);
// Every flat record of a table: its storage facts, one column per field definition, a key per
// primary or unique index definition, the check constraints and the foreign keys.
void BuildStructureRecords(TVuvStructureRecords& Records, const String& TableName, std::int32_t TableLevel,
                           const String& Collation, TVuvEncryptionMethod EncryptionMethod, std::int32_t Capacity,
                           TVuvFieldDefs& FieldDefs, TIndexDefs& IndexDefs, TCheckConstraints& Checks,
                           TVuvForeignKeyDefs& ForeignKeys);
// Whether an index definition is made after its table is created: neither primary nor unique,
// no system extension (".id", ".inr", ".in1" to ".in9") and no name beginning with "sys_".
bool IsIndexAddedAfterCreation(const TIndexDef& Def);
// Calculated columns' formulas for a level change of TableName: "@" dropped going to level 4 or
// below (a formula without it is refused), put in front going above 4 (refused beyond 254
// characters). Raises before anything is changed.
void AdaptFormulasToLevel(std::vector<TVuvFieldSpec>& Fields, std::int32_t OldLevel, std::int32_t NewLevel,
                          const String& TableName);
// A table's definitions read back through its relation handle. An index whose description
// cannot be read is kept with the expression "CORRUPT: DELETE AND RECREATE".
void ReadIndexDefs(std::int16_t SessHdl, std::int16_t RltnHdl, TIndexDefs& IndexDefs);
void ReadFulltextIndexDefs(std::int16_t SessHdl, std::int16_t RltnHdl, std::int32_t TableLevel,
                           TVuvFulltextIndexDefs& Defs);
void ReadCheckConstraints(std::int16_t SessHdl, std::int16_t RltnHdl, TCheckConstraints& Checks);
void ReadForeignKeyDefs(std::int16_t SessHdl, std::int16_t RltnHdl, TVuvForeignKeyDefs& ForeignKeys);
extern const char16_t* const kCorruptDefinition;

// ---- Master/detail: link texts and detail filters ---------------------------------------------------

// A column name as the SQL condition syntax reads it: bare when it is a plain identifier,
// otherwise in double quotes (a quote inside doubled).
String SqlColumnName(const String& Name);
// A text as an SQL string literal: in single quotes, a quote inside doubled.
String SqlStringLiteral(const String& Text);
// The condition "Column = literal" (or "Column IS NULL") for a master value, the literal
// written for the detail column's kind in the engine's own, locale-independent forms; raises
// "Cannot use this field type for master-detail relationship" for a kind without a literal.
String DetailCondition(const String& DetailColumn, TVuvDataType DetailType, TField& MasterField);
// The engine's link text "$D[$a,$b]=$M[$c,$d]" of a detail table stem D and a master stem M
// with their ";" column lists.
String MasterLinkText(const String& DetailStem, const String& DetailColumns, const String& MasterStem,
                      const String& MasterColumns);
// A table's file stem: the name without directory and without a ".dat" or ".tdbt" extension.
String TableFileStem(const String& FileName);

}  // namespace client
