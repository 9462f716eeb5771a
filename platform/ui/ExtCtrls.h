#pragma once
// Panel, image and timer.

#include <memory>

#include <QImage>

#include "platform/ui/Controls.h"

class QTimer;
class QLabel;
class QFrame;

// A framed container; its controls are laid out inside it.
class TPanel : public TWinControl {
 public:
  TPanel(TComponent* AOwner = nullptr, String AName = {});
  String Caption() const override { return FCaption; }
  void SetCaption(const String& Value) override { FCaption = Value; }
  bool Wide() const override { return true; }
  bool ShowsOwnCaption() const override { return true; }

 private:
  String FCaption;
};

// A picture.
class TImage : public TControl {
 public:
  TImage(TComponent* AOwner = nullptr, String AName = {});
  // Loads a picture file (PNG, JPEG, BMP, TIFF...); raises EFOpenError when it cannot.
  void LoadFromFile(const String& FileName);
  void SetPicture(const QImage& Picture);
  const QImage& Picture() const { return FPicture; }
  bool Empty() const { return FPicture.isNull(); }
  void Clear() { SetPicture(QImage()); }
  // Stretch: the picture fills the control; Center: centred in it; AutoSize: the
  // control takes the picture's size.
  void SetStretch(bool Value);
  void SetCenter(bool Value);
  void SetAutoSize(bool Value);
  bool Stretches() const override { return FStretch; }
  bool Wide() const override { return true; }
  QLabel* Label() const;

 private:
  void Show();
  QImage FPicture;
  bool FStretch = false;
  bool FAutoSize = false;
};

// Fires OnTimer every Interval milliseconds while enabled (and OnTimer is assigned).
// Ticks come from Qt's event loop, or from a ui::ManualTimers in tests.
class TTimer : public TComponent {
 public:
  TTimer(TComponent* AOwner = nullptr, String AName = {});
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned Value);
  TNotifyEvent OnTimer;

  // Starts the timer again on the current clock.
  void Rearm();
  // Runs OnTimer, as a tick does.
  void Tick();
  bool Armed() const { return FEnabled && FInterval > 0; }
  std::uint32_t Due = 0;  // the tick count of the next tick on a manual clock

 private:
  std::unique_ptr<QTimer> FTimer;
  bool FEnabled = true;
  unsigned FInterval = 1000;
};
