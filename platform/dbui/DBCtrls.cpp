/*
 * Keeps screen controls and dataset fields in step in both directions, through data links whose
 * callbacks the control constructors set. When the dataset notifies a link, the link looks up its
 * field again if needed and fires OnDataChange, and the control repaints while a raised FUpdating
 * count marks the change as the program's own. When the user types or chooses, the control asks
 * the link for edit state, restores the user's value if that repainted it, and calls Modified; the
 * value goes into the field when the link's UpdateData runs. Modified has to follow Edit, because
 * a repaint clears the pending mark. The lookup box has a second link that feeds its list, and the
 * navigator's link only watches state while its buttons send commands to the dataset.
 */
#include "platform/dbui/DBCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QToolButton>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtEdge.h"

using ui::fromQ;
using ui::toQ;

// =======================================================================================
// TFieldDataLink

TFieldDataLink::TFieldDataLink() { VisualControl = true; }

// Setting the same name again is a no-op, so it neither drops a pending change nor repaints the
// control.
void TFieldDataLink::SetFieldName(const String& Value) {
  if (FFieldName == Value) return;
  FFieldName = Value;
  UpdateField();
}

// Looks the field up afresh, since a field pointer from an earlier dataset or layout must not be
// kept. The result is null while the link is inactive, the name is empty or FindField finds
// nothing. A pending change belonged to the previous field, so it is dropped before the callbacks
// run.
void TFieldDataLink::UpdateField() {
  TField* f = nullptr;
  if (Active() && !FFieldName.empty()) f = DataSet()->FindField(FFieldName);
  FField = f;
  FModified = false;
  fire(OnDataChange);
  fire(OnEditingChange);
}

// The test for an active dataset is indirect: UpdateField leaves FField null for an inactive link,
// an empty name or an unknown field, so the null check covers all three.
bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && FField != nullptr && FField->CanModify();
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

// Affects the control only; the dataset stays in the state it was in.
void TFieldDataLink::Reset() {
  FModified = false;
  fire(OnDataChange);
}

void TFieldDataLink::ActiveChanged() {
  // The field is resolved before OnActiveChange fires, because the handlers ask CanModify, which
  // reads FField.
  UpdateField();
  fire(OnActiveChange);
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::EditingChanged() { fire(OnEditingChange); }

void TFieldDataLink::RecordChanged(TField* Field) {
  // A null Field stands for the whole record. With text pending for field A, a change of field B
  // leaves that text alone, while a change of A or of the whole record discards it and shows the
  // stored value.
  if (Field == nullptr || Field == FField) {
    FModified = false;
    fire(OnDataChange);
  }
}

void TFieldDataLink::UpdateData() {
  // Without a pending change nothing is written back; otherwise text that was merely displayed,
  // perhaps formatted, would be stored in the field.
  if (!FModified) return;
  if (FField != nullptr) fire(OnUpdateData);
  // Reached only if the handler returned. When the field refuses the value and throws, the mark
  // stays set and the next update tries again.
  FModified = false;
}

void TFieldDataLink::FocusControl(TField** Field) {
  // The pointer is passed by address so that the first link to take the request can clear it;
  // links asked later then find null and leave the focus alone. It is cleared before SetFocus, so
  // the request already counts as taken while focus handlers run.
  if (Field != nullptr && *Field != nullptr && *Field == FField && Control != nullptr && Control->CanFocus()) {
    *Field = nullptr;
    Control->SetFocus();
  }
}


// =======================================================================================
// TDBControlBinding

void TDBControlBinding::unbind() {
  // The callbacks go first, because detaching from the data source can itself make the link fire
  // them.
  FDataLink.OnDataChange = FDataLink.OnEditingChange = FDataLink.OnActiveChange = FDataLink.OnUpdateData = nullptr;
  FDataLink.SetDataSource(nullptr);
}

void TDBControlBinding::commitOnExit(TWinControl& Control) {
  try {
    FDataLink.UpdateRecord();
  } catch (...) {
    // The focus stays where the refused text is (when the control can take it).
    if (Control.CanFocus()) {
      try {
        Control.SetFocus();
      } catch (const Exception&) {
        // The refused text is what the caller hears of (rethrown below); a focus that
        // cannot return to the control must not replace that report.
      }
    }
    // The inner handler has ended by now, so this rethrows the exception from UpdateRecord and not
    // the one SetFocus may have raised.
    throw;
  }
}

// =======================================================================================
// TDBEdit

namespace {

// Puts the dataset into edit state for a key the user typed. When it cannot (read-only, or the
// edit is refused, for instance because another user holds the record), the control drops the
// key and shows the field's value again; a refusal's exception goes on to the handler.
bool editOrReset(TFieldDataLink& Link) {
  bool editing = false;
  try {
    editing = Link.Edit();
  } catch (...) {
    Link.Reset();
    throw;
  }
  if (!editing) Link.Reset();
  return editing;
}

}  // namespace

TDBEdit::TDBEdit(TComponent* AOwner, String AName) : TEdit(AOwner, std::move(AName)) {
  FDataLink.Control = this;
  FDataLink.OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink.OnEditingChange = [this](TObject*) { UpdateReadOnly(); };
  FDataLink.OnActiveChange = [this](TObject*) { UpdateReadOnly(); };
  FDataLink.OnUpdateData = [this](TObject*) { UpdateData(); };
  // No field is bound yet, so CanModify is false and the edit starts out read-only until a field
  // that may change is attached.
  UpdateReadOnly();
  // The user's typing (not the program's own display of the field).
  QObject::connect(LineEdit(), &QLineEdit::textEdited, LineEdit(), [this](const QString&) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this] {
      // Read before editOrReset, which can replace the text whether it succeeds or not.
      String typed = TEdit::Caption();
      if (!editOrReset(FDataLink)) return;
      // Entering edit state re-read the record and showed the field again: keep what
      // the user typed.
      {
        const dbui::UpdatingScope updating(FUpdating);
        TEdit::SetCaption(typed);
      }
      // Must come after the edit request: the link clears its mark when the record is shown again,
      // so an earlier call would be lost and the typed text never written.
      FDataLink.Modified();
    });
  });
}

