/*
 * Each control wraps one Qt widget, keeps little state of its own, and converts texts at the
 * border with toQ and fromQ. Combo and list boxes hold their items in an ItemList, which changes
 * its own vector first and then tells the control through its Sink, so the widget's rows follow
 * the list by index. User actions travel the other way: a Qt signal enters ui::dispatch, which is
 * given the control and a call to DoChange, DoDblClick or Click. Since Qt also signals some
 * changes made by the program, setters use FUpdating or a signal blocker where a handler must not
 * run, or must not run twice.
 */
#include "platform/ui/StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QValidator>

#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

using ui::fromQ;
using ui::toQ;

namespace {

// The typing limit of a combo box's edit: what the user types stops at the limit, while an
// item chosen from the list (set by the box itself, which no validator sees) is shown whole.
class TypingLimit : public QValidator {
 public:
  TypingLimit(int Limit, QObject* Parent) : QValidator(Parent), FLimit(Limit) {}
  // Invalid makes the line edit refuse the keystroke or paste and keep its former text. With a
  // limit of 5, a sixth character is refused.
  State validate(QString& Input, int&) const override { return Input.size() <= FLimit ? Acceptable : Invalid; }

 private:
  int FLimit;
};

// Replaces the limit of an edit; a limit of 0 or less leaves it without a validator. The edit's
// own maximum goes back to 32767, Qt's default, because that maximum would also cut texts set by
// the program.
void limitTyping(QLineEdit* Edit, int Limit) {
  // Looked up before the new validator is made, as both are children of the edit and the search
  // could otherwise find the new one.
  QObject* old = Edit->findChild<TypingLimit*>(QString(), Qt::FindDirectChildrenOnly);
  Edit->setMaxLength(32767);
  Edit->setValidator(Limit > 0 ? new TypingLimit(Limit, Edit) : nullptr);
  // Deleted only after the edit has been given its new validator, so it is not left using a
  // destroyed one.
  delete old;
}

}  // namespace

// ---------------------------------------------------------------------------------
// ItemList

namespace ui {

// Valid indexes run from 0 to Count() - 1, so every index fails on an empty list. The accessors
// call this before touching the vector, which does no checking itself.
void ItemList::Check(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(u"List index out of bounds (" + rtl::fromUtf8(std::to_string(Index)) + u")");
}

int ItemList::AddObject(const String& S, std::int64_t Value) {
  FItems.push_back({S, Value});
  const int i = Count() - 1;
  // The sink is told after the vector has grown, so Count() already includes the new item when the
  // control reacts.
  FSink.inserted(i, S);
  return i;
}

void ItemList::Insert(int Index, const String& S) {
  // Index may equal Count(), which appends. Check would reject that value, so it is called only
  // for indexes already known to be bad, to throw the usual error.
  if (Index < 0 || Index > Count()) Check(Index);
  FItems.insert(FItems.begin() + Index, Item{S, 0});
  FSink.inserted(Index, S);
}

void ItemList::Delete(int Index) {
  Check(Index);
  FItems.erase(FItems.begin() + Index);
  FSink.removed(Index);
}

void ItemList::Clear() {
  FItems.clear();
  FSink.cleared();
}

// The reference points into the vector, so it must not be kept across a change to the list.
const String& ItemList::Strings(int Index) const {
  Check(Index);
  return FItems[static_cast<size_t>(Index)].Text;
}

void ItemList::SetStrings(int Index, const String& S) {
  Check(Index);
  FItems[static_cast<size_t>(Index)].Text = S;
  FSink.changed(Index, S);
}

std::int64_t ItemList::Objects(int Index) const {
  Check(Index);
  return FItems[static_cast<size_t>(Index)].Value;
}

// The sink is not told, since the attached number is not shown in the widget.
void ItemList::SetObjects(int Index, std::int64_t Value) {
  Check(Index);
  FItems[static_cast<size_t>(Index)].Value = Value;
}

int ItemList::IndexOf(const String& S) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Text == S) return i;
  return -1;
}

