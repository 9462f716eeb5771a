/*
 * Feeds synthetic key and mouse events to the Qt widget behind a control, and saves a widget's
 * picture. Typing splits a string into single characters, each sent as a press and a release.
 * Events go through sendEvent, which returns only once they are handled, so they take effect in
 * the order sent.
 */
#include "platform/ui/UiInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

#include "platform/ui/QtEdge.h"

namespace ui {

namespace {

// Both cases of a letter share one code: 'a' and 'A' give Key_A. For other characters, such as
// 'é', only the event's text identifies them.
int keyOf(char16_t c) {
  if (c >= u'0' && c <= u'9') return Qt::Key_0 + (c - u'0');
  if (c >= u'a' && c <= u'z') return Qt::Key_A + (c - u'a');
  if (c >= u'A' && c <= u'Z') return Qt::Key_A + (c - u'A');
  if (c == u' ') return Qt::Key_Space;
  if (c == u'.') return Qt::Key_Period;
  if (c == u',') return Qt::Key_Comma;
  if (c == u':') return Qt::Key_Colon;
  if (c == u'-') return Qt::Key_Minus;
  if (c == u'+') return Qt::Key_Plus;
  return Qt::Key_unknown;
}

void sendMouse(QWidget* w, QEvent::Type type) {
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(local);
  // Qt's buttons argument holds those still down after the event, hence NoButton on release.
  QMouseEvent e(type, local, global, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

void pressKey(TControl& Control, int QtKey, const String& Text) {
  QWidget* w = Control.InputWidget();
  if (w == nullptr) return;
  // Shift goes with a single capital, since its key code equals the small letter's.
  const auto modifiers = (Text.size() == 1 && Text[0] >= u'A' && Text[0] <= u'Z') ? Qt::ShiftModifier : Qt::NoModifier;
  QKeyEvent press(QEvent::KeyPress, QtKey, modifiers, toQ(Text));
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, QtKey, modifiers, toQ(Text));
  QCoreApplication::sendEvent(w, &release);
}

void typeText(TControl& Control, const String& Text) {
  for (char16_t c : Text) pressKey(Control, keyOf(c), String(1, c));
}

void pressEnter(TControl& Control) { pressKey(Control, Qt::Key_Return, u"\r"); }

void userClick(TControl& Control) {
  QWidget* w = Control.Widget();
  if (w == nullptr) return;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->click();
    return;
  }
  sendMouse(w, QEvent::MouseButtonPress);
  sendMouse(w, QEvent::MouseButtonRelease);
}

void userDoubleClick(TControl& Control) {
  QWidget* w = Control.Widget();
  if (w == nullptr) return;
  sendMouse(w, QEvent::MouseButtonPress);
  sendMouse(w, QEvent::MouseButtonRelease);
  // Qt sends this event in place of the second press, after one complete click.
  sendMouse(w, QEvent::MouseButtonDblClick);
  sendMouse(w, QEvent::MouseButtonRelease);
}

bool saveScreenshot(TControl& Control, const String& FileName) {
  QWidget* w = Control.Widget();
  if (w == nullptr) return false;
  // Lets pending layout and paint events run before the picture is taken.
  QApplication::processEvents();
  QPixmap shot = w->grab();
  return !shot.isNull() && shot.save(toQ(FileName), "PNG");
}

}  // namespace ui
