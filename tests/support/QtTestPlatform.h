#pragma once
// Tests that need Qt run on the offscreen platform unless the caller chose one, so that a
// plain ctest passes on a machine without a display.

#include <cstdlib>

namespace testsupport {

// Sets QT_QPA_PLATFORM to "offscreen" when it is unset or empty. Call it before the
// process's QApplication is made; the result only lets a namespace-scope constant call it.
inline bool chooseQtPlatform() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

}  // namespace testsupport