TDBEdit::~TDBEdit() { unbind(); }

void TDBEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  // The flag is held twice: FReadOnly answers for the control, and the link's copy makes CanModify
  // refuse.
  FDataLink.SetReadOnly(Value);
  UpdateReadOnly();
}

void TDBEdit::UpdateReadOnly() {
  // Typing is possible only where the field may change.
  TEdit::SetReadOnly(FReadOnly || !FDataLink.CanModify());
}

void TDBEdit::DataChange() {
  {
    const dbui::UpdatingScope updating(FUpdating);
    TField* f = FDataLink.Field();
    if (f == nullptr) {
      TEdit::SetCaption(String());
    } else if (FDataLink.Editing()) {
      // While editing, the box has to hold text that UpdateData can hand to SetEditText.
      // DisplayText may carry formatting, such as "1,234.50" for a stored 1234.5.
      TEdit::SetCaption(f->Text());
    } else {
      TEdit::SetCaption(f->DisplayText());
    }
  }
  // A data change may have brought another field, or none, so whether typing is allowed is worked
  // out again.
  UpdateReadOnly();
}

void TDBEdit::UpdateData() {
  if (TField* f = FDataLink.Field()) f->SetEditText(TEdit::Caption());
}

void TDBEdit::DoExit() {
  commitOnExit(*this);
  TEdit::DoExit();
}

// =======================================================================================
// TDBMemo

TDBMemo::TDBMemo(TComponent* AOwner, String AName) : TMemo(AOwner, std::move(AName)) {
  FDataLink.Control = this;
  FDataLink.OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink.OnEditingChange = [this](TObject*) { UpdateReadOnly(); };
  FDataLink.OnActiveChange = [this](TObject*) { UpdateReadOnly(); };
  FDataLink.OnUpdateData = [this](TObject*) { UpdateData(); };
  UpdateReadOnly();
  QObject::connect(PlainTextEdit(), &QPlainTextEdit::textChanged, PlainTextEdit(), [this] {
    // Unlike QLineEdit's textEdited, textChanged is also emitted when the program sets the text.
    // This count alone tells the user's typing from a repaint by DataChange; without it, showing a
    // record would put the dataset into edit state.
    if (FUpdating > 0) return;
    ui::dispatch(this, [this] {
      String typed = TMemo::Caption();
      if (!editOrReset(FDataLink)) return;
      {
        const dbui::UpdatingScope updating(FUpdating);
        // The text is set again only if entering edit state replaced it, since rewriting identical
        // text on each keystroke could disturb the caret and the undo history.
        if (TMemo::Caption() != typed) TMemo::SetCaption(typed);
      }
      FDataLink.Modified();
    });
  });
}