// The sink sees one cleared and then one inserted for each text. The attached numbers all start
// again at 0.
void ItemList::Assign(const std::vector<String>& Texts) {
  Clear();
  for (const String& t : Texts) Add(t);
}

// ---------------------------------------------------------------------------------
// MemoLines

int MemoLines::Count() const {
  // A Qt document has at least one block even when it is empty, so blockCount alone would report
  // one line for an empty memo.
  if (FEdit->document()->isEmpty()) return 0;
  return FEdit->document()->blockCount();
}

String MemoLines::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(u"List index out of bounds");
  return fromQ(FEdit->document()->findBlockByNumber(Index).text());
}

void MemoLines::Add(const String& S) {
  // The empty memo's single block is filled by the first line; later lines are appended after it.
  if (Count() == 0)
    FEdit->setPlainText(toQ(S));
  else
    FEdit->appendPlainText(toQ(S));
}

void MemoLines::Clear() { FEdit->clear(); }

// The lines "a" and "b" give "a", CR LF, "b", CR LF; an empty memo gives an empty string. SetText
// drops the last break again, so this result can be fed back without gaining a line.
String MemoLines::Text() const {
  String out;
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    out += Strings(i);
    out += u"\r\n";
  }
  return out;
}

// Reduces all breaks to LF before Qt sees the text. For "a", CR LF, "b", CR LF the loop builds
// "a", LF, "b", LF; the final LF is then removed and two lines remain.
void MemoLines::SetText(const String& S) {
  String t;
  t.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == u'\r') {
      t += u'\n';
      // Skips the LF of a CR LF pair, which would otherwise count as a second break.
      if (i + 1 < S.size() && S[i + 1] == u'\n') ++i;
    } else {
      t += S[i];
    }
  }
  // A final line break ends the last line; it opens no empty line of its own.
  if (!t.empty() && t.back() == u'\n') t.pop_back();
  // This raises the edit's textChanged, so a memo's DoChange runs for texts set by the program
  // too.
  FEdit->setPlainText(toQ(t));
}

}  // namespace ui

// ---------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner, String AName) : TControl(AOwner, std::move(AName), ui::newWidget<QLabel>()) {
  // Without this Qt guesses the format, and a caption that looks like markup would be rendered
  // instead of shown as written.
  Label()->setTextFormat(Qt::PlainText);
}

QLabel* TLabel::Label() const { return static_cast<QLabel*>(Widget()); }

String TLabel::Caption() const { return fromQ(Label()->text()); }

void TLabel::SetCaption(const String& Value) { Label()->setText(toQ(Value)); }

// Only the horizontal side varies: any value other than right or center means left, and the text
// stays vertically centered.
void TLabel::SetAlignment(TAlignment Value) {
  Qt::Alignment a = Qt::AlignLeft;
  if (Value == taRightJustify) a = Qt::AlignRight;
  if (Value == taCenter) a = Qt::AlignHCenter;
  Label()->setAlignment(a | Qt::AlignVCenter);
}

void TLabel::SetWordWrap(bool Value) { Label()->setWordWrap(Value); }

void TLabel::SetLinkStyle(bool Value) {
  QFont f = Label()->font();
  f.setUnderline(Value);
  Label()->setFont(f);
  // The style sheet is replaced as a whole; switching the link style off empties it, and the label
  // returns to its inherited color.
  Label()->setStyleSheet(Value ? QStringLiteral("color: #1a4fb4;") : QString());
  SetCursor(Value ? crHandPoint : crDefault);
}

// ---------------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QLineEdit>()) {
  // textChanged fires for typing and for setText alike, so SetCaption also leads to DoChange when
  // the text differs.
  QObject::connect(LineEdit(), &QLineEdit::textChanged, LineEdit(), [this](const QString&) {
    ui::dispatch(this, [this] { DoChange(); });
  });
}

QLineEdit* TEdit::LineEdit() const { return static_cast<QLineEdit*>(Widget()); }

