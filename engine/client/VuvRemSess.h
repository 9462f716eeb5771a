#pragma once
// The client side of the database server protocol: a session whose every operation is one
// request to a server process and one reply (or a run of progress replies and a final one).
//
// A request is the header (Int16 1, Int16 request number) and the arguments; a reply is the
// header (Int16 kind, Int16 echoed number) and the results. Kind 2 is a final reply, kind 4 a
// progress reply (Int32 position, Int32 total). A reply of another kind, or one that echoes
// another number, answers -108; a failed send or receive (no server, the read time-out, the
// connection gone, an empty reply) answers -106; an operation without a remote form -107.
// After a failed exchange the connection stays closed: every later request answers -106 until
// the session is opened again.
//
// Handles travel in the server's numbering. Session requests carry the server's session
// handle; table and statement handles go as their slot (the local handle modulo 256); relation
// handles as (server session - 1) x 256 + slot, except where a request takes the slot only.
// Handles in replies come back as this session's: tables and statements
// local session x 256 + slot, relations (local session - 1) x 256 + slot.
//
// The methods mirror the flat procedures of the same names and answer as they do; their
// session handle argument (where the flat procedure has one) is not sent.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/client/VuvEng.h"
#include "engine/client/VuvNPipeComm.h"
#include "engine/query/VuvCursor.h"
#include "engine/storage/ZazMemoryStream.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

class TVuvRemoteSession : public TVuvSession {
 public:
  // The server's name for the channel: its pipe name stands for the server's service.
  static constexpr const char16_t* PipeName = u"DerorUDUvezez6";
  // The version numbers the client offers when it opens a session.
  static constexpr std::int16_t ClientVersion = 8102;
  static constexpr std::int16_t ClientMinVersion = 8101;
  // Chunk sizes of blob transfers: a read reply carries 4096 bytes, a write request 32768.
  static constexpr std::int32_t BlobReadChunk = 4096;
  static constexpr std::int32_t BlobWriteChunk = 32768;
  // The largest wide-blob payload one request carries.
  static constexpr std::int32_t MaxWideBlobBytes = 65519;

  // Location: the database part, "@" and the server part ("Data@Srv1").
  explicit TVuvRemoteSession(String Location);
  ~TVuvRemoteSession() override;
  TVuvRemoteSession(const TVuvRemoteSession&) = delete;
  TVuvRemoteSession& operator=(const TVuvRemoteSession&) = delete;

  // Connects to the server and opens a session there (request 1): the server's session handle
  // (above 0), its negative answer (the connection is closed then), or -106.
  std::int16_t Initialize(std::int16_t SessionHdl) override;
  // Closes the connection; sends nothing.
  void Uninitialize() override;
  bool GetIsOpen() override { return FRemoteSessHdl > 0; }

  const String& Location() const { return FLocation; }
  std::int16_t LocalSessHdl() const { return FLocalSessHdl; }
  std::int16_t RemoteSessHdl() const { return FRemoteSessHdl; }
  std::int32_t CountRequests() const { return FCountRequests; }
  std::int16_t LastRequestNo() const { return FLastRequestNo; }
  // The read time-out of the channel in milliseconds (also for a channel made later).
  void SetServerTimeout(std::int32_t Milliseconds);
  // The channel (none before the first Initialize).
  client::TVuvClientNamedPipe* Conn() const { return FConn.get(); }
  // The message buffer's capacity.
  std::int32_t BufferCapacity() const { return FStream.Capacity(); }

  // ---- Handle forms ----
  std::int16_t SessionForm() const { return FRemoteSessHdl; }
  static std::int16_t TableForm(std::int16_t Hdl) { return static_cast<std::int16_t>(Hdl % 256); }
  std::int16_t RelationForm(std::int16_t Hdl) const {
    return static_cast<std::int16_t>((FRemoteSessHdl - 1) * 256 + Hdl % 256);
  }
  std::int16_t LocalTableHdl(std::int32_t Value) const {
    return Value > 0 ? static_cast<std::int16_t>(FLocalSessHdl * 256 + Value % 256) : static_cast<std::int16_t>(Value);
  }
  std::int16_t LocalRltnHdl(std::int32_t Value) const {
    return Value > 0 ? static_cast<std::int16_t>((FLocalSessHdl - 1) * 256 + Value % 256)
                     : static_cast<std::int16_t>(Value);
  }

