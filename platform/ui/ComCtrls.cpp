/*
 * Wraps Qt's tab, progress, label, tool bar, calendar and date editing widgets as controls with
 * properties. Each control creates its Qt widget in the constructor and reaches it through a
 * casting accessor, so state is mostly read back from Qt. User actions arrive as Qt signals and go
 * through ui::dispatch to the control's handlers. The page control and the date picker raise the
 * counter FSetting around their own changes, which keeps those from being reported as the user's.
 * The status bar owns its panels and lays them out again when one is added or the simple mode is
 * set.
 */
#include "platform/ui/ComCtrls.h"

#include <cmath>

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QToolBar>

#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

using ui::fromQ;
using ui::toQ;

// ---------------------------------------------------------------------------------
// TTabSheet and TPageControl

TTabSheet::TTabSheet(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QWidget>()) {
  SetTabStop(false);
}

// Null when the sheet has no parent or its parent is another kind of control; the callers here
// test for that.
TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }

String TTabSheet::Caption() const { return FCaption; }

void TTabSheet::SetCaption(const String& Value) {
  FCaption = Value;
  // A sheet outside a page control only stores its caption. InsertControl reads the stored text
  // when it creates the tab.
  if (TPageControl* pc = PageControl()) pc->UpdateTab(this);
}

// The position among the page control's pages, or -1 for a sheet that is in none.
int TTabSheet::PageIndex() const {
  TPageControl* pc = PageControl();
  if (pc == nullptr) return -1;
  for (int i = 0; i < pc->PageCount(); ++i)
    if (pc->Pages(i) == this) return i;
  return -1;
}

// A sheet without a page control counts as showing, since no other page can cover it.
bool TTabSheet::ContentShowing() const {
  TPageControl* pc = PageControl();
  return pc == nullptr || pc->ActivePage() == this;
}

TPageControl::TPageControl(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QTabWidget>()) {
  SetTabStop(false);
  QObject::connect(Tabs(), &QTabWidget::currentChanged, Tabs(), [this](int) {
    // OnChange reports the user's change of page, not the program's.
    if (FSetting == 0) ui::dispatch(this, [this] { DoChange(); });
  });
}

QTabWidget* TPageControl::Tabs() const { return static_cast<QTabWidget*>(Widget()); }

// A control that isn't a tab sheet takes the base class's path and gets no tab.
void TPageControl::InsertControl(TControl* AControl, const String& ACaption, ui::At AAt) {
  auto* sheet = dynamic_cast<TTabSheet*>(AControl);
  if (sheet == nullptr) {
    TWinControl::InsertControl(AControl, ACaption, AAt);
    return;
  }
  TWinControl::InsertControl(AControl, String(), ui::At::Row);
  // Written straight to the field because there is no tab to update yet. An empty ACaption keeps
  // the caption the sheet already has.
  if (!ACaption.empty()) sheet->FCaption = ACaption;
  FPages.push_back(sheet);
  // Qt makes the first tab added the current one and emits currentChanged, which would otherwise
  // be reported as the user's change of page.
  ++FSetting;
  Tabs()->addTab(sheet->Widget(), toQ(sheet->FCaption));
  --FSetting;
}

void TPageControl::UpdateTab(TTabSheet* Sheet) {
  // The index is -1 for a sheet whose tab hasn't been added.
  const int i = Tabs()->indexOf(Sheet->Widget());
  if (i >= 0) Tabs()->setTabText(i, toQ(Sheet->Caption()));
}

TTabSheet* TPageControl::ActivePage() const {
  const int i = ActivePageIndex();
  return i >= 0 ? FPages[static_cast<size_t>(i)] : nullptr;
}

void TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page == nullptr) return;
  // A counter and not a flag, so that nested changes stay silent until the outermost one is done.
  ++FSetting;
  Tabs()->setCurrentWidget(Page->Widget());
  --FSetting;
}

// The current widget is looked up in FPages, so the result is an index into that list. With no
// pages nothing matches and the result is -1.
int TPageControl::ActivePageIndex() const {
  QWidget* w = Tabs()->currentWidget();
  for (size_t i = 0; i < FPages.size(); ++i)
    if (FPages[i]->Widget() == w) return static_cast<int>(i);
  return -1;
}

void TPageControl::SetActivePageIndex(int Value) {
  // An index out of range leaves the current page as it is.
  if (Value < 0 || Value >= PageCount()) return;
  SetActivePage(FPages[static_cast<size_t>(Value)]);
}

// ---------------------------------------------------------------------------------
// TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QProgressBar>()) {
  Bar()->setTextVisible(false);
  Bar()->setRange(0, 100);
  Bar()->setValue(0);
  SetTabStop(false);
  Bar()->setFocusPolicy(Qt::NoFocus);
}

QProgressBar* TProgressBar::Bar() const { return static_cast<QProgressBar*>(Widget()); }