String TEdit::Caption() const { return fromQ(LineEdit()->text()); }

void TEdit::SetCaption(const String& Value) {
  // A text longer than MaxLength is kept whole when the program sets it, as on the
  // original platform; only typing is limited.
  if (FMaxLength > 0 && static_cast<int>(Value.size()) > FMaxLength) LineEdit()->setMaxLength(static_cast<int>(Value.size()));
  // The limit must already be raised here, as setText cuts a text at the current maximum.
  LineEdit()->setText(toQ(Value));
  // With MaxLength 5, an 8-character value leaves the limit at 8; setting a 3-character value
  // later brings it back to 5.
  if (FMaxLength > 0) LineEdit()->setMaxLength(std::max(FMaxLength, static_cast<int>(Value.size())));
}

// Caps the width to suit a short limit; no limit, or one above 40, removes the cap. If "W" is 11
// pixels wide, 10 characters give 11 * 11 + 12 = 133 pixels. The font is measured at the time of
// the call.
void TEdit::FitWidth(int Chars) {
  if (Chars <= 0 || Chars > 40) {
    LineEdit()->setMaximumWidth(QWIDGETSIZE_MAX);
    return;
  }
  QFontMetrics fm(LineEdit()->font());
  LineEdit()->setMaximumWidth(fm.horizontalAdvance(QLatin1Char('W')) * (Chars + 1) + 12);
}

void TEdit::SetMaxLength(int Value) {
  FMaxLength = Value;
  // Qt shortens the text when the maximum drops below its length, so the limit is never set lower
  // than the text already there.
  LineEdit()->setMaxLength(Value > 0 ? std::max(Value, static_cast<int>(LineEdit()->text().size())) : 32767);
  FitWidth(Value);
}

bool TEdit::ReadOnly() const { return LineEdit()->isReadOnly(); }

void TEdit::SetReadOnly(bool Value) { LineEdit()->setReadOnly(Value); }

void TEdit::SelectAll() { LineEdit()->selectAll(); }

// ---------------------------------------------------------------------------------
// TMemo

TMemo::TMemo(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QPlainTextEdit>()) {
  FLines = std::make_unique<ui::MemoLines>(PlainTextEdit());
  // Tab moves on to the next control instead of entering a tab character.
  PlainTextEdit()->setTabChangesFocus(true);
  PlainTextEdit()->setMinimumHeight(60);
  QObject::connect(PlainTextEdit(), &QPlainTextEdit::textChanged, PlainTextEdit(),
                   [this] { ui::dispatch(this, [this] { DoChange(); }); });
  // In a Qt scroll area the mouse events arrive at the viewport, not at the edit itself, so the
  // viewport is watched as well.
  WatchWidget(PlainTextEdit()->viewport());
}

TMemo::~TMemo() = default;

QPlainTextEdit* TMemo::PlainTextEdit() const { return static_cast<QPlainTextEdit*>(Widget()); }

String TMemo::Caption() const {
  // The control's text: the lines joined by CR LF, without one after the last line
  // (Lines().Text() ends every line, as a list's text does).
  String out;
  // Qt separates the lines with a bare LF, so a CR is put before each one.
  for (char16_t c : ui::fromQ(PlainTextEdit()->toPlainText())) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

void TMemo::SetCaption(const String& Value) { FLines->SetText(Value); }

bool TMemo::ReadOnly() const { return PlainTextEdit()->isReadOnly(); }

void TMemo::SetReadOnly(bool Value) { PlainTextEdit()->setReadOnly(Value); }

void TMemo::SetWordWrap(bool Value) {
  PlainTextEdit()->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// ---------------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QComboBox>()), FItems(*this) {
  // Matches the initial csDropDown style and creates the line edit that Connect needs.
  Combo()->setEditable(true);
  // Otherwise Enter would add the typed text to Qt's list only, and its rows would no longer match
  // FItems.
  Combo()->setInsertPolicy(QComboBox::NoInsert);
  // The width follows the minimum of 12 characters set below, not the longest item.
  Combo()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  Combo()->setMinimumContentsLength(12);
  Combo()->setMaxVisibleItems(8);
  Connect();
  // The user's choice from the list: OnChange, then OnClick.
  QObject::connect(Combo(), &QComboBox::activated, Combo(), [this](int) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this] {
      DoChange();
      if (OnClick) OnClick(this);
    });
  });
}

