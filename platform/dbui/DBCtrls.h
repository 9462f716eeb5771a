#pragma once
// Data-aware controls: edits, memos, texts, check boxes, lookup combo boxes and the
// navigator, each bound to a dataset through a data source and a data link.
//
// A control shows the value of its field in the dataset's active record and follows
// every move, change and state change of the dataset. Typing or choosing puts the
// dataset into edit state (when the data source's AutoEdit allows it and the dataset
// can be modified); the control writes its value into the field when the dataset
// asks for pending changes (before a post) and when the focus leaves it.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/DB.h"
#include "platform/ui/StdCtrls.h"

namespace dbui {

// Raises a control's update count while the program itself shows a field, so that the change
// signals this causes are not taken for the user's typing; the count is lowered however the
// scope is left, an exception included.
class UpdatingScope {
 public:
  explicit UpdatingScope(int& Count) : FCount(Count) { ++FCount; }
  ~UpdatingScope() { --FCount; }
  UpdatingScope(const UpdatingScope&) = delete;
  UpdatingScope& operator=(const UpdatingScope&) = delete;

 private:
  int& FCount;
};

}  // namespace dbui

class QToolButton;
class QComboBox;

// The link of a control to one field of a data source's dataset.
class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink();
  String ClassName() const override { return u"TFieldDataLink"; }

  const String& FieldName() const { return FFieldName; }
  void SetFieldName(const String& Value);
  // The field of the dataset (nullptr while inactive or when there is no such field).
  TField* Field() const { return FField; }
  // Whether the field can be changed now: the link is not read-only, the dataset is
  // active and modifiable and the field is not read-only.
  bool CanModify() const;
  // Puts the dataset into edit state (AutoEdit permitting); answers Editing.
  bool Edit();
  // The control's value differs from the field's: it is written at the next update.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Drops the control's pending change and shows the field's value again.
  void Reset();

  // Set by the control: show the field's value; show editing state; write the value.
  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;
  void FocusControl(TField** Field) override;

 private:
  void UpdateField();
  void fire(const TNotifyEvent& Event) {
    if (Event) Event(this);
  }
  String FFieldName;
  TField* FField = nullptr;
  bool FModified = false;

 public:
  // The control that takes the focus when its field asks for it.
  TWinControl* Control = nullptr;
};

// The data binding shared by the single-field controls: data source, field name,
// read-only flag and the field.
class TDBControlBinding {
 public:
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  const String& DataField() const { return FDataLink.FieldName(); }
  TField* Field() const { return FDataLink.Field(); }
  void SetDataSource(TDataSource* Value) {
    FDataLink.SetDataSource(Value);
    bindingChanged();
  }
  void SetDataField(const String& Value) {
    FDataLink.SetFieldName(Value);
    bindingChanged();
  }

 protected:
  virtual ~TDBControlBinding() = default;
  // Runs after the data source or the field changed (controls that take input re-check
  // whether their field may change).
  virtual void bindingChanged() {}
  // Drops every callback of the link and detaches it from its data source. The control's
  // destructor calls it first, so that no notification reaches a control being destroyed.
  void unbind();
  // Writes a pending change into the field as the focus leaves Control; when the field
  // refuses it, the focus stays on Control and the error goes on.
  void commitOnExit(TWinControl& Control);

  TFieldDataLink FDataLink;
};

// An edit bound to a field: shows the field's display text, or its edit text while the
// dataset is being edited; typing puts the dataset into edit state.
class TDBEdit : public TEdit, public TDBControlBinding {
 public:
  TDBEdit(TComponent* AOwner = nullptr, String AName = {});
  ~TDBEdit() override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Writes a pending change into the field before OnExit runs; when the field refuses
  // the text the error goes on and the focus stays.
  void DoExit() override;

 private:
  void DataChange();
  void UpdateData();
  void UpdateReadOnly();
  void bindingChanged() override { UpdateReadOnly(); }
  bool FReadOnly = false;
  bool FFocusedEdit = false;
  int FUpdating = 0;
};

// A memo bound to a text or memo field.
class TDBMemo : public TMemo, public TDBControlBinding {
 public:
  TDBMemo(TComponent* AOwner = nullptr, String AName = {});
  ~TDBMemo() override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  void DoExit() override;

 private:
  void DataChange();
  void UpdateData();
  void UpdateReadOnly();
  void bindingChanged() override { UpdateReadOnly(); }
  bool FReadOnly = false;
  int FUpdating = 0;
};

