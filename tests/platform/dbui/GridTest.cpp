// The data-aware grid: the buffer ring as rows, master/detail, scrolling without
// reading every row, editing in place with posts and their retries, columns.

#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTableWidget>

#include "platform/ui/Menus.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/dbui/Fixture.h"

using namespace dbuitest;

namespace {

// Reads only the rows the grid holds at the moment: for a dataset longer than the grid this is the
// visible window, not the whole table.
std::vector<String> column(TDBGrid& g, int col) {
  std::vector<String> out;
  for (int r = 0; r < g.RowCount(); ++r) out.push_back(g.CellText(r, col));
  return out;
}

class GridTest : public DataForm {
 protected:
  void SetUp() override {
    DataForm::SetUp();
    grid = form->Add<TDBGrid>(u"DBGrid1");
    // One defined column limits the grid to field A. A grid without defined columns shows one for
    // each field, as the two-column grid of the scrolling test does.
    TColumn* a = grid->Columns().Add();
    a->SetFieldName(u"A");
    a->SetTitleCaption(u"Tétel - A");
    grid->SetDataSource(dsr_Ikt_Tet);
  }
  TDBGrid* grid = nullptr;
};

TEST_F(GridTest, DetailGridShowsTheMastersRowsAndFollowsItsScrolling) {
  EXPECT_EQ(grid->ColCount(), 1);
  EXPECT_EQ(grid->ColumnTitle(0), u"Tétel - A");
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"melléklet 1", u"melléklet 2", u"melléklet 3"}));
  EXPECT_EQ(grid->CurrentRow(), 0);
  // Only the master is moved. The detail must refill by itself, here from three rows to the single
  // item of the second registration.
  Ikt->Next();
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"számla másolat"}));
  Ikt->Next();
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"program"}));
  // A row inserted through the detail takes the master's key and shows at once.
  Tet->Append();
  // Only A is set, so the ISZ checked below can come only from the master link.
  Tet->FieldByName(u"A")->SetAsString(u"boríték");
  Tet->Post();
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"program", u"boríték"}));
  EXPECT_EQ(cur(Tet, u"ISZ"), u"IK-0000003-0000001-24");
  Ikt->First();
  EXPECT_EQ(grid->RowCount(), 3);
  // Deleting and filtering are followed too.
  Tet->Delete();
  // Returning to the first registration put the detail on its first row, so the delete took
  // "melléklet 1" and two rows remain.
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"melléklet 2", u"melléklet 3"}));
  Tet->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName(u"A")->AsString() != u"melléklet 2"; });
  Tet->SetFiltered(true);
  Tet->First();
  EXPECT_EQ(column(*grid, 0), (std::vector<String>{u"melléklet 3"}));
}

TEST_F(GridTest, TenThousandRowsScrollWithoutReadingEveryRow) {
  auto* big = newTable(form.get(), u"Big");
  big->FieldDefs().Add(u"ID", ftInteger);
  big->FieldDefs().Add(u"NEV", ftString, 20);
  big->Open();
  for (int i = 1; i <= 10000; ++i) big->AppendRecord({Variant(i), Variant(u"Név " + IntToStr(i))});
  big->First();
  auto* src = newSource(form.get(), u"dsBig", big);
  auto* g = form->Add<TDBGrid>(u"DBGrid2");
  g->SetVisibleRowCount(12);
  // Cleared after the table is filled and positioned, so that the count covers only what happens
  // once the grid is attached.
  big->FetchCount = 0;
  g->SetDataSource(src);
  ASSERT_EQ(g->ColCount(), 2);
  EXPECT_EQ(g->RowCount(), 12);
  EXPECT_EQ(g->CellText(11, 0), u"12");
  EXPECT_EQ(g->ScrollBar()->maximum(), 10000);
  big->Last();
  EXPECT_EQ(g->RowCount(), 12);
  EXPECT_EQ(g->CellText(11, 1), u"Név 10000");
  // Twelve rows ending at 10000 begin at 10000 - 11 = 9989.
  EXPECT_EQ(g->CellText(0, 0), u"9989");
  EXPECT_EQ(g->CurrentRow(), 11);
  EXPECT_EQ(g->ScrollBar()->value(), 10000);
  // From 10000 this lands on 9988, one record above the window of 9989 to 10000, so the grid
  // scrolls just far enough to show it in row 0.
  g->MoveBy(-12);  // a page up, as the key does
  EXPECT_EQ(cur(big, u"ID"), u"9988");
  EXPECT_EQ(g->CurrentRow(), 0);
  // The scroll bar jumps to a record by its number.
  g->ScrollBar()->setValue(5000);
  EXPECT_EQ(cur(big, u"ID"), u"5000");
  // The row is asked from the grid, since a jump does not promise a certain place in the window.
  EXPECT_EQ(g->CellText(g->CurrentRow(), 0), u"5000");
  // The bound leaves room for several refills of a twelve-row window, yet is far below the 10000
  // reads of a full pass.
  EXPECT_LT(big->FetchCount, 200) << "the grid read rows it does not show";
}

