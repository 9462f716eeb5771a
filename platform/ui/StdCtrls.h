#pragma once
// The standard controls: label, edit, memo, combo box, check box, radio button,
// list box, group box and button.

#include <cstdint>
#include <vector>

#include "platform/ui/Controls.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QComboBox;
class QCheckBox;
class QRadioButton;
class QListWidget;
class QGroupBox;
class QPushButton;

namespace ui {

// The items of a combo box or list box: texts, each with an attached whole number
// (the original platform attached an object pointer; the program stores numbers).
class ItemList {
 public:
  // What the owning control does when the list changes.
  struct Sink {
    virtual ~Sink() = default;
    virtual void inserted(int Index, const String& Text) = 0;
    virtual void removed(int Index) = 0;
    virtual void changed(int Index, const String& Text) = 0;
    virtual void cleared() = 0;
  };
  explicit ItemList(Sink& ASink) : FSink(ASink) {}

  int Add(const String& S) { return AddObject(S, 0); }
  int AddObject(const String& S, std::int64_t Value);
  void Insert(int Index, const String& S);
  void Delete(int Index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  const String& Strings(int Index) const;
  void SetStrings(int Index, const String& S);
  const String& operator[](int Index) const { return Strings(Index); }
  std::int64_t Objects(int Index) const;
  void SetObjects(int Index, std::int64_t Value);
  // The first item with exactly this text, or -1.
  int IndexOf(const String& S) const;
  // Replaces every item by the given texts.
  void Assign(const std::vector<String>& Texts);

 private:
  void Check(int Index) const;
  struct Item {
    String Text;
    std::int64_t Value;
  };
  Sink& FSink;
  std::vector<Item> FItems;
};

// The lines of a memo.
class MemoLines {
 public:
  explicit MemoLines(QPlainTextEdit* AEdit) : FEdit(AEdit) {}
  int Count() const;
  String Strings(int Index) const;
  String operator[](int Index) const { return Strings(Index); }
  void Add(const String& S);
  void Clear();
  // Every line followed by CR LF, as the original platform's line lists give it.
  String Text() const;
  // Accepts CR LF, LF and CR as line breaks.
  void SetText(const String& S);

 private:
  QPlainTextEdit* FEdit;
};

}  // namespace ui

class TLabel : public TControl {
 public:
  TLabel(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  void SetAlignment(TAlignment Value);
  void SetWordWrap(bool Value);
  // A link label: hand cursor and underlined caption; OnClick opens the link.
  void SetLinkStyle(bool Value);
  QLabel* Label() const;
};

class TEdit : public TWinControl {
 public:
  TEdit(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  // 0: no limit.
  int MaxLength() const { return FMaxLength; }
  virtual void SetMaxLength(int Value);
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  void SelectAll();
  void Clear() { SetText(String()); }
  QLineEdit* LineEdit() const;

 protected:
  void FitWidth(int Chars);

 private:
  int FMaxLength = 0;
};

// A text of several lines. Its Text joins the lines with CR LF, as the original
// platform's memo did; the line breaks reach stored memo fields unchanged.
class TMemo : public TWinControl {
 public:
  TMemo(TComponent* AOwner = nullptr, String AName = {});
  ~TMemo() override;
  String Caption() const override;
  void SetCaption(const String& Value) override;
  ui::MemoLines& Lines() { return *FLines; }
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  void SetWordWrap(bool Value);
  void Clear() { SetText(String()); }
  bool Stretches() const override { return true; }
  QPlainTextEdit* PlainTextEdit() const;

 private:
  std::unique_ptr<ui::MemoLines> FLines;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWinControl, private ui::ItemList::Sink {
 public:
  TComboBox(TComponent* AOwner = nullptr, String AName = {});
  // The edit text (drop-down) or the chosen item's text (drop-down list).
  String Caption() const override;
  void SetCaption(const String& Value) override;
  ui::ItemList& Items() { return FItems; }
  int ItemIndex() const;
  void SetItemIndex(int Value);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value);
  void SetMaxLength(int Value);
  void SetDropDownCount(int Value);
  void Clear();
  QComboBox* Combo() const;
  QWidget* InputWidget() const override;

 private:
  void inserted(int Index, const String& Text) override;
  void removed(int Index) override;
  void changed(int Index, const String& Text) override;
  void cleared() override;
  void Connect();
  ui::ItemList FItems;
  TComboBoxStyle FStyle = csDropDown;
  int FMaxLength = 0;
  int FUpdating = 0;
};

class TCheckBox : public TWinControl {
 public:
  TCheckBox(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  bool Checked() const;
  // Changing the state runs OnClick, also when the program changes it.
  void SetChecked(bool Value);
  void Click() override;
  bool WantsOwnClick() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }
};

class TRadioButton : public TWinControl {
 public:
  TRadioButton(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  bool Checked() const;
  // Checking runs OnClick and unchecks the other radio buttons of the same container.
  void SetChecked(bool Value);
  void Click() override;
  bool WantsOwnClick() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }
};

class TListBox : public TWinControl, private ui::ItemList::Sink {
 public:
  TListBox(TComponent* AOwner = nullptr, String AName = {});
  ui::ItemList& Items() { return FItems; }
  int ItemIndex() const;
  void SetItemIndex(int Value);
  bool MultiSelect() const;
  void SetMultiSelect(bool Value);
  bool Selected(int Index) const;
  void SetSelected(int Index, bool Value);
  int SelCount() const;
  void Clear() { FItems.Clear(); }
  bool Stretches() const override { return true; }
  bool WantsOwnClick() const override { return true; }
  QListWidget* List() const;

 private:
  void inserted(int Index, const String& Text) override;
  void removed(int Index) override;
  void changed(int Index, const String& Text) override;
  void cleared() override;
  ui::ItemList FItems;
};

// A framed container with a caption; its controls are laid out inside.
class TGroupBox : public TWinControl {
 public:
  TGroupBox(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  bool Wide() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }
};

class TButton : public TWinControl {
 public:
  TButton(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  // Clicking sets the form's modal result to this value (when not mrNone), then runs
  // OnClick.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  void SetDefault(bool Value);
  void Click() override;
  bool WantsOwnClick() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }
  QPushButton* Button() const;

 protected:
  TButton(TComponent* AOwner, String AName, QWidget* AWidget);
  void Connect();

 private:
  TModalResult FModalResult = mrNone;
};