int TProgressBar::Min() const { return Bar()->minimum(); }
// Qt keeps the range valid: a minimum above the maximum moves the maximum up with it.
void TProgressBar::SetMin(int Value) { Bar()->setMinimum(Value); }
int TProgressBar::Max() const { return Bar()->maximum(); }
void TProgressBar::SetMax(int Value) { Bar()->setMaximum(Value); }
int TProgressBar::Position() const { return Bar()->value(); }

// QProgressBar ignores a value outside its range. With the clamp, 150 in a range of 0 to 100 shows
// 100 instead of leaving the old position.
void TProgressBar::SetPosition(int Value) {
  // The position stays within the range, as on the original platform.
  Bar()->setValue(std::clamp(Value, Bar()->minimum(), Bar()->maximum()));
}

// ---------------------------------------------------------------------------------
// TStatusBar

String TStatusPanel::Text() const { return fromQ(FLabel->text()); }

void TStatusPanel::SetText(const String& Value) { FLabel->setText(toQ(Value)); }

// The width is also remembered, because Arrange needs it again when it sizes the labels.
void TStatusPanel::SetWidth(int Value) {
  FWidth = Value;
  FLabel->setFixedWidth(Value);
}

void TStatusPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  // Left is the starting value, so anything other than centre or right ends up there.
  Qt::Alignment a = Qt::AlignLeft;
  if (Value == taCenter) a = Qt::AlignHCenter;
  if (Value == taRightJustify) a = Qt::AlignRight;
  FLabel->setAlignment(a | Qt::AlignVCenter);
}