TDBMemo::~TDBMemo() { unbind(); }

void TDBMemo::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FDataLink.SetReadOnly(Value);
  UpdateReadOnly();
}

void TDBMemo::UpdateReadOnly() { TMemo::SetReadOnly(FReadOnly || !FDataLink.CanModify()); }

void TDBMemo::DataChange() {
  {
    const dbui::UpdatingScope updating(FUpdating);
    TField* f = FDataLink.Field();
    // AsString is used whether or not the dataset is being edited, as the counterpart of
    // SetAsString in UpdateData.
    TMemo::SetCaption(f != nullptr ? f->AsString() : String());
  }
  UpdateReadOnly();
}

void TDBMemo::UpdateData() {
  // The memo's lines joined by CR LF, without a line break after the last line.
  String text = TMemo::Caption();
  // One trailing break is removed: "a\r\nb\r\n" is stored as "a\r\nb", and "a\r\n\r\n" keeps its
  // blank line as "a\r\n". The size test comes first because size() - 2 would wrap around for a
  // shorter text.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0) text.resize(text.size() - 2);
  if (TField* f = FDataLink.Field()) f->SetAsString(text);
}

void TDBMemo::DoExit() {
  // A refused value throws here, so TMemo::DoExit does not run for an exit that failed.
  commitOnExit(*this);
  TMemo::DoExit();
}

// =======================================================================================
// TDBText

TDBText::TDBText(TComponent* AOwner, String AName) : TLabel(AOwner, std::move(AName)) {
  // The label only displays, so it needs neither an update callback nor an FUpdating guard, and it
  // shows DisplayText in every dataset state.
  FDataLink.OnDataChange = [this](TObject*) {
    TField* f = FDataLink.Field();
    TLabel::SetCaption(f != nullptr ? f->DisplayText() : String());
  };
}

TDBText::~TDBText() { unbind(); }

// =======================================================================================
// TDBCheckBox

TDBCheckBox::TDBCheckBox(TComponent* AOwner, String AName) : TCheckBox(AOwner, std::move(AName)) {
  FDataLink.Control = this;
  // There are no callbacks for editing or active changes, because the box is not locked
  // beforehand; Toggled puts it back when a click is refused.
  FDataLink.OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink.OnUpdateData = [this](TObject*) { UpdateData(); };
  auto* box = static_cast<QCheckBox*>(Widget());
  QObject::connect(box, &QCheckBox::toggled, box, [this](bool) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this] { Toggled(); });
  });
}

TDBCheckBox::~TDBCheckBox() { unbind(); }

// A null field counts as unchecked, and a Boolean field ignores ValueChecked. Other fields are
// compared without regard to case: with ValueChecked "Y", the text "y" checks the box, while any
// other text leaves it unchecked, whether or not it equals ValueUnchecked.
bool TDBCheckBox::FieldChecked() const {
  TField* f = FDataLink.Field();
  if (f == nullptr || f->IsNull()) return false;
  if (f->DataType() == ftBoolean) return f->AsBoolean();
  return AnsiSameText(f->Text(), ValueChecked);
}

void TDBCheckBox::DataChange() {
  auto* box = static_cast<QCheckBox*>(Widget());
  const dbui::UpdatingScope updating(FUpdating);
  {
    QSignalBlocker block(box);
    box->setChecked(FieldChecked());
  }
}

