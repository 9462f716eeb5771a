/*
 * Paints a window of dataset records into a Qt table and turns keys, wheel, scroll bar and cell
 * edits back into dataset moves and field writes. Dataset changes arrive through GridLink, which
 * calls UpdateColumns and UpdateRows. User input arrives through Watcher and the Qt signals,
 * passes through ui::dispatch and reaches MoveBy, ScrollTo, CurrentChanged or CellChanged. Both
 * directions share FShown, the list of columns as painted, which has to be rebuilt whenever fields
 * or columns change. FUpdating is above zero while the grid paints, so that its own changes are
 * not taken for the user's.
 */
#include "platform/dbui/DBGrids.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QWheelEvent>

#include "platform/dbui/DBCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

using ui::fromQ;
using ui::toQ;

// =======================================================================================
// TColumn

void TColumn::SetFieldName(const String& Value) {
  FFieldName = Value;
  FGrid->UpdateColumns();
  FGrid->UpdateRows();
}

// Looked up by name at each call and not kept, so a closed or exchanged dataset leaves no stale
// pointer in the column. On nullptr the title, width and alignment getters fall back to defaults.
TField* TColumn::Field() const {
  TDataSource* src = FGrid->DataSource();
  TDataSet* ds = src != nullptr ? src->DataSet() : nullptr;
  if (ds == nullptr || !ds->Active() || FFieldName.empty()) return nullptr;
  return ds->FindField(FFieldName);
}

String TColumn::TitleCaption() const {
  if (FTitleSet) return FTitle;
  TField* f = Field();
  return f != nullptr ? f->DisplayLabel() : FFieldName;
}

void TColumn::SetTitleCaption(const String& Value) {
  FTitle = Value;
  // The flag, not the text, marks the title as set, so an empty title stays empty instead of
  // giving way to the field's label.
  FTitleSet = true;
  FGrid->UpdateColumns();
}

int TColumn::Width() const {
  if (FWidth > 0) return FWidth;
  TField* f = Field();
  QFontMetrics fm(FGrid->Table()->font());
  // The character count is held between 4 and 40. With an average character of 7 pixels, a field
  // 100 characters wide gives 40 * 7 + 12 = 292 pixels; a title wider than that wins, so headers
  // are not cut off.
  const int chars = std::clamp(f != nullptr ? f->DisplayWidth() : 10, 4, 40);
  const int title = fm.horizontalAdvance(toQ(TitleCaption())) + 12;
  return std::max(title, fm.averageCharWidth() * chars + 12);
}

void TColumn::SetWidth(int Value) {
  // Zero or a negative value returns the column to the width computed from its field.
  FWidth = Value;
  FGrid->UpdateColumns();
}

TAlignment TColumn::Alignment() const {
  if (FAlignmentSet) return FAlignment;
  TField* f = Field();
  return f != nullptr ? f->Alignment() : taLeftJustify;
}

void TColumn::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  FAlignmentSet = true;
  // Only cells carry the alignment, so the headers need no rebuild.
  FGrid->UpdateRows();
}

void TColumn::SetVisible(bool Value) {
  FVisible = Value;
  FGrid->UpdateColumns();
  FGrid->UpdateRows();
}

// =======================================================================================
// TDBGridColumns

TColumn* TDBGridColumns::Add() {
  // The first column added ends the automatic display of the dataset's fields. Each column is
  // allocated on its own, so the returned pointer stays valid while the list grows, until Clear.
  FItems.push_back(std::make_unique<TColumn>(FGrid));
  FGrid->UpdateColumns();
  return FItems.back().get();
}

