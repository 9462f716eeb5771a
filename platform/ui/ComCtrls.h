#pragma once
// Page control with tab sheets, progress bar, status bar, tool bar, month calendar
// and date-time picker.

#include <memory>
#include <vector>

#include "platform/ui/Controls.h"

class QTabWidget;
class QProgressBar;
class QLabel;
class QToolBar;
class QCalendarWidget;
class QDateTimeEdit;
class TPageControl;

class TTabSheet : public TWinControl {
 public:
  TTabSheet(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override;
  void SetCaption(const String& Value) override;
  TPageControl* PageControl() const;
  int PageIndex() const;
  bool ContentShowing() const override;
  bool ShowsOwnCaption() const override { return true; }

 private:
  friend class TPageControl;
  String FCaption;
};

class TPageControl : public TWinControl {
 public:
  TPageControl(TComponent* AOwner = nullptr, String AName = {});
  int PageCount() const { return static_cast<int>(FPages.size()); }
  TTabSheet* Pages(int Index) const { return FPages.at(static_cast<size_t>(Index)); }
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* Page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int Value);
  bool Stretches() const override { return true; }
  bool Wide() const override { return true; }
  QTabWidget* Tabs() const;
  void UpdateTab(TTabSheet* Sheet);

 protected:
  void InsertControl(TControl* AControl, const String& ACaption, ui::At AAt) override;
  void BuildLayout() override {}

 private:
  std::vector<TTabSheet*> FPages;
  int FSetting = 0;
};

class TProgressBar : public TWinControl {
 public:
  TProgressBar(TComponent* AOwner = nullptr, String AName = {});
  int Min() const;
  void SetMin(int Value);
  int Max() const;
  void SetMax(int Value);
  int Position() const;
  void SetPosition(int Value);
  int Step() const { return FStep; }
  void SetStep(int Value) { FStep = Value; }
  void StepIt() { SetPosition(Position() + FStep); }
  void StepBy(int Delta) { SetPosition(Position() + Delta); }
  QProgressBar* Bar() const;

 private:
  int FStep = 10;
};

class TStatusPanel {
 public:
  explicit TStatusPanel(QLabel* ALabel) : FLabel(ALabel) {}
  String Text() const;
  void SetText(const String& Value);
  int Width() const { return FWidth; }
  void SetWidth(int Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  QLabel* Label() const { return FLabel; }

 private:
  QLabel* FLabel;
  int FWidth = 50;
  TAlignment FAlignment = taLeftJustify;
};

// A bar of panels at the bottom of a form. With AutoHint it shows the application's
// hint (the long part of the hint under the mouse) in its first panel.
class TStatusBar : public TWinControl {
 public:
  TStatusBar(TComponent* AOwner = nullptr, String AName = {});
  ~TStatusBar() override;
  TStatusPanel* AddPanel(int Width = 50, TAlignment Alignment = taLeftJustify);
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TStatusPanel& Panels(int Index) const;
  bool AutoHint() const { return FAutoHint; }
  void SetAutoHint(bool Value);
  bool SimplePanel() const { return FSimplePanel; }
  void SetSimplePanel(bool Value);
  String SimpleText() const;
  void SetSimpleText(const String& Value);
  void ShowAutoHint(const String& Hint);
  bool Wide() const override { return true; }

 protected:
  void BuildLayout() override {}

 private:
  void Arrange();
  std::vector<std::unique_ptr<TStatusPanel>> FPanels;
  QLabel* FSimple;
  bool FAutoHint = false;
  bool FSimplePanel = false;
};

// A bar of speed buttons and separators at the top of a form, in the order added.
class TToolBar : public TWinControl {
 public:
  TToolBar(TComponent* AOwner = nullptr, String AName = {});
  void AddSeparator();
  bool Wide() const override { return true; }
  QToolBar* Bar() const;

 protected:
  void InsertControl(TControl* AControl, const String& ACaption, ui::At AAt) override;
  void BuildLayout() override {}
};

class TMonthCalendar : public TWinControl {
 public:
  TMonthCalendar(TComponent* AOwner = nullptr, String AName = {});
  TDateTime Date() const;
  void SetDate(TDateTime Value);
  bool WantsOwnClick() const override { return true; }
  QCalendarWidget* Calendar() const;
};

enum TDateTimeKind { dtkDate, dtkTime };

// A date (or time) field with a drop-down calendar. Holds a whole date-time: the date
// kind shows and edits the date and keeps the time of day.
class TDateTimePicker : public TWinControl {
 public:
  TDateTimePicker(TComponent* AOwner = nullptr, String AName = {});
  TDateTime DateTime() const;
  void SetDateTime(TDateTime Value);
  TDateTime Date() const;
  void SetDate(TDateTime Value);
  TDateTime Time() const;
  void SetTime(TDateTime Value);
  TDateTimeKind Kind() const { return FKind; }
  void SetKind(TDateTimeKind Value);
  QDateTimeEdit* Editor() const;
  QWidget* InputWidget() const override;

 private:
  TDateTimeKind FKind = dtkDate;
  int FSetting = 0;
};