void TDBCheckBox::Toggled() {
  // The box has already changed: keep it only when the field may change.
  const bool wanted = Checked();
  if (FReadOnly || !FDataLink.Edit()) {
    DataChange();
    return;
  }
  auto* box = static_cast<QCheckBox*>(Widget());
  {
    // Edit may have repainted the box from the field, so the user's choice is set again. If the
    // field holds False and the user ticks the box, wanted is true, the repaint unticks it, and
    // this ticks it again before UpdateData reads it.
    const dbui::UpdatingScope updating(FUpdating);
    QSignalBlocker block(box);
    box->setChecked(wanted);
  }
  // UpdateData does nothing without the pending mark, so Modified precedes UpdateRecord. A toggle
  // is complete in itself and is written at once, not when the focus leaves.
  FDataLink.Modified();
  FDataLink.UpdateRecord();
}

// Flips the box with its signal handler held off, so that Toggled runs once, directly from here. A
// refused click is undone inside Toggled, and TControl::Click follows in either case unless an
// exception leaves first.
void TDBCheckBox::Click() {
  auto* box = static_cast<QCheckBox*>(Widget());
  {
    const dbui::UpdatingScope updating(FUpdating);
    QSignalBlocker block(box);
    box->setChecked(!box->isChecked());
  }
  Toggled();
  TControl::Click();
}

void TDBCheckBox::UpdateData() {
  TField* f = FDataLink.Field();
  if (f == nullptr) return;
  if (f->DataType() == ftBoolean)
    f->SetAsBoolean(Checked());
  else
    f->SetAsString(Checked() ? ValueChecked : ValueUnchecked);
}

// =======================================================================================
// TDBLookupComboBox

// The link to the list dataset: any change of its rows makes the list be read again.
class TDBLookupComboBox::ListLink : public TDataLink {
 public:
  explicit ListLink(TDBLookupComboBox* AOwner) : FOwner(AOwner) {}
  TDBLookupComboBox* FOwner;
  // Set by ReadList during its own walk. The notifications that walk causes would otherwise call
  // ListChanged and start another read from inside the first.
  bool Reading = false;

 protected:
  void ActiveChanged() override { changed(); }
  void DataSetChanged() override { changed(); }
  void LayoutChanged() override { changed(); }
  void RecordChanged(TField*) override { changed(); }
  // Moving through the list dataset changes none of its rows.
  void DataSetScrolled(int) override {}

 private:
  void changed() {
    if (!Reading) FOwner->ListChanged();
  }
};

TDBLookupComboBox::TDBLookupComboBox(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QComboBox>()), FListLink(std::make_unique<ListLink>(this)) {
  Combo()->setEditable(false);
  Combo()->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  Combo()->setMinimumContentsLength(12);
  Combo()->setMaxVisibleItems(8);
  FDataLink.Control = this;
  FDataLink.OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink.OnUpdateData = [this](TObject*) { UpdateData(); };
  FDataLink.OnEditingChange = [this](TObject*) { UpdateReadOnly(); };
  FDataLink.OnActiveChange = [this](TObject*) { UpdateReadOnly(); };
  // QComboBox emits activated only for a choice by the user, and also when the current item is
  // chosen again, so picking the same item once more runs SelectItem in full.
  QObject::connect(Combo(), &QComboBox::activated, Combo(), [this](int index) {
    if (FUpdating > 0) return;
    ui::dispatch(this, [this, index] { SelectItem(index); });
  });
}

TDBLookupComboBox::~TDBLookupComboBox() {
  unbind();
  // unbind covers only the field's link. This one reaches the control through FOwner and must be
  // detached while the combo box and the lists still exist, since detaching may notify it.
  FListLink->SetDataSource(nullptr);
}

QComboBox* TDBLookupComboBox::Combo() const { return static_cast<QComboBox*>(Widget()); }

TDataSource* TDBLookupComboBox::ListSource() const { return FListLink->DataSource(); }

void TDBLookupComboBox::SetListSource(TDataSource* Value) {
  FListLink->SetDataSource(Value);
  ListChanged();
}

// With an open, browsing list dataset the list is read at once, using the list field as it stands;
// setting ListField afterwards reads it a second time. As long as the key field is empty, the list
// stays empty.
void TDBLookupComboBox::SetKeyField(const String& Value) {
  FKeyField = Value;
  ListChanged();
}