TColumn* TDBGridColumns::Items(int Index) const {
  if (Index < 0 || Index >= Count()) rtl::raiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

void TDBGridColumns::Clear() {
  // FShown still holds raw pointers to the columns just freed. UpdateColumns replaces the list
  // first thing, so nothing that reads FShown may come between these two calls.
  FItems.clear();
  FGrid->UpdateColumns();
  FGrid->UpdateRows();
}

// =======================================================================================
// The grid's link and its watcher of keys, wheel and size

class TDBGrid::GridLink : public TDataLink {
 public:
  explicit GridLink(TDBGrid* AGrid) : FGrid(AGrid) { VisualControl = true; }
  TDBGrid* FGrid;

 protected:
  void ActiveChanged() override { FGrid->LinkActive(); }
  void DataSetChanged() override { FGrid->UpdateRows(); }
  // The distance is ignored because UpdateRows repaints the whole window from the record buffers.
  void DataSetScrolled(int) override { FGrid->UpdateRows(); }
  void RecordChanged(TField*) override { FGrid->UpdateRows(); }
  void EditingChanged() override { FGrid->UpdateRows(); }
  void LayoutChanged() override {
    // Columns go first, since the rows are painted through the FShown list that this call
    // rebuilds.
    FGrid->UpdateColumns();
    FGrid->UpdateRows();
  }
};

class TDBGrid::Watcher : public QObject {
 public:
  explicit Watcher(TDBGrid* AGrid) : FGrid(AGrid) {}

  // Returning true swallows the event and false passes it on to Qt. Navigation keys and the wheel
  // are swallowed so that the dataset moves and the table follows by repainting, rather than
  // moving its own current cell.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Resize:
        if (watched == FGrid->FTable->viewport()) fitRows();
        return false;
      case QEvent::KeyPress: {
        if (watched != FGrid->FTable) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        int distance = 0;
        switch (ke->key()) {
          case Qt::Key_Up: distance = -1; break;
          case Qt::Key_Down: distance = 1; break;
          // A page is the number of rows that fit, so the distance changes with the grid's height.
          case Qt::Key_PageUp: distance = -FGrid->FVisibleRows; break;
          case Qt::Key_PageDown: distance = FGrid->FVisibleRows; break;
          default: return false;
        }
        ui::dispatch(FGrid, [this, distance] { FGrid->MoveBy(distance); });
        return true;
      }
      case QEvent::Wheel: {
        auto* we = static_cast<QWheelEvent*>(event);
        // Qt reports 120 units for one notch of an ordinary wheel, positive when turned away from
        // the user. One notch up gives steps = 1 and MoveBy(-3), three records back.
        const int steps = we->angleDelta().y() / 120;
        if (steps != 0) ui::dispatch(FGrid, [this, steps] { FGrid->MoveBy(-steps * 3); });
        return true;
      }
      default:
        return false;
    }
  }

 private:
  void fitRows() {
    // The lower bound of 1 keeps the division below from dividing by zero.
    const int rowHeight = std::max(1, FGrid->FTable->verticalHeader()->defaultSectionSize());
    // A row that fits only in part is not counted: a viewport of 250 pixels with rows of 22 gives
    // 11. A very low grid still keeps one row.
    const int rows = std::max(1, FGrid->FTable->viewport()->height() / rowHeight);
    if (rows != FGrid->FVisibleRows) ui::dispatch(FGrid, [this, rows] { FGrid->SetVisibleRowCount(rows); });
  }
  TDBGrid* FGrid;
};

// =======================================================================================
// TDBGrid

TDBGrid::TDBGrid(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QWidget>()),
      FDataLink(std::make_unique<GridLink>(this)),
      FWatcher(std::make_unique<Watcher>(this)),
      FColumns(this),
      FOptions({dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgConfirmDelete,
                dgCancelOnExit}) {
  auto* row = new QHBoxLayout(Widget());
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  FTable = new QTableWidget(Widget());
  FScrollBar = new QScrollBar(Qt::Vertical, Widget());
  row->addWidget(FTable, 1);
  row->addWidget(FScrollBar);
  // The table holds only the rows of the window, so its own scroll bar could not show the place in
  // the dataset. FScrollBar stands for the whole dataset instead.
  FTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  // One fixed height for all rows is what lets fitRows find the row count by a plain division.
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
  FTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FTable->setMinimumHeight(120);
  // Both widgets are watched because Qt delivers key presses to the table itself, but resizes and
  // wheel turns of the cell area to its viewport.
  FTable->installEventFilter(FWatcher.get());
  FTable->viewport()->installEventFilter(FWatcher.get());
  WatchWidget(FTable->viewport());
  QObject::connect(FTable, &QTableWidget::itemChanged, FTable, [this](QTableWidgetItem* item) {
    if (FUpdating > 0) return;
    // Row and column are passed on instead of the item pointer, so CellChanged can look the item
    // up again and notice when it is gone.
    const int r = item->row(), c = item->column();
    ui::dispatch(this, [this, r, c] { CellChanged(r, c); });
  });
  QObject::connect(FTable, &QTableWidget::currentCellChanged, FTable, [this](int r, int c, int, int) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this, r, c] { CurrentChanged(r, c); });
  });
  QObject::connect(FScrollBar, &QScrollBar::valueChanged, FScrollBar, [this](int v) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this, v] { ScrollTo(v); });
  });
  // Asks for the default number of records at first; the first resize of the viewport corrects it
  // through fitRows.
  FDataLink->SetBufferCount(FVisibleRows);
  UpdateColumns();
  UpdateRows();
}