// Attaches to the line edit, which exists only while the box is editable. SetStyle calls this
// again because turning editing on creates a new line edit, without the handlers or the typing
// limit.
void TComboBox::Connect() {
  if (QLineEdit* e = Combo()->lineEdit()) {
    WatchWidget(e);
    // textEdited reports the user's edits only, so unlike in TEdit a text set by the program does
    // not run DoChange.
    QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString&) {
      if (FUpdating > 0) return;
      ui::dispatch(this, [this] { DoChange(); });
    });
    limitTyping(e, FMaxLength);
  }
}

QComboBox* TComboBox::Combo() const { return static_cast<QComboBox*>(Widget()); }

QWidget* TComboBox::InputWidget() const {
  if (QLineEdit* e = Combo()->lineEdit()) return e;
  return Widget();
}

String TComboBox::Caption() const {
  if (FStyle != csDropDownList) return fromQ(Combo()->currentText());
  const int i = Combo()->currentIndex();
  return i >= 0 ? fromQ(Combo()->itemText(i)) : String();
}

void TComboBox::SetCaption(const String& Value) {
  // A counter and not a flag, so that guarded calls can nest; the signal handlers stay quiet while
  // it is above 0.
  ++FUpdating;
  const int i = FItems.IndexOf(Value);
  if (FStyle == csDropDownList) {
    // Only an item can be shown; another text leaves the choice unchanged.
    if (i >= 0) Combo()->setCurrentIndex(i);
  } else {
    // An unknown text gives index -1, which drops the choice. The edit text is set afterwards,
    // because changing the index overwrites it.
    Combo()->setCurrentIndex(i);
    Combo()->setEditText(toQ(Value));
  }
  --FUpdating;
}

int TComboBox::ItemIndex() const {
  const int i = Combo()->currentIndex();
  // If "Red" is chosen and the user types on to "Redd", Qt still reports the old index, but the
  // result here is -1.
  if (i < 0) return -1;
  // An edited text that no longer matches the chosen item means no item is chosen.
  if (FStyle != csDropDownList && Combo()->currentText() != Combo()->itemText(i)) return -1;
  return i;
}

// An index out of range is no error here: it clears the choice and, in an editable box, the text
// too.
void TComboBox::SetItemIndex(int Value) {
  ++FUpdating;
  if (Value < 0 || Value >= FItems.Count()) {
    Combo()->setCurrentIndex(-1);
    if (Combo()->isEditable()) Combo()->setEditText(QString());
  } else {
    Combo()->setCurrentIndex(Value);
  }
  --FUpdating;
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  ++FUpdating;
  Combo()->setEditable(Value != csDropDownList);
  --FUpdating;
  Connect();
}

void TComboBox::SetMaxLength(int Value) {
  FMaxLength = Value;
  // A drop-down list has no line edit; FMaxLength then keeps the limit until Connect applies it
  // after a change of style.
  if (QLineEdit* e = Combo()->lineEdit()) limitTyping(e, Value);
}

void TComboBox::SetDropDownCount(int Value) { Combo()->setMaxVisibleItems(Value); }

void TComboBox::Clear() {
  FItems.Clear();
  // Clearing the items alone keeps the edit text, as cleared() restores it, so this step is what
  // empties it.
  SetItemIndex(-1);
}