void TDBLookupComboBox::SetListField(const String& Value) {
  FListField = Value;
  ListChanged();
}

void TDBLookupComboBox::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FDataLink.SetReadOnly(Value);
  UpdateReadOnly();
}

void TDBLookupComboBox::UpdateReadOnly() {
  // A bound box can be opened only where its field may change; an unbound one unless
  // it is read-only.
  const bool bound = FDataLink.DataSource() != nullptr && !FDataLink.FieldName().empty();
  const bool canChoose = !FReadOnly && (!bound || FDataLink.CanModify());
  // A box that may not be used is not disabled here, so it is not greyed out: mouse events pass
  // through it, and ClickFocus takes it out of the Tab order.
  Combo()->setAttribute(Qt::WA_TransparentForMouseEvents, !canChoose);
  Combo()->setFocusPolicy(canChoose ? Qt::StrongFocus : Qt::ClickFocus);
}

void TDBLookupComboBox::ListChanged() {
  FListDirty = true;
  // A row being inserted or edited is read when the list dataset browses again.
  TDataSet* ds = FListLink->DataSet();
  // FListDirty stays set on this path, so the read is only postponed.
  if (ds != nullptr && ds->Active() && ds->State() != dsBrowse) return;
  ReadList();
  // The rows may have moved, so the index is searched again: a key that was item 2 may now be item
  // 3, or gone.
  ShowKey();
}

void TDBLookupComboBox::ReadList() {
  if (!FListDirty) return;
  FListDirty = false;
  FTexts.clear();
  FKeys.clear();
  TDataSet* ds = FListLink->DataSet();
  if (ds != nullptr && ds->Active() && ds->State() != dsBrowse) {
    FListDirty = true;  // read once the list dataset browses again
    return;
  }
  if (ds != nullptr && ds->Active() && !FKeyField.empty()) {
    TField* key = ds->FieldByName(FKeyField);
    TField* text = ds->FieldByName(FListField.empty() ? FKeyField : FListField);
    // Walk the list dataset and come back to the record it was on; its links are not
    // told of the walk.
    FListLink->Reading = true;
    // Keeps controls bound to the list dataset from following the cursor through each row. Each
    // exit from the walk, the exception path included, must pair this with EnableControls, or
    // those controls would stay frozen.
    ds->DisableControls();
    try {
      TBookmark mark = ds->GetBookmark();
      ds->First();
      while (!ds->Eof()) {
        // Keys and texts are added in pairs, and the combo box is filled in the same order, so one
        // index means the same row in all three. ShowKey and SelectItem depend on that.
        FKeys.push_back(key->Value());
        FTexts.push_back(text->DisplayText());
        ds->Next();
      }
      // An empty dataset may give an empty bookmark, and the marked row may no longer exist; the
      // cursor then stays where the walk ended.
      if (!mark.empty() && ds->BookmarkValid(mark)) ds->GotoBookmark(mark);
    } catch (...) {
      ds->EnableControls();
      FListLink->Reading = false;
      throw;
    }
    // Reading is lowered only after EnableControls, because that call notifies the dataset's
    // links. In the opposite order this link would take the notice for a change and read the list
    // again, without end.
    ds->EnableControls();
    FListLink->Reading = false;
  }
  const dbui::UpdatingScope updating(FUpdating);
  {
    QSignalBlocker block(Combo());
    // Adding the first item to an empty QComboBox makes it current, so ListChanged and SetKeyValue
    // call ShowKey after reading to select the right row or none.
    Combo()->clear();
    for (const String& t : FTexts) Combo()->addItem(toQ(t));
  }
}

const std::vector<String>& TDBLookupComboBox::ListTexts() {
  ReadList();
  return FTexts;
}

const std::vector<Variant>& TDBLookupComboBox::ListKeys() {
  ReadList();
  return FKeys;
}