TEST_F(GridTest, EditingACellPostsThroughTheDatasetWhenTheRowIsLeft) {
  // Writing to row 1 first makes it the current record, then puts the dataset in edit. Nothing is
  // posted until the row is left.
  grid->EditCell(1, 0, u"melléklet kettő");
  EXPECT_EQ(Tet->State(), dsEdit);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet kettő");
  EXPECT_EQ(grid->CurrentRow(), 1);
  // The user's edit of a cell goes the same way.
  grid->Table()->item(1, 0)->setText(QStringLiteral("második"));
  EXPECT_EQ(cur(Tet, u"A"), u"második");
  grid->MoveBy(1);
  EXPECT_EQ(Tet->State(), dsBrowse);
  // Moving away and back makes the check read the stored record and not the edit buffer.
  Tet->First();
  Tet->Next();
  EXPECT_EQ(cur(Tet, u"A"), u"második");
  EXPECT_EQ(grid->CellText(1, 0), u"második");
}

TEST_F(GridTest, AFailingPostAnsweredRetryByTheSeamRunsThePostAgain) {
  // With 1 the first write fails and lowers the count to 0, so the second one passes: two writes
  // in all.
  int failures = 1;
  int writes = 0;
  Tet->OnWrite = [&] {
    ++writes;
    if (failures-- > 0) DatabaseError(u"Record locked by another user");
  };
  // The data module's policy: ask, Yes retries, No aborts silently.
  Tet->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& Action) {
    TModalResult r = MessageDlg(u"Adatok kiírása nem sikerült (másik felhasználó zárolta a táblát) ! Megpróbáljuk újra ?",
                                mtConfirmation, {mbYes, mbNo});
    Action = r == mrYes ? daRetry : daAbort;
  };
  // The answer must be queued before the move, because the question is asked inside the post that
  // MoveBy starts.
  dialogs.answer(mrYes);
  grid->EditCell(0, 0, u"első");
  grid->MoveBy(1);
  EXPECT_EQ(writes, 2);
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(Tet->State(), dsBrowse);
  EXPECT_EQ(grid->CellText(0, 0), u"első");
  // Once the retry has succeeded, the interrupted move is carried through to the next row.
  EXPECT_EQ(grid->CurrentRow(), 1);

  // Answered No, the post is abandoned silently and the row stays in edit, unmoved.
  failures = 1;
  dialogs.answer(mrNo);
  grid->EditCell(1, 0, u"második");
  // The abort leaves MoveBy as an EAbort before the dataset has moved, so the edited text is still
  // pending.
  EXPECT_THROW(grid->MoveBy(1), EAbort);
  EXPECT_EQ(Tet->State(), dsEdit);
  EXPECT_EQ(grid->CurrentRow(), 1);
  // The count runs on from the first half: one question for each failed post, and no further box
  // for the abort.
  EXPECT_EQ(dialogs.messages().size(), 2u);
  Tet->Cancel();
  EXPECT_EQ(grid->CellText(1, 0), u"melléklet 2");
}

