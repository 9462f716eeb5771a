#pragma once
// The batch move component: moves records in bulk between an engine dataset and either a
// foreign file (dBase, delimited text, XML data packet, another engine table), through the
// flat interface's export and import procedures, or any other dataset of the framework,
// record by record.
//
// While Execute runs the component is the process's current batch move: the progress
// function handed to the flat procedures has no argument and reports to it. Only one batch
// move runs at a time; another Execute meanwhile (from any thread, or from a progress
// handler) is refused, so progress never reaches the wrong component.

#include <cstdint>
#include <vector>

#include "engine/client/VuvDataSet.h"
#include "engine/client/VuvEng.h"
#include "engine/client/VuvExtTable.h"
#include "platform/db/DB.h"
#include "platform/rtl/Classes.h"

namespace client {

enum TBatchMoveDirection : std::uint8_t { bmdImport, bmdExport };
// How link and relation columns of engine datasets travel between datasets: as their display
// texts, or as record ids (relation columns then travel empty).
enum TVuvAdlBatchMode : std::uint8_t { tamIndication, tamRecordId };

class TVuvBatchMove : public TComponent {
 public:
  explicit TVuvBatchMove(TComponent* AOwner);
  ~TVuvBatchMove() override;
  String ClassName() const override { return u"TVuvBatchMove"; }

  TVuvDataSet* VuvDataSet() const { return FVuvDataSet; }
  void SetVuvDataSet(TVuvDataSet* Value);
  // The other side of a dataset-to-dataset move.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  TVuvTableFormat FileType() const { return FFileType; }
  void SetFileType(TVuvTableFormat Value) { FFileType = Value; }
  TVuvCharSet CharSet() const { return FCharSet; }
  void SetCharSet(TVuvCharSet Value) { FCharSet = Value; }
  char Quote() const { return FQuote; }
  void SetQuote(char Value) { FQuote = Value; }
  char Separator() const { return FSeparator; }
  void SetSeparator(char Value) { FSeparator = Value; }
  TBatchMoveDirection Direction() const { return FDirection; }
  void SetDirection(TBatchMoveDirection Value) { FDirection = Value; }
  // Set: the engine numbers moved records anew; clear: the moved record ids are kept and the
  // table's counter is recalculated afterwards.
  bool RecalcAutoInc() const { return FRecalcAutoInc; }
  void SetRecalcAutoInc(bool Value) { FRecalcAutoInc = Value; }
  bool ColumnNames() const { return FColumnNames; }
  void SetColumnNames(bool Value) { FColumnNames = Value; }
  // The condition selecting the records to move (a copy is answered).
  String Filter() const { return FFilter; }
  void SetFilter(const String& Value) { FFilter = Value; }
  String FilterW() const { return FFilter; }
  void SetFilterW(const String& Value) { FFilter = Value; }
  // One mapping a line: target, "=", source.
  const TStringList& Mappings() const { return FMappings; }
  TStringList& Mappings() { return FMappings; }
  void SetMappings(const TStringList& Value) { FMappings.Assign(Value); }
  TVuvBatchMode Mode() const { return FMode; }
  void SetMode(TVuvBatchMode Value) { FMode = Value; }
  TVuvAdlBatchMode AdlBatchMode() const { return FAdlBatchMode; }
  void SetAdlBatchMode(TVuvAdlBatchMode Value) { FAdlBatchMode = Value; }

  // The records moved by the last Execute, or its negative result.
  std::int32_t MovedCount() const { return FMovedCount; }
  // The records the last import could not store.
  std::int32_t ProblemCount() const { return FProblemCount; }

  TVuvProgressEvent OnProgress;

  // Performs the move; failures raise the framework's database error (engine failures of
  // file moves with the engine's reason).
  void Execute();

  // The batch move now running in this process, or nullptr.
  static TVuvBatchMove* Current();
  // The progress function of file moves: reports (Achieved, Total) as a percentage to the
  // current batch move's OnProgress; 1 when the handler asks to stop.
  static std::int16_t Progress(std::int32_t Achieved, std::int32_t Total);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void MoveFile();
  void ExportToFile();
  void ImportFromFile();
  // The flat column list of an import: the file column feeding each field of the table.
  TColumnList ImportColumns(std::int16_t TableHdl);
  void MoveDataSets(TDataSet* Source, TDataSet* Target);
  // The source field feeding each field of Target (nullptr: none).
  std::vector<TField*> FieldMap(TDataSet* Source, TDataSet* Target);
  // Positions Target on the record whose key on its current index equals the source's values;
  // whether one was found.
  bool SeekKey(TVuvTable* Target, const std::vector<TField*>& Map);
  // Creates Target's table anew with Source's columns (a copy move).
  void RecreateTarget(TDataSet* Source, TVuvTable* Target);
  void CopyValue(TField* From, TField* To);
  bool ReportPercent(std::uint8_t Percent);

  TVuvDataSet* FVuvDataSet = nullptr;
  TDataSet* FDataSet = nullptr;
  String FFileName;
  TVuvTableFormat FFileType = tffDBase;
  TVuvCharSet FCharSet = tcsAnsi;
  char FQuote = 0;
  char FSeparator = 0;
  TBatchMoveDirection FDirection = bmdImport;
  bool FRecalcAutoInc = true;
  bool FColumnNames = false;
  String FFilter;
  TStringList FMappings;
  TVuvBatchMode FMode = tbmAppend;
  TVuvAdlBatchMode FAdlBatchMode = tamRecordId;
  std::int32_t FMovedCount = 0;
  std::int32_t FProblemCount = 0;
};

}  // namespace client