// The first match wins: with keys 10, 20, 20 and the value 20, index 1 is shown. A null or unknown
// key selects nothing and empties FText, but FKeyValue itself is kept.
void TDBLookupComboBox::ShowKey() {
  int index = -1;
  if (!FKeyValue.IsNull() && !FKeyValue.IsEmpty())
    for (size_t i = 0; i < FKeys.size(); ++i)
      if (FKeys[i] == FKeyValue) {
        index = static_cast<int>(i);
        break;
      }
  FText = index >= 0 ? FTexts[static_cast<size_t>(index)] : String();
  const dbui::UpdatingScope updating(FUpdating);
  {
    QSignalBlocker block(Combo());
    Combo()->setCurrentIndex(index);
  }
}

// Stores and shows the key without writing the field. DataChange relies on this: if it wrote,
// merely showing a record would modify it. The list is read first so that a postponed read cannot
// hide the key.
void TDBLookupComboBox::SetKeyValue(const Variant& Value) {
  FKeyValue = Value;
  ReadList();
  ShowKey();
}

void TDBLookupComboBox::DataChange() {
  TField* f = FDataLink.Field();
  // An unbound box keeps the key the program or the user gave it. A bound one whose field is
  // absent, for instance because the dataset is closed, goes on to show null.
  if (FDataLink.DataSource() == nullptr || FDataLink.FieldName().empty()) return;
  SetKeyValue(f != nullptr ? f->Value() : Variant::Null());
}

void TDBLookupComboBox::UpdateData() {
  // The value comes from FKeyValue, not from the combo box's index, so SelectItem sets it before
  // calling Modified.
  if (TField* f = FDataLink.Field()) f->SetValue(FKeyValue);
}

void TDBLookupComboBox::SelectItem(int Index) {
  ReadList();
  const bool bound = FDataLink.DataSource() != nullptr && !FDataLink.FieldName().empty();
  if (FReadOnly || (bound && !FDataLink.Edit())) {
    // The combo box has already moved to the clicked item, so the previous key is shown again. No
    // change or click event follows a refusal.
    ShowKey();
    return;
  }
  // Taken after Edit, which may repaint and set FKeyValue back to the stored value. An index
  // outside the list means no choice: with three keys, both -1 and 3 give null.
  Variant key = Index >= 0 && Index < static_cast<int>(FKeys.size()) ? FKeys[static_cast<size_t>(Index)] : Variant::Null();
  FKeyValue = key;
  ShowKey();
  if (bound) {
    FDataLink.Modified();
    FDataLink.UpdateRecord();
  }
  // By now a bound field holds the new key, so change and click handlers can read it from the
  // dataset.
  DoChange();
  if (OnClick) OnClick(this);
}

// =======================================================================================
// TDBNavigator

namespace {

// The table below is indexed by TNavigateBtn, so its entries must keep the order of the enum:
// nbDelete is 5, and entry 5 is the delete button. A new button needs its entry at the same
// position in both.
struct ButtonLook {
  const char16_t* Glyph;
  const char16_t* Hint;
};

// Texts of the buttons and their hints.
const ButtonLook kButtons[] = {
    {u"|\u25C0", u"First record"}, {u"\u25C0", u"Prior record"},  {u"\u25B6", u"Next record"},
    {u"\u25B6|", u"Last record"},  {u"+", u"Insert record"},      {u"\u2212", u"Delete record"},
    {u"\u25B2", u"Edit record"},   {u"\u2714", u"Post edit"},     {u"\u2716", u"Cancel edit"},
    {u"\u21BB", u"Refresh data"},
};

}  // namespace

// Scrolling matters here because the move buttons depend on Bof and Eof, and editing changes
// because post, cancel, edit and refresh depend on them. Changes of single field values affect no
// button, so RecordChanged is not overridden.
class TDBNavigator::NavLink : public TDataLink {
 public:
  explicit NavLink(TDBNavigator* AOwner) : FOwner(AOwner) {}
  TDBNavigator* FOwner;

 protected:
  void ActiveChanged() override { FOwner->UpdateButtons(); }
  void DataSetChanged() override { FOwner->UpdateButtons(); }
  void DataSetScrolled(int) override { FOwner->UpdateButtons(); }
  void EditingChanged() override { FOwner->UpdateButtons(); }
};