TDBGrid::~TDBGrid() {
  // Detached while the table pointers and the link still exist. Members are destroyed before the
  // base class, so the filters are taken off here as well, before FWatcher goes.
  FDataLink->SetDataSource(nullptr);
  FTable->removeEventFilter(FWatcher.get());
  FTable->viewport()->removeEventFilter(FWatcher.get());
}

TDataSource* TDBGrid::DataSource() const { return FDataLink->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  LinkActive();
}

void TDBGrid::SetOptions(const TDBGridOptions& Value) {
  FOptions = Value;
  UpdateColumns();
  UpdateRows();
}

void TDBGrid::SetReadOnly(bool Value) {
  FReadOnly = Value;
  UpdateRows();
}

void TDBGrid::SetVisibleRowCount(int Value) {
  // At least one row is kept, so a page move has a distance and the link a buffer to ask for.
  FVisibleRows = std::max(1, Value);
  FDataLink->SetBufferCount(FVisibleRows);
  UpdateRows();
}

void TDBGrid::LinkActive() {
  UpdateColumns();
  UpdateRows();
}

std::vector<TDBGrid::Shown> TDBGrid::ShownColumns() const {
  std::vector<Shown> shown;
  // Without defined columns each entry has a field and no column; with them each has a column, and
  // its field may be nullptr. Code reading an entry may therefore use Field unchecked only where
  // Column is nullptr.
  if (FColumns.Count() == 0) {
    TDataSet* ds = FDataLink->DataSet();
    if (ds != nullptr && FDataLink->Active())
      for (int i = 0; i < ds->FieldCount(); ++i) {
        TField* f = ds->Fields().Fields(i);
        if (f->Visible()) shown.push_back({f, nullptr});
      }
    return shown;
  }
  for (int i = 0; i < FColumns.Count(); ++i) {
    TColumn* c = FColumns.Items(i);
    if (c->Visible()) shown.push_back({FDataLink->Active() ? c->Field() : nullptr, c});
  }
  return shown;
}

void TDBGrid::UpdateColumns() {
  if (ui::destroying(this)) return;
  // Replaced before anything is painted, because the old entries may point to fields or columns
  // that no longer exist.
  FShown = ShownColumns();
  const dbui::UpdatingScope updating(FUpdating);
  {
    QSignalBlocker block(FTable);
    FTable->setColumnCount(static_cast<int>(FShown.size()));
    QFontMetrics fm(FTable->font());
    for (size_t i = 0; i < FShown.size(); ++i) {
      const Shown& s = FShown[i];
      String title = s.Column != nullptr ? s.Column->TitleCaption() : s.Field->DisplayLabel();
      // The table takes ownership of the header item and deletes the one it replaces.
      FTable->setHorizontalHeaderItem(static_cast<int>(i), new QTableWidgetItem(toQ(title)));
      int width = 0;
      if (s.Column != nullptr) {
        width = s.Column->Width();
      } else {
        const int chars = std::clamp(s.Field->DisplayWidth(), 4, 40);
        width = std::max(fm.horizontalAdvance(toQ(title)) + 12, fm.averageCharWidth() * chars + 12);
      }
      FTable->setColumnWidth(static_cast<int>(i), width);
    }
    FTable->horizontalHeader()->setVisible(FOptions.Contains(dgTitles));
    FTable->verticalHeader()->setVisible(FOptions.Contains(dgIndicator));
    // Qt has one switch for all grid lines, so either option shows both kinds.
    FTable->setShowGrid(FOptions.Contains(dgColLines) || FOptions.Contains(dgRowLines));
    FTable->setSelectionBehavior(FOptions.Contains(dgRowSelect) ? QAbstractItemView::SelectRows
                                                               : QAbstractItemView::SelectItems);
  }
}