void TComboBox::inserted(int Index, const String& Text) {
  ++FUpdating;
  // Saved before the insertion, since Qt chooses the first item put into an empty box and copies
  // its text into the edit.
  const QString keep = Combo()->currentText();
  const bool hadChoice = Combo()->currentIndex() >= 0;
  Combo()->insertItem(Index, toQ(Text));
  // Adding items chooses none of them; the edit text stays.
  if (!hadChoice) {
    Combo()->setCurrentIndex(-1);
    if (Combo()->isEditable()) Combo()->setEditText(keep);
  }
  --FUpdating;
}

void TComboBox::removed(int Index) {
  ++FUpdating;
  Combo()->removeItem(Index);
  --FUpdating;
}

void TComboBox::changed(int Index, const String& Text) { Combo()->setItemText(Index, toQ(Text)); }

void TComboBox::cleared() {
  ++FUpdating;
  // Qt empties the edit along with the list, so a typed text is saved and put back.
  const QString keep = Combo()->currentText();
  Combo()->clear();
  if (Combo()->isEditable()) Combo()->setEditText(keep);
  --FUpdating;
}

// ---------------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QCheckBox>()) {
  auto* box = static_cast<QCheckBox*>(Widget());
  // Qt has already changed the state here, so the base Click is called by name; this class's own
  // Click would toggle the box back.
  QObject::connect(box, &QCheckBox::toggled, box, [this](bool) {
    ui::dispatch(this, [this] { TControl::Click(); });
  });
}

String TCheckBox::Caption() const { return fromQ(static_cast<QCheckBox*>(Widget())->text()); }

void TCheckBox::SetCaption(const String& Value) { static_cast<QCheckBox*>(Widget())->setText(toQ(Value)); }

bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }

void TCheckBox::SetChecked(bool Value) {
  auto* box = static_cast<QCheckBox*>(Widget());
  // Setting the state it already has does not run OnClick.
  if (box->isChecked() == Value) return;
  // The toggle runs OnClick; an exception in it reaches this caller.
  QSignalBlocker block(box);
  // With signals blocked the toggled handler stays silent, and the call below runs OnClick exactly
  // once.
  box->setChecked(Value);
  TControl::Click();
}

void TCheckBox::Click() { SetChecked(!Checked()); }

// ---------------------------------------------------------------------------------
// TRadioButton

TRadioButton::TRadioButton(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QRadioButton>()) {
  auto* b = static_cast<QRadioButton*>(Widget());
  QObject::connect(b, &QRadioButton::toggled, b, [this](bool on) {
    // The button that loses its mark also emits toggled, with false; only the newly checked one
    // runs OnClick.
    if (on) ui::dispatch(this, [this] { TControl::Click(); });
  });
}

String TRadioButton::Caption() const { return fromQ(static_cast<QRadioButton*>(Widget())->text()); }

void TRadioButton::SetCaption(const String& Value) { static_cast<QRadioButton*>(Widget())->setText(toQ(Value)); }

bool TRadioButton::Checked() const { return static_cast<QRadioButton*>(Widget())->isChecked(); }

void TRadioButton::SetChecked(bool Value) {
  auto* b = static_cast<QRadioButton*>(Widget());
  if (b->isChecked() == Value) return;
  if (!Value) {
    // Qt will not uncheck an exclusive button directly.
    b->setAutoExclusive(false);
    // Leaves the container possibly without a checked button, and runs no OnClick, because the
    // toggled handler ignores false.
    b->setChecked(false);
    b->setAutoExclusive(true);
    return;
  }
  {
    // The inner block ends the signal blocking before OnClick runs, so handlers find the button
    // working normally.
    QSignalBlocker block(b);
    b->setChecked(true);  // unchecks the siblings of the same parent
  }
  TControl::Click();
}

void TRadioButton::Click() { SetChecked(true); }

// ---------------------------------------------------------------------------------
// TListBox