TDBNavigator::TDBNavigator(TComponent* AOwner, String AName)
    : TWinControl(AOwner, std::move(AName), ui::newWidget<QWidget>()), FDataLink(std::make_unique<NavLink>(this)) {
  FDataLink->VisualControl = true;
  auto* row = new QHBoxLayout(Widget());
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  for (int i = nbFirst; i <= nbRefresh; ++i) {
    auto* b = new QToolButton(Widget());
    b->setText(toQ(kButtons[i].Glyph));
    b->setToolTip(toQ(kButtons[i].Hint));
    // Clicking a button leaves the focus in the control being typed into, so that control's commit
    // on exit does not run; its pending text is written when the dataset asks its links for it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumWidth(28);
    // The names follow the enum values: a navigator called "Nav" gets buttons "Nav_0" to "Nav_9".
    b->setObjectName(toQ(Name() + u"_" + IntToStr(i)));
    const auto btn = static_cast<TNavigateBtn>(i);
    QObject::connect(b, &QToolButton::clicked, b, [this, btn](bool) {
      ui::dispatch(this, [this, btn] { BtnClick(btn); });
    });
    row->addWidget(b);
    FButtons[i] = b;
  }
  Widget()->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // This call and the next reach into FButtons, so they must follow the loop that fills it.
  SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh});
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() { FDataLink->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return FDataLink->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(const TButtonSet& Value) {
  FVisibleButtons = Value;
  for (int i = nbFirst; i <= nbRefresh; ++i) FButtons[i]->setVisible(Value.Contains(static_cast<TNavigateBtn>(i)));
}

void TDBNavigator::SetEnabled(bool Value) {
  TWinControl::SetEnabled(Value);
  UpdateButtons();
}

bool TDBNavigator::ButtonEnabled(TNavigateBtn Index) const { return FButtons[Index]->isEnabled() && Enabled(); }

// Answers from the chosen set, not from the widget, so the result does not depend on whether the
// navigator itself is on screen.
bool TDBNavigator::ButtonVisible(TNavigateBtn Index) const { return FVisibleButtons.Contains(Index); }

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = FDataLink->DataSet();
  // The conditions below build on this one, so ds is dereferenced only where it is known not to be
  // null.
  const bool active = Enabled() && FDataLink->Active() && ds != nullptr;
  const bool editing = active && FDataLink->Editing();
  const bool canModify = active && ds->CanModify();
  const bool up = active && !ds->Bof();
  const bool down = active && !ds->Eof();
  FButtons[nbFirst]->setEnabled(up);
  FButtons[nbPrior]->setEnabled(up);
  FButtons[nbNext]->setEnabled(down);
  FButtons[nbLast]->setEnabled(down);
  // Bof and Eof are both true when there are no rows, which leaves nothing to delete. A single row
  // just after First has Bof true but Eof false, so it can be deleted.
  FButtons[nbDelete]->setEnabled(canModify && !(ds->Bof() && ds->Eof()));
  FButtons[nbInsert]->setEnabled(canModify);
  FButtons[nbEdit]->setEnabled(canModify && !editing);
  FButtons[nbPost]->setEnabled(canModify && editing);
  FButtons[nbCancel]->setEnabled(canModify && editing);
  FButtons[nbRefresh]->setEnabled(active && !editing);
}

void TDBNavigator::BtnClick(TNavigateBtn Index) {
  TDataSet* ds = FDataLink->DataSet();
  if (ds == nullptr || !FDataLink->Active()) return;
  // An exception thrown here stops both the action and OnNavClick. The buttons' enabled state is
  // not consulted, so a call from code runs the action even for a disabled or hidden button.
  if (BeforeAction) BeforeAction(this, Index);
  switch (Index) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    case nbInsert: ds->Insert(); break;
    case nbEdit: ds->Edit(); break;
    case nbPost: ds->Post(); break;
    case nbCancel: ds->Cancel(); break;
    case nbRefresh: ds->Refresh(); break;
    case nbDelete:
      // No question is asked when ConfirmDelete is off. Answering Cancel skips only the Delete;
      // OnNavClick still runs.
      if (!ConfirmDelete || MessageDlg(u"Delete record?", mtConfirmation, {mbOK, mbCancel}) != mrCancel) ds->Delete();
      break;
  }
  if (OnNavClick) OnNavClick(this, Index);
}