// A label that shows a field's display text.
class TDBText : public TLabel, public TDBControlBinding {
 public:
  TDBText(TComponent* AOwner = nullptr, String AName = {});
  ~TDBText() override;
};

// A check box bound to a field: checked when a Boolean field is true, or when the
// field's text equals ValueChecked; clicking it puts the dataset into edit state.
class TDBCheckBox : public TCheckBox, public TDBControlBinding {
 public:
  TDBCheckBox(TComponent* AOwner = nullptr, String AName = {});
  ~TDBCheckBox() override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; FDataLink.SetReadOnly(Value); }
  // The texts stored for the two states in a field that is not Boolean.
  String ValueChecked = u"True";
  String ValueUnchecked = u"False";
  // A click from code toggles like the user's click (and is refused the same way).
  void Click() override;

 private:
  void DataChange();
  void UpdateData();
  void Toggled();
  bool FieldChecked() const;
  bool FReadOnly = false;
  int FUpdating = 0;
};

// A drop-down list of the values of a key field of another dataset (ListSource).
// Bound (DataSource and DataField set) it shows and sets that field: choosing an item
// stores its key in the field. Unbound it only keeps the chosen KeyValue and its Text.
class TDBLookupComboBox : public TWinControl, public TDBControlBinding {
 public:
  TDBLookupComboBox(TComponent* AOwner = nullptr, String AName = {});
  ~TDBLookupComboBox() override;
  TDataSource* ListSource() const;
  void SetListSource(TDataSource* Value);
  const String& KeyField() const { return FKeyField; }
  void SetKeyField(const String& Value);
  // The field whose text the list shows (the key field when empty).
  const String& ListField() const { return FListField; }
  void SetListField(const String& Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // The key of the chosen row; null when none is chosen. Setting it shows the list
  // text of the row with that key (empty when the list has none).
  const Variant& KeyValue() const { return FKeyValue; }
  void SetKeyValue(const Variant& Value);
  // The displayed text.
  String Caption() const override { return FText; }
  void SetCaption(const String&) override {}
  // The list texts and keys, read from the list dataset when it changed.
  const std::vector<String>& ListTexts();
  const std::vector<Variant>& ListKeys();
  // Chooses the Index-th list item as the user does (OnClick follows); -1 chooses none.
  void SelectItem(int Index);
  bool WantsOwnClick() const override { return true; }
  QComboBox* Combo() const;

 private:
  class ListLink;
  void DataChange();
  void UpdateData();
  void ListChanged();
  void ReadList();
  void ShowKey();
  void UpdateReadOnly();
  void bindingChanged() override { UpdateReadOnly(); }
  std::unique_ptr<ListLink> FListLink;
  String FKeyField;
  String FListField;
  Variant FKeyValue;
  String FText;
  std::vector<String> FTexts;
  std::vector<Variant> FKeys;
  bool FListDirty = true;
  bool FReadOnly = false;
  int FUpdating = 0;
};

// The navigator's buttons.
enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
using TButtonSet = rtl::Set<TNavigateBtn>;
using TNavClickEvent = std::function<void(TObject* Sender, TNavigateBtn Button)>;

// A row of buttons that move through and edit a data source's dataset. The buttons
// enable and disable with the dataset's state and position.
class TDBNavigator : public TWinControl {
 public:
  TDBNavigator(TComponent* AOwner = nullptr, String AName = {});
  ~TDBNavigator() override;
  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const TButtonSet& VisibleButtons() const { return FVisibleButtons; }
  void SetVisibleButtons(const TButtonSet& Value);
  // Asks "Delete record?" before a delete (default on).
  bool ConfirmDelete = true;
  void SetEnabled(bool Value) override;

  // Runs a button as if clicked: BeforeAction (which may abort silently), the action,
  // then OnClick. Exceptions reach the caller.
  void BtnClick(TNavigateBtn Index);
  // Whether a button is enabled and visible now.
  bool ButtonEnabled(TNavigateBtn Index) const;
  bool ButtonVisible(TNavigateBtn Index) const;
  QToolButton* Button(TNavigateBtn Index) const { return FButtons[Index]; }

  TNavClickEvent BeforeAction;
  TNavClickEvent OnNavClick;

 private:
  class NavLink;
  void UpdateButtons();
  std::unique_ptr<NavLink> FDataLink;
  TButtonSet FVisibleButtons;
  QToolButton* FButtons[nbRefresh + 1] = {};
};