bool TDBGrid::CanEditCell(int Col) const {
  // Selecting whole rows rules out editing, whatever dgEditing says.
  if (FReadOnly || !FOptions.Contains(dgEditing) || FOptions.Contains(dgRowSelect)) return false;
  if (Col < 0 || Col >= static_cast<int>(FShown.size())) return false;
  const Shown& s = FShown[static_cast<size_t>(Col)];
  if (s.Column != nullptr && s.Column->ReadOnly()) return false;
  TDataSet* ds = FDataLink->DataSet();
  return s.Field != nullptr && ds != nullptr && ds->CanModify() && s.Field->CanModify() && FDataLink->DataSource()->AutoEdit;
}

void TDBGrid::UpdateRows() {
  if (ui::destroying(this)) return;
  // Columns follow the fields, which come and go with the dataset.
  std::vector<Shown> shown = ShownColumns();
  bool same = shown.size() == FShown.size();
  // The old pointers are only compared, not followed, as their fields may be gone. Comparing
  // fields is enough: changes to the columns themselves call UpdateColumns on their own.
  for (size_t i = 0; same && i < shown.size(); ++i) same = shown[i].Field == FShown[i].Field;
  if (!same) UpdateColumns();
  {
    const dbui::UpdatingScope updating(FUpdating);
    // Setting texts and flags would emit itemChanged, and each painted cell would come back as an
    // edit.
    QSignalBlocker block(FTable);
    TDataSet* ds = FDataLink->DataSet();
    const bool active = FDataLink->Active() && ds != nullptr;
    const int rows = active && !ds->IsEmpty() ? FDataLink->RecordCount() : 0;
    FTable->setRowCount(rows);
    const int current = active ? FDataLink->ActiveRecord() : -1;
    const int cols = static_cast<int>(FShown.size());
    for (int r = 0; r < rows; ++r) {
      // Points the link at the buffer of row r, so that DisplayText below gives that record's
      // value. The dataset itself is not moved, but the link has to be set back after the loop.
      FDataLink->SetActiveRecord(r);
      for (int c = 0; c < cols; ++c) {
        TField* f = FShown[static_cast<size_t>(c)].Field;
        String text = f != nullptr ? f->DisplayText() : String();
        QTableWidgetItem* item = FTable->item(r, c);
        if (item == nullptr) {
          item = new QTableWidgetItem;
          FTable->setItem(r, c, item);
        }
        item->setText(toQ(text));
        TAlignment a = FShown[static_cast<size_t>(c)].Column != nullptr ? FShown[static_cast<size_t>(c)].Column->Alignment()
                       : f != nullptr                                   ? f->Alignment()
                                                                        : taLeftJustify;
        Qt::Alignment qa = a == taRightJustify ? Qt::AlignRight : a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
        item->setTextAlignment(qa | Qt::AlignVCenter);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (CanEditCell(c)) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
      }
      // The indicator: the current record, and whether it is being edited or inserted.
      String mark;
      if (r == current) mark = ds->State() == dsInsert ? u"*" : ds->State() == dsEdit ? u"I" : u"\u25B6";
      QTableWidgetItem* head = FTable->verticalHeaderItem(r);
      if (head == nullptr) {
        head = new QTableWidgetItem;
        FTable->setVerticalHeaderItem(r, head);
      }
      head->setText(toQ(mark));
    }
    // Without this the link would stay on the last painted row, and CurrentRow and the next move
    // would count from there.
    if (active) FDataLink->SetActiveRecord(current);
    if (rows > 0 && current >= 0 && current < rows) {
      // A table without a current cell reports column -1, which becomes 0; a column beyond the
      // last one becomes the last.
      const int col = std::clamp(FTable->currentColumn(), 0, std::max(0, cols - 1));
      if (FTable->currentRow() != current || FTable->currentColumn() != col) FTable->setCurrentCell(current, col);
    }
  }
  UpdateScrollBar();
}

