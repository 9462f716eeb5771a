#pragma once
// The edge between the layer and Qt: string and date conversions, and the one
// QApplication of the process.

#include <QDateTime>
#include <QString>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/RtlString.h"

namespace ui {

inline QString toQ(const String& s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

inline String fromQ(const QString& s) {
  return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The date-time of the platform (days from 1899-12-30, the fraction the time of day)
// and Qt's local date-time, to the millisecond.
QDateTime toQDateTime(TDateTime Value);
TDateTime fromQDateTime(const QDateTime& Value);
QDate toQDate(TDateTime Value);
TDateTime fromQDate(const QDate& Value);

// Creates the process's QApplication on first use (the real program and the tests
// alike); later calls return it.
void ensureQtApplication();

template <class W, class... Args>
W* newWidget(Args&&... args) {
  ensureQtApplication();
  return new W(std::forward<Args>(args)...);
}

}  // namespace ui