  // ---- Server administration (no session) ----
  std::int16_t VuvGetVersion();
  std::int16_t VuvGetErrorMsg(std::int32_t VuvError, char16_t* ErrorMsg, std::int32_t MaxLen);
  // These raise Exception with the texts of a failed exchange or a refused value.
  String GetHomeDirectory();
  void SetHomeDirectory(const String& Value);
  std::int16_t GetLogLevel();
  void SetLogLevel(std::int16_t Level);
  std::int16_t GetThreadCount();
  void SetThreadCount(std::int16_t Count);
  // Empty when the exchange fails; raises nothing.
  String GetDatabaseNames();
  void SetDatabaseNames(const String& Value);

  // Any request whose only argument is a table handle and whose reply one Int16 or Int32.
  std::int16_t VuvGenericInt16(std::int16_t Request, std::int16_t TableHdl);
  std::int32_t VuvGenericInt32(std::int16_t Request, std::int16_t TableHdl);
  // The answer of operations that have no remote form.
  static std::int16_t NotYetImplemented() { return flat::errNotSupportedByServer; }

  // ---- Session requests ----
  std::int16_t VuvSessCreateDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* DbName,
                                     std::int16_t ManagementLevel, std::int16_t SecurityLevel, const char16_t* Key);
  std::int16_t VuvSessOpenDb(std::int16_t SessHdl, const char16_t* Location, const char16_t* UserName,
                             const char16_t* Password, std::int32_t CacheSize, std::int16_t Attributes);
  std::int16_t VuvSessCloseDb(std::int16_t SessHdl);
  std::int16_t VuvSessDelete(std::int16_t SessHdl);
  std::int16_t VuvSessIsSingleFile(std::int16_t SessHdl);
  std::int32_t VuvSessGetTableNames(std::int16_t SessHdl, char16_t* TableNames, std::int32_t MaxLen);
  std::int16_t VuvSessGetRltnHdl(std::int16_t SessHdl, std::int16_t Index);
  std::int16_t VuvSessSetPrimaryRltn(std::int16_t SessHdl, std::int16_t RltnHdl);
  std::int16_t VuvSessGetLastError(std::int16_t SessHdl, std::int16_t& ErrCode, char16_t* ErrMsg,
                                   std::int32_t MaxLen);
  std::int16_t VuvSessGetLastErrorPos(std::int16_t SessHdl, char16_t* ErrMsg, std::int32_t MaxLen);
  std::int16_t VuvSessOpenTable(std::int16_t SessHdl, const char16_t* TableName, const char16_t* Key,
                                std::uint16_t Rights, bool WithRelTables, bool Force);
  std::int16_t VuvSessRenameTable(std::int16_t SessHdl, const char16_t* OldTableName,
                                  const char16_t* NewTableName, const char16_t* Key);
  std::int16_t VuvSessSetSystemSettings(std::int16_t SessHdl, std::int32_t IndPageSize, std::int32_t BlobBlockSize);
  std::int16_t VuvSessBeginTransaction(std::int16_t SessHdl);
  std::int16_t VuvSessCancelTransaction(std::int16_t SessHdl);
  std::int16_t VuvSessEndTransaction(std::int16_t SessHdl);
  // The server's answer: the new relation's handle (this session's form) or its code.
  std::int16_t VuvSessAddTable(std::int16_t SessHdl, const char16_t* TablePath);
  std::int16_t VuvSessCheckStaticLink(std::int16_t SessHdl, const char16_t* Source);
  std::int16_t VuvSessCloseUnneededTables(std::int16_t SessHdl);
  std::int16_t VuvSessDeleteTable(std::int16_t SessHdl, const char16_t* APathName, const char16_t* AKey);
  std::int16_t VuvSessExistsTable(std::int16_t SessHdl, const char16_t* TableName);
  std::int16_t VuvSessCheckTable(std::int16_t SessHdl, std::int16_t RltnHdl, const TVuvProgressFunc& ProgFun);
  std::int16_t VuvSessCompressDatabase(std::int16_t SessHdl);
  std::int16_t VuvSessDeleteDatabase(std::int16_t SessHdl, const char16_t* DbName, const char16_t* Key);
  std::int16_t VuvSessGetDbInfo(std::int16_t SessHdl, TVuvDatabaseInfo& DbInfo);
  // StaticLinks receives at most the answered count of units (and a terminating 0).
  std::int16_t VuvSessGetStaticLinks(std::int16_t SessHdl, char16_t* StaticLinks);
  std::int16_t VuvSessRemoveTable(std::int16_t SessHdl, const char16_t* TableName);
  std::int16_t VuvSessCopyStructure(std::int16_t SessHdl, const char16_t* OldName, const char16_t* NewName,
                                    const char16_t* Key);
  std::int16_t VuvSessTokenizeSelection(std::int16_t SessHdl, std::int32_t TableCount, const std::int16_t* TableHdls,
                                        std::int16_t ContextClassId, const char16_t* Source, std::uint8_t* Tokens,
                                        std::int32_t BufferSize);
  std::int16_t VuvSessCreateTable(std::int16_t SessHdl, const TVuvTableInfo& TableInfo, const char16_t* Password,
                                  std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                  const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                  const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                  const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs);
  std::int16_t VuvCheckIndexDescription(std::int16_t RltnHdl, const char16_t* Source);
  std::int16_t VuvIndexGetInfo(std::int16_t RltnHdl, const char16_t* IndexName, TVuvIndexInfoBlock& Info);
  // Sets the channel's read time-out to the parameters' ServerTimeout first.
  std::int16_t VuvSessSetNetParams(std::int16_t SessHdl, const TVuvNetParams& NetParams);
  std::int16_t VuvSessFindRltnHdl(std::int16_t SessHdl, const char16_t* Name);
  std::int16_t VuvSessSetSettings(std::int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                                  std::int32_t LockingTimeout);
  std::int16_t VuvSessCreateStatement(std::int16_t SessHdl);
  std::int16_t VuvSessTokenize(std::int16_t SessHdl, std::int16_t ContextClassId, const TColumnList& TableHdls,
                               const char16_t* Source, std::uint8_t* Tokens, std::int32_t Size);
  std::int16_t VuvEnableBreak(std::int16_t SessHdl, bool Switch);
  std::int16_t VuvSessGetDefaultNetParams(std::int16_t SessHdl, TVuvNetParams& NetParams);
  // ProjectDir: bytes of the ANSI code page.
  std::int16_t VuvSetProjectDir(std::int16_t SessHdl, const char* ProjectDir);
  std::int16_t VuvSessBackupDatabase(std::int16_t SessHdl, std::int16_t DbType, const char16_t* BackupPath);
  // Nothing to ask: the server keeps its tables current itself.
  std::int16_t VuvSessRegisterModifications(std::int16_t) { return 0; }

  // ---- Relation requests ----
  std::int16_t VuvRltnGetName(std::int16_t RltnHdl, char16_t* Name, std::int32_t TextLen, bool FullName);
  std::int16_t VuvRltnGetParentRltn(std::int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                                    std::int32_t ParentMaxLen, std::int32_t ChildMaxLen);
  std::int16_t VuvRltnRestructure(std::int16_t RltnHdl, const TVuvTableInfo& TableInfo, const char16_t* NewKey,
                                  std::int16_t AFieldCount, const TVuvFieldSpec* AFieldSpecs, std::int16_t AKeyCount,
                                  const TVuvKeySpec* AKeySpecs, std::int16_t ACheckCount,
                                  const TVuvCheckSpec* ACheckSpecs, std::int16_t AIntegrityRuleCount,
                                  const TVuvIntegrityRuleSpec* AIntegrityRuleSpecs);
  std::int16_t VuvRltnGetCheckCount(std::int16_t RltnHdl);
  std::int16_t VuvRltnGetCheckSpec(std::int16_t RltnHdl, std::int16_t Index, TVuvCheckSpec& CheckSpec);
  std::int16_t VuvRltnGetFullTextIndexCount(std::int16_t RltnHdl);
  std::int16_t VuvRltnGetFulltextIndexSpec(std::int16_t RltnHdl, std::int16_t IndexNo,
                                           TVuvFullTextIndexSpec& FulltextSpec);
  std::int16_t VuvRltnGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen);
  std::int16_t VuvRltnFullTextIndexGetIndexNames(std::int16_t RltnHdl, char16_t* Names, std::int32_t MaxLen);
  std::int16_t VuvRltnGetIndexDesc(std::int16_t RltnHdl, const char16_t* Name, char16_t* Desc, std::int32_t MaxLen,
                                   bool Readable, bool IncludeLen);
  std::int16_t VuvRltnCreateIndex(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Desc,
                                  bool MustBeUnique);
  std::int16_t VuvRltnDeleteIndex(std::int16_t RltnHdl, const char16_t* Name);
  std::int16_t VuvRltnGetTableInfo(std::int16_t RltnHdl, TVuvTableInfo& TableInfo);
  std::int16_t VuvRltnDeleteFulltextIndex(std::int16_t RltnHdl, const char16_t* IndexName);
  std::int16_t VuvRltnGetIntegrityRuleCount(std::int16_t RltnHdl);
  std::int16_t VuvRltnGetIntegrityRuleSpec(std::int16_t RltnHdl, std::int16_t Index, TVuvIntegrityRuleSpec& Spec);
  std::int16_t VuvRltnGetMasterLink(std::int16_t RltnHdl, std::int16_t MasterRltnHdl, char16_t* ParentIndexDesc,
                                    char16_t* ChildIndexDesc, std::int32_t ParentMaxLen, std::int32_t ChildMaxLen);
  std::int16_t VuvRltnRefreshIndex(std::int16_t RltnHdl, const char16_t* IndexName);
  std::int16_t VuvRltnIsAdlRltn(std::int16_t RltnHdl);
  std::int16_t VuvRltnCreateFullTextIndex(std::int16_t RltnHdl, TVuvFullTextDefinition& FullTextDefinition);
  std::int16_t VuvRltnCreateFullTextIndex2(std::int16_t RltnHdl, const char16_t* Name, const char16_t* Fields,
                                           const char16_t* Dictionary, const char16_t* Separators,
                                           const TVuvProgressFunc2& ProgressFunc, void* ProgressParam);
  std::int16_t VuvRltnRefreshFullTextIndex(std::int16_t RltnHdl, const char16_t* IndexName,
                                           const TVuvProgressFunc2& ProgressFunc, void* ProgressParam);
  std::int32_t VuvRltnRecordCount(std::int16_t RltnHdl);
  std::int16_t VuvRltnFullTextIndexGetRelationNames(std::int16_t RltnHdl, std::int16_t IndexHdl, char16_t* Names,
                                                    std::int32_t MaxLen);
  std::int16_t VuvRltnGetInfo(std::int16_t RltnHdl, TVuvRltnInfo& Info);
  std::int16_t VuvRltnClose(std::int16_t RltnHdl);
  std::int16_t VuvRltnGetRelationTableName(std::int16_t RltnHdl, const char16_t* FieldName, char16_t* TableName,
                                           std::int32_t MaxLen);
  std::int16_t VuvRltnActivateEditLocks(std::int16_t RltnHdl, bool Value);

  // ---- Table (cursor) requests ----
  std::int16_t VuvTableCreate(std::int16_t RltnHdl, const char16_t* Name);
  std::int16_t VuvTableDelete(std::int16_t TableHdl);
  std::int32_t VuvTableFindLinkedRecordId(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* IdInfo,
                                          std::int16_t& MatchKind);
  std::int16_t VuvTableGetAccess(std::int16_t TableHdl, char16_t* AccessName, std::int32_t TextLen);
  std::int16_t VuvTableGetAccessIndex(std::int16_t TableHdl);
  std::int16_t VuvTableGetNumFields(std::int16_t TableHdl);
  std::int32_t VuvTableMoveBy(std::int16_t TableHdl, std::int32_t Delta);
  std::int32_t VuvTableMark(std::int16_t TableHdl, const char16_t* Expression, std::int16_t Mode);
  std::int32_t VuvTableSetRecNo(std::int16_t TableHdl, std::int32_t RecNo);
  std::int16_t VuvTableGetFieldSpec(std::int16_t TableHdl, std::int16_t Index, TVuvFieldSpec& FieldSpec);
  std::int16_t VuvTableAppendWithIDInfo(std::int16_t TableHdl, const char16_t* IdInfo);
  std::int16_t VuvTableAppendLinked(std::int16_t LinkedHdl, std::int16_t PrimaryHdl);
  std::int16_t VuvTableBatchMove(std::int16_t TableHdl, std::int16_t SourceTableHdl, const char16_t* Selection,
                                 const TColumnList& SourceColumns, std::int16_t Mode, bool Transaction);
  std::int16_t VuvTableRecalc(std::int16_t TableHdl);
  std::int16_t VuvTableClearRange(std::int16_t TableHdl);
  std::int16_t VuvTableClone(std::int16_t TableHdl);
  std::int16_t VuvTableCompareBookmarks(std::int16_t TableHdl, const char16_t* IndexName, std::int32_t Bookmark1,
                                        std::int32_t Bookmark2);
  // Marks: the record numbers travel as a count (Int32) and that many Int32 values; the reply
  // of 3038 is the count followed by the numbers (at most MaxCount are stored).
  std::int16_t VuvTableSetMarks(std::int16_t TableHdl, const std::int32_t* Buffer, std::int32_t MarkCount);
  std::int32_t VuvTableGetMarks(std::int16_t TableHdl, std::int32_t* Buffer, std::int32_t MaxCount);
  std::int16_t VuvTableSetRange(std::int16_t TableHdl, const std::uint8_t* RangeLower, const std::uint8_t* RangeUpper,
                                std::int32_t BufferSize, std::int32_t FieldCountStart, std::int32_t FieldCountEnd);
  // WideBlob holds a length unit followed by Len UTF-16 units; more than 65519 bytes answer -103.
  std::int16_t VuvTableSetWideBlob(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* WideBlob,
                                   std::int32_t Len);
  std::int16_t VuvTableSetWordFilter(std::int16_t TableHdl, const char16_t* FulltextIndexName, const char16_t* Words,
                                     std::int16_t Mode);
  std::int16_t VuvTableGetMaxStrLen(std::int16_t TableHdl, std::uint16_t Field);
  std::int16_t VuvTableLock(std::int16_t TableHdl, std::int16_t LockType, std::int32_t TimeOut);
  std::int32_t VuvTableGotoAutoNo(std::int16_t TableHdl, std::int32_t AutoNo);
  std::int32_t VuvTableGotoMark(std::int16_t TableHdl, std::int32_t Delta, bool Restart);
  std::int32_t VuvTableExportToVuv(std::int16_t TableHdl, const char16_t* PathName, const TColumnList& TargetColumns,
                                   const char16_t* Condition);
  std::int16_t VuvTableGetFieldName(std::int16_t TableHdl, std::int16_t FieldNo, char16_t* Name, std::int32_t MaxLen);
  std::int16_t VuvTableGetBaseField(std::int16_t TableHdl, std::int16_t FieldNo, char16_t* TableName,
                                    std::int32_t TableNameMaxLen, char16_t* ColumnName,
                                    std::int32_t ColumnNameMaxLen);
  std::int16_t VuvTableDeleteMarkedRecs(std::int16_t TableHdl, bool DoTrans);
  std::int16_t VuvTableSetAccess(std::int16_t TableHdl, const char16_t* Name, bool SwitchMarks);
  std::int32_t VuvTableGetWideBlob(std::int16_t TableHdl, std::int16_t FieldNo, void* BlobBuffer,
                                   std::int32_t MaxLen);
  std::int16_t VuvTableGetRltnHdl(std::int16_t TableHdl);
  std::int16_t VuvTableGetIdInfo(std::int16_t TableHdl, char16_t* IdInfo, std::int32_t AMaxLen);
  std::int32_t VuvTableGetAutoNo(std::int16_t TableHdl);
  std::int16_t VuvTableCheckReplacement(std::int16_t TableHdl, const char16_t* Replacement);
  std::int32_t VuvTableReplace(std::int16_t TableHdl, const char16_t* Selection, const char16_t* Replacement,
                               bool DoTrans);
  std::int32_t VuvTableGetNumMarks(std::int16_t TableHdl);
  std::int32_t VuvTableLocateRec1(std::int16_t TableHdl, const char16_t* IndexName, const char16_t* IndexStr,
                                  std::int16_t IndexItemCount, bool& ExactMatch);
  std::int32_t VuvTableLocateRec2(std::int16_t TableHdl, const char16_t* IndexName, const std::uint8_t* RecordBuffer,
                                  std::int32_t IndexItemCount, bool& ExactMatch);
  std::int16_t VuvTableGetUsage(std::int16_t TableHdl, TVuvTableUsage& TableUsage);
  std::int16_t VuvTableToggleMark(std::int16_t TableHdl);
  std::int16_t VuvTableUnlock(std::int16_t TableHdl, std::int16_t LockType);
  std::int16_t VuvTableUnmark(std::int16_t TableHdl);
  std::int16_t VuvTableGetRltnName(std::int16_t TableHdl, char16_t* RltnName, std::int32_t MaxLen, bool FullName);
  std::int16_t VuvTableIsMarked(std::int16_t TableHdl, std::int32_t RecNo);
  std::int16_t VuvTableGetFieldNo(std::int16_t TableHdl, const char16_t* Name);
  std::int16_t VuvTableCreateRelTable(std::int16_t TableHdl, const std::uint8_t* RecordBuf,
                                      const char16_t* AFieldName);
  std::int16_t VuvTableCreateLinkedTable(std::int16_t TableHdl, std::int16_t RltnHdl, std::int16_t RecNo,
                                         const char16_t* AStaticLink, const char16_t* ASortBy);
  // Tokens: the bytes up to the first zero are sent; the buffer is not filled.
  std::int16_t VuvTableTokenize(std::int16_t TableHdl, const char* Tokens, const char16_t* Source, std::int32_t Size);
  std::int16_t VuvTableChangeRelEntry(std::int16_t TableHdl, std::int32_t PrimAutoNo, std::int32_t OldAutoNo,
                                      std::int32_t NewAutoNo);
  std::int32_t VuvTableMarkDoubles(std::int16_t TableHdl);
  std::int32_t VuvTableMarkFullText(std::int16_t TableHdl, const TVuvFullTextSearch& FullTextSearch,
                                    std::uint16_t AndMarks);
  std::int16_t VuvTableLink(std::int16_t TableHdl, std::int16_t MasterTableHdl, std::int32_t RecNo,
                            const char16_t* AStaticLink, const char16_t* ASortBy);
  std::int16_t VuvTableSetNextRecordId(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId);
  std::int16_t VuvTableAppendDuplicate(std::int16_t TableHdl);
  std::int16_t VuvTableGetRecord(std::int16_t TableHdl, std::uint8_t* Buffer, std::int32_t RecBufSize);
  std::int16_t VuvTableSetRecord(std::int16_t TableHdl, const std::uint8_t* Buffer, std::int32_t RecBufSize);
  std::int16_t VuvTableEmpty(std::int16_t TableHdl);
  std::int16_t VuvTableGetEnumValue(std::int16_t TableHdl, std::int16_t FieldNo, const char16_t* EnumStr);
  std::int16_t VuvTableGetDataType(std::int16_t TableHdl, std::int16_t FieldNo);
  std::int16_t VuvTableSetAutoNo(std::int16_t TableHdl, std::int32_t AutoNo);
  std::int16_t VuvTableActivateFilter(std::int16_t TableHdl, bool Active);
  std::int16_t VuvTableSetIndex(std::int16_t TableHdl, const char16_t* IndexName, bool Reverse);
  std::int16_t VuvTableSetSQLFilter(std::int16_t TableHdl, const char16_t* SQLFilter, std::int16_t Mode,
                                    bool Background);
  std::int32_t VuvTableSetSequenceNo(std::int16_t TableHdl, std::int32_t SequenceNo);
  std::int16_t VuvTableSortMarkedRecs(std::int16_t TableHdl, const char16_t* IndexDesc);
  std::int16_t VuvTableGetRltnVersion(std::int16_t TableHdl);
  std::int16_t VuvTableGetLinkInfo1(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t RecordId,
                                    char16_t* LinkInfo, std::int32_t MaxLen);
  std::int16_t VuvTableRefresh(std::int16_t TableHdl, bool CheckNet);
  std::int16_t VuvTableLocateRec3(std::int16_t TableHdl, const char16_t* SearchCondition, std::int16_t Mode);
  std::int16_t VuvTableSetSortOrder(std::int16_t TableHdl, const char16_t* SortOrder);

  // ---- Blob requests ----
  std::int32_t VuvTableInitGetBlob(std::int16_t TableHdl, std::int16_t FieldNo, std::int32_t MaxSize,
                                   std::uint16_t& BlobType);
  std::int16_t VuvTablePerformGetBlob(std::int16_t TableHdl, void* BlobBuffer, std::int32_t Size);
  std::int16_t VuvTableSetBlob(std::int16_t TableHdl, std::int16_t FieldNo, const void* Blob, std::int32_t Size);

  // ---- Statement requests ----
  std::int16_t VuvStmtGetErrorPos(std::int16_t StmtHdl, std::int32_t& Row, std::int32_t& Col);
  std::int16_t VuvStmtIsPrepared(std::int16_t StmtHdl);
  std::int16_t VuvStmtSetCompat(std::int16_t StmtHdl, std::int16_t Compat);
  std::int16_t VuvStmtUnprepare(std::int16_t StmtHdl);
  std::int16_t VuvStmtSetSqlText(std::int16_t StmtHdl, const char16_t* SqlText);
  std::int16_t VuvStmtAddParam(std::int16_t StmtHdl, const char16_t* ParamName, std::int16_t ParamType,
                               std::int16_t ParamSpec);
  std::int16_t VuvStmtSetParam(std::int16_t StmtHdl, const char16_t* ParamName, const char16_t* ParamValue,
                               std::int32_t ParamSize);
  std::int16_t VuvStmtPrepare(std::int16_t StmtHdl, std::int16_t CursorType);
  std::int32_t VuvStmtExecute(std::int16_t StmtHdl);
  std::int16_t VuvStmtCreateResultTableHdl(std::int16_t StmtHdl);
  std::int16_t VuvStmtDelete(std::int16_t StmtHdl);
  std::int16_t VuvStmtClearParams(std::int16_t StmtHdl);

 private:
  using TWrite = std::function<void(client::TVuvFormatter&)>;
  // Empties the buffer and writes the request header.
  void BeginRequest(std::int16_t RequestNo);
  // Sends the buffer as one message and receives the reply: 0 for a final reply, 1 for a
  // progress reply, -106 or -108.
  std::int16_t Exchange();
  // Receives the next reply into the buffer and checks its header: 0, 1, -106 or -108.
  std::int16_t ReceiveReply();
  // Closes the connection after a failed exchange.
  void Broken();
  // One request: the header, Write's arguments, the exchange, then Read's fields of the final
  // reply. A reply too short for Read answers -108.
  template <class R, class Read>
  R Call(std::int16_t RequestNo, const TWrite& Write, Read&& ReadReply);
  // As Call; progress replies before the final one go to the caller's function.
  template <class R, class Read>
  R CallWithProgress(std::int16_t RequestNo, const TWrite& Write, Read&& ReadReply,
                     const std::function<void(std::int32_t, std::int32_t)>& Progress);
  // A request to the administration: the header and arguments, the exchange; false when it
  // failed (the buffer then holds nothing to read).
  bool Administer(std::int16_t RequestNo, const TWrite& Write);
  // A request naming one handle form (and Write's further arguments) whose reply is one
  // result of R's width.
  template <class R>
  R Simple(std::int16_t RequestNo, std::int16_t Form, const TWrite& Write);
  std::int16_t SimpleSession(std::int16_t RequestNo, const TWrite& Write = {});
  std::int16_t SimpleTable(std::int16_t RequestNo, std::int16_t TableHdl, const TWrite& Write = {});
  std::int32_t SimpleTable32(std::int16_t RequestNo, std::int16_t TableHdl, const TWrite& Write = {});
  std::int16_t SimpleRelation(std::int16_t RequestNo, std::int16_t Form, const TWrite& Write = {});

  String FLocation;
  std::int16_t FLocalSessHdl = 0;
  std::int16_t FRemoteSessHdl = 0;
  std::unique_ptr<client::TVuvClientNamedPipe> FConn;
  ZazMemoryStream FStream;
  client::TVuvFormatter FFormatter{&FStream};
  std::int16_t FLastRequestNo = 0;
  std::int32_t FCountRequests = 0;
  std::int32_t FServerTimeout = 30000;
};

// The remote session of a session handle; none when the handle names no remote session.
TVuvRemoteSession* GetRemoteSession(std::int16_t SessHdl);
