#pragma once
// A local session of this process for engine tests: added to the process's session list and
// initialised (a failure is a test failure), removed from the list again at the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/tables/VuvLocalSession.h"
#include "engine/tables/VuvSessions.h"
#include "platform/rtl/RtlString.h"

namespace testsupport {

struct LocalSession {
  std::int16_t handle = 0;
  TVuvLocalSession* s = nullptr;
  LocalSession() {
    std::unique_ptr<TVuvSession> owned = std::make_unique<TVuvLocalSession>();
    s = static_cast<TVuvLocalSession*>(owned.get());
    handle = SessionList().AddSession(owned);
    EXPECT_EQ(s->Initialize(handle), 0);
  }
  ~LocalSession() { SessionList().DeleteSession(handle); }
  LocalSession(const LocalSession&) = delete;
  LocalSession& operator=(const LocalSession&) = delete;
  TVuvLocalSession* operator->() const { return s; }
  // The session's last error message.
  std::string error() const { return rtl::toUtf8(s->Services()->LastErrorMsg()); }
};

}  // namespace testsupport