void TDBGrid::UpdateScrollBar() {
  TDataSet* ds = FDataLink->DataSet();
  const dbui::UpdatingScope updating(FUpdating);
  {
    QSignalBlocker block(FScrollBar);
    if (ds == nullptr || !FDataLink->Active() || ds->IsEmpty()) {
      // An empty range leaves the user nothing to scroll.
      FScrollBar->setRange(0, 0);
    } else if (ds->IsSequenced()) {
      // Position by record number: only the numbers are asked, no record is read.
      FScrollBar->setRange(1, std::max(1, ds->RecordCount()));
      FScrollBar->setPageStep(FVisibleRows);
      FScrollBar->setValue(std::max(1, ds->RecNo()));
    } else {
      // Without record numbers the bar has three positions: 0 at the start, 2 at the end and 1
      // anywhere between. ScrollTo reads the same values back as First, Last or no move.
      FScrollBar->setRange(0, 2);
      FScrollBar->setPageStep(1);
      FScrollBar->setValue(ds->Bof() ? 0 : ds->Eof() ? 2 : 1);
    }
  }
}

void TDBGrid::ScrollTo(int Value) {
  TDataSet* ds = FDataLink->DataSet();
  if (ds == nullptr || !FDataLink->Active()) return;
  try {
    if (ds->IsSequenced()) {
      if (Value != ds->RecNo()) ds->SetRecNo(Value);
    } else if (Value <= 0) {
      ds->First();
    } else if (Value >= 2) {
      ds->Last();
    }
  } catch (...) {
    // The scroll bar has already moved by now, so it is set back to the dataset's real position
    // before the error goes on.
    UpdateRows();
    throw;
  }
  UpdateRows();
}

void TDBGrid::MoveBy(int Distance) {
  try {
    FDataLink->MoveBy(Distance);
  } catch (...) {
    UpdateRows();
    throw;
  }
  UpdateRows();
}

int TDBGrid::RowCount() const { return FTable->rowCount(); }

int TDBGrid::ColCount() const { return FTable->columnCount(); }

String TDBGrid::CellText(int Row, int Col) const {
  QTableWidgetItem* item = FTable->item(Row, Col);
  return item != nullptr ? fromQ(item->text()) : String();
}

String TDBGrid::ColumnTitle(int Col) const {
  QTableWidgetItem* item = FTable->horizontalHeaderItem(Col);
  return item != nullptr ? fromQ(item->text()) : String();
}

int TDBGrid::CurrentRow() const {
  TDataSet* ds = FDataLink->DataSet();
  if (ds == nullptr || !FDataLink->Active() || ds->IsEmpty()) return -1;
  return FDataLink->ActiveRecord();
}

TField* TDBGrid::ColumnField(int Col) const {
  if (Col < 0 || Col >= static_cast<int>(FShown.size())) return nullptr;
  return FShown[static_cast<size_t>(Col)].Field;
}

TField* TDBGrid::SelectedField() const { return ColumnField(FTable->currentColumn()); }

void TDBGrid::CurrentChanged(int Row, int Col) {
  const int current = CurrentRow();
  // Rows are places in the window, so their difference is the distance in records: a click on row
  // 5 while row 2 is current moves by 3.
  if (Row >= 0 && current >= 0 && Row != current) MoveBy(Row - current);
  if (Col >= 0 && OnColEnter) OnColEnter(this);
}

void TDBGrid::CellChanged(int Row, int Col) {
  QTableWidgetItem* item = FTable->item(Row, Col);
  if (item == nullptr) return;
  // The typed text is copied out first, because a move inside EditCell may repaint this very item.
  EditCell(Row, Col, fromQ(item->text()));
}

void TDBGrid::EditCell(int Row, int Col, const String& Text) {
  try {
    const int current = CurrentRow();
    // The move comes before the field is fetched and edited, since the field writes to the active
    // record.
    if (current >= 0 && Row != current) FDataLink->MoveBy(Row - current);
    TField* f = ColumnField(Col);
    // Asked again here because the item's flags date from the last painting and callers can reach
    // this method directly. On refusal the repaint puts the field's own text back over the typed
    // one.
    if (f == nullptr || !CanEditCell(Col) || !FDataLink->Edit()) {
      UpdateRows();
      return;
    }
    f->SetEditText(Text);
  } catch (...) {
    UpdateRows();
    throw;
  }
  UpdateRows();
}