TListBox::TListBox(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QListWidget>()), FItems(*this) {
  // Only mouse clicks arrive here; SetItemIndex and SetSelected do not run OnClick.
  QObject::connect(List(), &QListWidget::itemClicked, List(), [this](QListWidgetItem*) {
    ui::dispatch(this, [this] { TControl::Click(); });
  });
  QObject::connect(List(), &QListWidget::itemDoubleClicked, List(), [this](QListWidgetItem*) {
    ui::dispatch(this, [this] { DoDblClick(); });
  });
  WatchWidget(List()->viewport());
}

QListWidget* TListBox::List() const { return static_cast<QListWidget*>(Widget()); }

int TListBox::ItemIndex() const { return List()->currentRow(); }

void TListBox::SetItemIndex(int Value) {
  if (Value < 0 || Value >= FItems.Count()) {
    List()->setCurrentRow(-1);
    // With multiple selection, rows can stay selected without a current row, so the selection is
    // cleared separately.
    List()->clearSelection();
  } else {
    List()->setCurrentRow(Value);
  }
}

bool TListBox::MultiSelect() const { return List()->selectionMode() == QAbstractItemView::ExtendedSelection; }

void TListBox::SetMultiSelect(bool Value) {
  List()->setSelectionMode(Value ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TListBox::Selected(int Index) const {
  // Called only for its exception: item() returns null for a bad index, and the next line would
  // dereference it.
  FItems.Strings(Index);  // range check
  return List()->item(Index)->isSelected();
}

void TListBox::SetSelected(int Index, bool Value) {
  FItems.Strings(Index);
  List()->item(Index)->setSelected(Value);
}

int TListBox::SelCount() const { return static_cast<int>(List()->selectedItems().size()); }

void TListBox::inserted(int Index, const String& Text) { List()->insertItem(Index, toQ(Text)); }

// takeItem hands the row over to the caller, so it must be deleted here.
void TListBox::removed(int Index) { delete List()->takeItem(Index); }

void TListBox::changed(int Index, const String& Text) { List()->item(Index)->setText(toQ(Text)); }

void TListBox::cleared() { List()->clear(); }

// ---------------------------------------------------------------------------------
// TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QGroupBox>()) {
  SetTabStop(false);
}

String TGroupBox::Caption() const { return fromQ(static_cast<QGroupBox*>(Widget())->title()); }

void TGroupBox::SetCaption(const String& Value) { static_cast<QGroupBox*>(Widget())->setTitle(toQ(Value)); }

// ---------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner, String AName) : TButton(AOwner, std::move(AName), ui::newWidget<QPushButton>()) {}

// Lets a derived class supply another widget. One that is not a QAbstractButton is accepted, but
// it gets no click handler, its caption reads as empty and setting the caption does nothing.
TButton::TButton(TComponent* AOwner, String AName, QWidget* AWidget) : TWinControl(AOwner, std::move(AName), AWidget) {
  Connect();
}

void TButton::Connect() {
  auto* b = qobject_cast<QAbstractButton*>(Widget());
  if (b == nullptr) return;
  // In a dialog Qt makes push buttons auto-default, so Enter could press one that was never chosen
  // with SetDefault.
  if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setAutoDefault(false);
  // Click is virtual, so an override in a derived class also handles the user's clicks.
  QObject::connect(b, &QAbstractButton::clicked, b, [this](bool) { ui::dispatch(this, [this] { Click(); }); });
}

// Null when the widget is some other kind of button, so callers must check it, as SetDefault does.
QPushButton* TButton::Button() const { return qobject_cast<QPushButton*>(Widget()); }

String TButton::Caption() const {
  auto* b = qobject_cast<QAbstractButton*>(Widget());
  return b ? fromQ(b->text()) : String();
}

void TButton::SetCaption(const String& Value) {
  if (auto* b = qobject_cast<QAbstractButton*>(Widget())) b->setText(toQ(Value));
}

void TButton::SetDefault(bool Value) {
  if (QPushButton* b = Button()) b->setDefault(Value);
}

void TButton::Click() {
  if (FModalResult != mrNone)
    if (TForm* f = ParentForm()) f->SetModalResult(FModalResult);
  TControl::Click();
}