TStatusBar::TStatusBar(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QFrame>()) {
  SetTabStop(false);
  auto* layout = new QHBoxLayout(Widget());
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  FSimple = new QLabel(Widget());
  FSimple->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FSimple->hide();
  // The simple text's label comes first in the layout. While hidden it takes no room, so the
  // panels start at the left edge.
  layout->addWidget(FSimple, 1);
  Widget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TStatusBar::~TStatusBar() {
  // Undoes the registration made by SetAutoHint, so that a destroyed bar doesn't stay registered.
  if (FAutoHint) Application->UnregisterHintBar(this);
}

// The bar keeps ownership of the panel. Panels are held by unique_ptr, so the returned pointer
// stays valid when later additions make the vector move its elements.
TStatusPanel* TStatusBar::AddPanel(int Width, TAlignment Alignment) {
  auto* label = new QLabel(Widget());
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Plain text keeps Qt from reading markup in a panel's text, so "<b>" shows as typed.
  label->setTextFormat(Qt::PlainText);
  FPanels.push_back(std::make_unique<TStatusPanel>(label));
  TStatusPanel* p = FPanels.back().get();
  p->SetWidth(Width);
  p->SetAlignment(Alignment);
  Arrange();
  return p;
}

// All panels are laid out afresh, since a new panel takes the last place from the one before it.
// With widths 100 and 50, the first is fixed at 100 and the second is at least 50 and takes the
// remaining room.
void TStatusBar::Arrange() {
  auto* layout = static_cast<QHBoxLayout*>(Widget()->layout());
  for (size_t i = 0; i < FPanels.size(); ++i) {
    QLabel* l = FPanels[i]->Label();
    // Taking the label out and adding it again restores the panel order and lets its stretch
    // factor change.
    layout->removeWidget(l);
    const bool last = i + 1 == FPanels.size();
    // The last panel reaches to the end of the bar.
    if (last) {
      l->setMinimumWidth(FPanels[i]->Width());
      // Lifts the upper limit that SetWidth put on the label; without this the panel couldn't
      // grow.
      l->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
      l->setFixedWidth(FPanels[i]->Width());
    }
    layout->addWidget(l, last ? 1 : 0);
    l->setVisible(!FSimplePanel);
  }
}

TStatusPanel& TStatusBar::Panels(int Index) const {
  // The check comes before the cast, because a negative index would turn into a huge size_t.
  if (Index < 0 || Index >= PanelCount()) throw EListError(u"List index out of bounds");
  return *FPanels[static_cast<size_t>(Index)];
}

void TStatusBar::SetAutoHint(bool Value) {
  // Setting the same value again does nothing, so the bar isn't registered twice.
  if (Value == FAutoHint) return;
  FAutoHint = Value;
  if (Value)
    Application->RegisterHintBar(this);
  else
    Application->UnregisterHintBar(this);
}

void TStatusBar::SetSimplePanel(bool Value) {
  FSimplePanel = Value;
  FSimple->setVisible(Value);
  // Arrange shows or hides the panels to match the new mode.
  Arrange();
}

String TStatusBar::SimpleText() const { return fromQ(FSimple->text()); }

void TStatusBar::SetSimpleText(const String& Value) { FSimple->setText(toQ(Value)); }

void TStatusBar::ShowAutoHint(const String& Hint) {
  // A bar without panels has only the simple text to write to. Otherwise the hint replaces the
  // first panel's text.
  if (FSimplePanel || FPanels.empty())
    SetSimpleText(Hint);
  else
    FPanels.front()->SetText(Hint);
}

// ---------------------------------------------------------------------------------
// TToolBar

TToolBar::TToolBar(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QToolBar>()) {
  SetTabStop(false);
  Bar()->setMovable(false);
  Bar()->setFloatable(false);
}

QToolBar* TToolBar::Bar() const { return static_cast<QToolBar*>(Widget()); }

// The requested placement is not used: widgets are appended, so the order of the calls is the
// order on the bar.
void TToolBar::InsertControl(TControl* AControl, const String& ACaption, ui::At) {
  TWinControl::InsertControl(AControl, ACaption, ui::At::Row);
  Bar()->addWidget(AControl->Widget());
}

void TToolBar::AddSeparator() { Bar()->addSeparator(); }

// ---------------------------------------------------------------------------------
// TMonthCalendar

TMonthCalendar::TMonthCalendar(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QCalendarWidget>()) {
  Calendar()->setGridVisible(true);
  Calendar()->setFirstDayOfWeek(Qt::Monday);
  Calendar()->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  Calendar()->setLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
  // The month is shown whole; the calendar takes no more and no less room.
  Calendar()->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(Calendar(), &QCalendarWidget::clicked, Calendar(), [this](QDate) {
    ui::dispatch(this, [this] { TControl::Click(); });
  });
  // The calendar is built from inner widgets that receive the mouse and keys themselves, so they
  // are watched as well as the outer one.
  for (QWidget* w : Calendar()->findChildren<QWidget*>()) WatchWidget(w);
}

QCalendarWidget* TMonthCalendar::Calendar() const { return static_cast<QCalendarWidget*>(Widget()); }

TDateTime TMonthCalendar::Date() const { return ui::fromQDate(Calendar()->selectedDate()); }

void TMonthCalendar::SetDate(TDateTime Value) { Calendar()->setSelectedDate(ui::toQDate(Value)); }

// ---------------------------------------------------------------------------------
// TDateTimePicker

TDateTimePicker::TDateTimePicker(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QDateTimeEdit>()) {
  Editor()->setCalendarPopup(true);
  Editor()->setDateTimeRange(QDateTime(QDate(1753, 1, 1), QTime(0, 0)), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
  SetKind(dtkDate);
  Editor()->setDateTime(QDateTime::currentDateTime());
  // Connected only after the initial value is set, so construction reports no change.
  QObject::connect(Editor(), &QDateTimeEdit::dateTimeChanged, Editor(), [this](const QDateTime&) {
    // OnChange reports the user's change, not the program's.
    if (FSetting == 0) ui::dispatch(this, [this] { DoChange(); });
  });
  if (QWidget* e = InputWidget(); e != Widget()) WatchWidget(e);
}

QDateTimeEdit* TDateTimePicker::Editor() const { return static_cast<QDateTimeEdit*>(Widget()); }

// The text is typed into a line edit inside the Qt editor; the outer widget serves if none is
// found.
QWidget* TDateTimePicker::InputWidget() const {
  if (auto* e = Editor()->findChild<QLineEdit*>()) return e;
  return Widget();
}

TDateTime TDateTimePicker::DateTime() const { return ui::fromQDateTime(Editor()->dateTime()); }

void TDateTimePicker::SetDateTime(TDateTime Value) {
  // Qt emits dateTimeChanged before setDateTime returns, so raising the counter around the call is
  // enough.
  ++FSetting;
  Editor()->setDateTime(ui::toQDateTime(Value));
  --FSetting;
}

// The whole part of a TDateTime is the day and the fraction the time of day.
TDateTime TDateTimePicker::Date() const { return std::trunc(DateTime()); }

void TDateTimePicker::SetDate(TDateTime Value) {
  // Keeps the current time of day and takes only the day from Value. The fraction is used without
  // its sign, as it counts forward for negative days too.
  const TDateTime time = std::fabs(DateTime() - std::trunc(DateTime()));
  const TDateTime day = std::trunc(Value);
  // For a negative day the time is subtracted: day -2 at 6:00 is -2.25, which truncates back to
  // -2. Adding would give -1.75, which is day -1.
  SetDateTime(day >= 0 ? day + time : day - time);
}

TDateTime TDateTimePicker::Time() const { return std::fabs(DateTime() - std::trunc(DateTime())); }

// The counterpart of SetDate: the day stays and only the fraction of Value counts. On day 45000, a
// Value of 1.5 gives 45000.5, noon of the same day.
void TDateTimePicker::SetTime(TDateTime Value) {
  const TDateTime day = std::trunc(DateTime());
  const TDateTime time = std::fabs(Value - std::trunc(Value));
  SetDateTime(day >= 0 ? day + time : day - time);
}

// The kind selects both the display format and whether a calendar drops down, which is offered for
// dates only.
void TDateTimePicker::SetKind(TDateTimeKind Value) {
  FKind = Value;
  // The system's short date (Hungarian: "yyyy.MM.dd.") and long time formats.
  Editor()->setDisplayFormat(Value == dtkDate ? QStringLiteral("yyyy.MM.dd.") : QStringLiteral("H:mm:ss"));
  Editor()->setCalendarPopup(Value == dtkDate);
}
