#include "platform/ui/QtEdge.h"

#include <cmath>

#include <QApplication>
#include <QLocale>

namespace ui {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

QDateTime toQDateTime(TDateTime Value) {
  // The integral part counts days, the fraction (taken positive, as the platform did
  // for dates before the epoch) is the time of day.
  double days = std::trunc(Value);
  double frac = std::fabs(Value - days);
  qint64 ms = static_cast<qint64>(std::llround(frac * kMsPerDay));
  if (ms >= static_cast<qint64>(kMsPerDay)) ms = static_cast<qint64>(kMsPerDay) - 1;
  QDate d = kEpoch.addDays(static_cast<qint64>(days));
  return QDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime fromQDateTime(const QDateTime& Value) {
  double days = static_cast<double>(kEpoch.daysTo(Value.date()));
  double frac = Value.time().msecsSinceStartOfDay() / kMsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

QDate toQDate(TDateTime Value) { return kEpoch.addDays(static_cast<qint64>(std::trunc(Value))); }

TDateTime fromQDate(const QDate& Value) { return static_cast<double>(kEpoch.daysTo(Value)); }

void ensureQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "velorin";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  // The program speaks Hungarian: calendars, day and month names, number input.
  QLocale::setDefault(QLocale(QLocale::Hungarian, QLocale::Hungary));
}

}  // namespace ui
