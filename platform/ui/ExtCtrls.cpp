/*
 * Implements a framed panel, an image shown in a QLabel and a timer that runs on either Qt's event
 * loop or a manual clock. Changes to the picture end in TImage::Show, which copies it to the
 * label. Changes to a timer end in Rearm, which picks the clock, and timers enter a shared list
 * when built and leave it when destroyed.
 */
#include "platform/ui/ExtCtrls.h"

#include <algorithm>
#include <vector>

#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QTimer>

#include "platform/ui/QtEdge.h"
#include "platform/ui/UiClock.h"

namespace ui {
std::vector<TTimer*>& timerList();
}

// ---------------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TComponent* AOwner, String AName) : TWinControl(AOwner, std::move(AName), ui::newWidget<QFrame>()) {
  auto* f = static_cast<QFrame*>(Widget());
  f->setFrameShape(QFrame::StyledPanel);
  f->setFrameShadow(QFrame::Raised);
  SetTabStop(false);
}

// ---------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner, String AName) : TControl(AOwner, std::move(AName), ui::newWidget<QLabel>()) {
  Label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Keeps some area for the control while it has no picture.
  Label()->setMinimumSize(16, 16);
}

QLabel* TImage::Label() const { return static_cast<QLabel*>(Widget()); }

void TImage::LoadFromFile(const String& FileName) {
  QImageReader reader(ui::toQ(FileName));
  // Applies the orientation stored in the file, so a photograph taken sideways is shown upright.
  reader.setAutoTransform(true);
  QImage img = reader.read();
  // Thrown before SetPicture, so a failed load leaves the earlier picture in place.
  if (img.isNull()) throw EFOpenError(u"Cannot open file \"" + FileName + u"\". " + ui::fromQ(reader.errorString()));
  SetPicture(img);
}

void TImage::SetPicture(const QImage& Picture) {
  FPicture = Picture;
  Show();
}

void TImage::Show() {
  if (FPicture.isNull()) {
    Label()->clear();
    return;
  }
  Label()->setPixmap(QPixmap::fromImage(FPicture));
  if (FAutoSize) Label()->setFixedSize(FPicture.size());
}

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  Label()->setScaledContents(Value);
  // With Ignored the layout alone decides the size; otherwise the pixmap's size hint would have a
  // say in it.
  Label()->setSizePolicy(Value ? QSizePolicy::Ignored : QSizePolicy::Preferred,
                         Value ? QSizePolicy::Ignored : QSizePolicy::Preferred);
}

void TImage::SetCenter(bool Value) { Label()->setAlignment(Value ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop)); }

void TImage::SetAutoSize(bool Value) {
  FAutoSize = Value;
  Show();
}

// ---------------------------------------------------------------------------------
// TTimer

TTimer::TTimer(TComponent* AOwner, String AName) : TComponent(AOwner, std::move(AName)) {
  ui::ensureQtApplication();
  FTimer = std::make_unique<QTimer>();
  QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { Tick(); });
  ui::timerList().push_back(this);
  Rearm();
}

TTimer::~TTimer() {
  auto& list = ui::timerList();
  // The list holds plain pointers, so a timer must take itself out before it dies.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Rearm();
}

void TTimer::SetInterval(unsigned Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Rearm();
}

// Stopping first makes each call begin a full new interval. On a manual clock at 5000 with an
// interval of 1000, Due becomes 6000 and the QTimer stays idle.
void TTimer::Rearm() {
  FTimer->stop();
  if (!Armed()) return;
  if (ui::timersManual()) {
    Due = rtl::clock().tickCount() + FInterval;
  } else {
    FTimer->start(static_cast<int>(FInterval));
  }
}

void TTimer::Tick() {
  if (!OnTimer) return;
  ui::dispatch(this, [this] { OnTimer(this); });
}
