#pragma once
// The data-aware grid: one row per record of the dataset's buffer ring, one column per
// field (or per TColumn when columns are defined).
//
// The grid never reads the whole dataset: its data link asks the dataset for as many
// record buffers as rows are visible, and the grid paints those; scrolling moves the
// dataset, which fetches only the records that come into view. Editing a cell puts the
// dataset into edit state and writes the cell's text into the field; leaving the row
// posts it through the dataset (its error events and their retries included).

#include <memory>
#include <vector>

#include "platform/db/DB.h"
#include "platform/ui/Controls.h"

class QTableWidget;
class QScrollBar;
class TDBGrid;

// One column of a grid: the field it shows, its title, width, alignment and
// visibility. Properties not set follow the field.
class TColumn {
 public:
  explicit TColumn(TDBGrid* AGrid) : FGrid(AGrid) {}
  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& Value);
  // The field of the grid's dataset (nullptr when there is none of that name).
  TField* Field() const;
  // The title; the field's display label when not set.
  String TitleCaption() const;
  void SetTitleCaption(const String& Value);
  // Width in pixels; from the field's display width when not set (0).
  int Width() const;
  void SetWidth(int Value);
  TAlignment Alignment() const;
  void SetAlignment(TAlignment Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

 private:
  TDBGrid* FGrid;
  String FFieldName;
  String FTitle;
  bool FTitleSet = false;
  int FWidth = 0;
  TAlignment FAlignment = taLeftJustify;
  bool FAlignmentSet = false;
  bool FVisible = true;
  bool FReadOnly = false;
};

// The columns of a grid. Without any, the grid shows every visible field.
class TDBGridColumns {
 public:
  explicit TDBGridColumns(TDBGrid* AGrid) : FGrid(AGrid) {}
  TColumn* Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  TColumn* Items(int Index) const;
  TColumn* operator[](int Index) const { return Items(Index); }
  void Clear();

 private:
  TDBGrid* FGrid;
  std::vector<std::unique_ptr<TColumn>> FItems;
};

enum TDBGridOption { dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgRowSelect, dgAlwaysShowSelection, dgConfirmDelete, dgCancelOnExit };
using TDBGridOptions = rtl::Set<TDBGridOption>;

class TDBGrid : public TWinControl {
 public:
  TDBGrid(TComponent* AOwner = nullptr, String AName = {});
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  TDBGridColumns& Columns() { return FColumns; }
  const TDBGridOptions& Options() const { return FOptions; }
  void SetOptions(const TDBGridOptions& Value);
  // Read-only: cells cannot be edited (set and cleared at run time).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // The rows that fit the grid (the records the dataset keeps for it).
  int VisibleRowCount() const { return FVisibleRows; }
  void SetVisibleRowCount(int Value);
  // The shown rows (records in the window) and the texts of a cell of the visible
  // columns, as painted.
  int RowCount() const;
  int ColCount() const;
  String CellText(int Row, int Col) const;
  String ColumnTitle(int Col) const;
  // The shown row of the dataset's active record, or -1.
  int CurrentRow() const;
  // The field of a visible column and of the current cell's column.
  TField* ColumnField(int Col) const;
  TField* SelectedField() const;
  // Whether the cell can be edited now.
  bool CanEditCell(int Col) const;
  // Writes Text into a cell as the user's edit does: the dataset goes into edit state
  // on that row and the field takes the text.
  void EditCell(int Row, int Col, const String& Text);
  // Moves the current row as the user's keys and scroll bar do.
  void MoveBy(int Distance);

  bool Stretches() const override { return true; }
  bool Wide() const override { return true; }
  QTableWidget* Table() const { return FTable; }
  QScrollBar* ScrollBar() const { return FScrollBar; }

  TNotifyEvent OnColEnter;
  TNotifyEvent OnCellClick;

 private:
  friend class TColumn;
  friend class TDBGridColumns;
  class GridLink;
  class Watcher;
  struct Shown {
    TField* Field;
    TColumn* Column;
  };
  void LinkActive();
  void UpdateRows();
  void UpdateColumns();
  void UpdateScrollBar();
  void CellChanged(int Row, int Col);
  void CurrentChanged(int Row, int Col);
  void ScrollTo(int Value);
  std::vector<Shown> ShownColumns() const;
  std::unique_ptr<GridLink> FDataLink;
  std::unique_ptr<Watcher> FWatcher;
  TDBGridColumns FColumns;
  TDBGridOptions FOptions;
  bool FReadOnly = false;
  int FVisibleRows = 10;
  int FUpdating = 0;
  std::vector<Shown> FShown;
  QTableWidget* FTable;
  QScrollBar* FScrollBar;
};