TEST_F(GridTest, ReadOnlyTogglesAtRunTimeAndEventsReachTheForm) {
  grid->SetReadOnly(true);
  EXPECT_FALSE(grid->CanEditCell(0));
  EXPECT_FALSE(grid->Table()->item(0, 0)->flags() & Qt::ItemIsEditable);
  // On a read-only grid this must be without effect: the dataset does not even enter edit.
  grid->EditCell(0, 0, u"x");
  EXPECT_EQ(Tet->State(), dsBrowse);
  EXPECT_EQ(grid->CellText(0, 0), u"melléklet 1");
  grid->SetReadOnly(false);
  EXPECT_TRUE(grid->Table()->item(0, 0)->flags() & Qt::ItemIsEditable);

  int dbl = 0;
  grid->OnDblClick = [&](TObject*) { ++dbl; };
  // The part before the bar is the short hint, the only part the tool tip shows.
  grid->SetHint(u"Használja a jobb egér gombot|Oszlopok megjelenítéséhez és elrejtéséhez használja a jobb egér gombot !");
  ui::userDoubleClick(*grid);
  EXPECT_EQ(dbl, 1);
  EXPECT_EQ(grid->Widget()->toolTip(), QStringLiteral("Használja a jobb egér gombot"));
}

TEST_F(GridTest, PopupMenuShowsAndHidesColumns) {
  auto* g = form->Add<TDBGrid>(u"DBGrid3");
  const char16_t* cols[][2] = {{u"ISZ", u"Iktató szám"}, {u"CIM", u"Cím"}, {u"TIP", u"Típus"}};
  for (auto& c : cols) {
    TColumn* col = g->Columns().Add();
    col->SetFieldName(c[0]);
    col->SetTitleCaption(c[1]);
  }
  g->Columns()[2]->SetAlignment(taRightJustify);
  g->SetDataSource(dsr_Ikt);
  auto* menu = form->Create<TPopupMenu>(u"PopupMenu1");
  for (int i = 0; i < 3; ++i) {
    TMenuItem* item = menu->Items()->Add(String(), cols[i][1]);
    item->SetAutoCheck(true);
    item->SetChecked(true);
    // The pointers and the index are captured by value, as they change with each pass of the loop.
    // The automatic check has already flipped the item when this runs, so Checked gives the new
    // state.
    item->OnClick = [g, i, item](TObject*) { g->Columns()[i]->SetVisible(item->Checked()); };
  }
  g->SetPopupMenu(menu);
  EXPECT_EQ(g->ColCount(), 3);
  EXPECT_EQ(g->Table()->item(0, 2)->textAlignment() & Qt::AlignRight, Qt::AlignRight);
  // Hides CIM. Grid columns are counted among the visible ones, so TIP moves from index 2 to 1,
  // while Columns() keeps its numbering and the menu handlers still reach the right column.
  menu->Items()->Items(1)->Click();
  ASSERT_EQ(g->ColCount(), 2);
  EXPECT_EQ(g->ColumnTitle(1), u"Típus");
  EXPECT_EQ(g->CellText(0, 1), u"Levél");
  menu->Items()->Items(0)->Click();
  menu->Items()->Items(2)->Click();
  EXPECT_EQ(g->ColCount(), 0);
  menu->Items()->Items(1)->Click();
  EXPECT_EQ(g->ColCount(), 1);
  // CIM comes back with its data: row 1 is the second registration.
  EXPECT_EQ(g->CellText(1, 0), u"Számla");
}

}  // namespace

namespace {

TEST_F(GridTest, KeysAndTheWheelMoveTheDataset) {
  // The event is delivered straight to the inner table and handled before sendEvent returns, so
  // the dataset can be checked at once.
  auto send = [&](int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(grid->Table(), &press);
  };
  send(Qt::Key_Down);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 2");
  EXPECT_EQ(grid->CurrentRow(), 1);
  // A page is longer than what is left below, so the move stops at the last of the three rows.
  send(Qt::Key_PageDown);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 3");
  send(Qt::Key_Up);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 2");
  // An angle of 120 is one notch of the wheel, and a positive one turns away from the user, which
  // moves one record up.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  // Sent to the viewport, since that is where a Qt scroll area receives its wheel events.
  QCoreApplication::sendEvent(grid->Table()->viewport(), &wheel);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 1");
  // Choosing another row's cell moves the dataset there.
  grid->Table()->setCurrentCell(2, 0);
  EXPECT_EQ(cur(Tet, u"A"), u"melléklet 3");
}

}  // namespace
