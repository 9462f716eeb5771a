#pragma once
// A local session of this process for engine tests: added to the process's session list and
// initialised (a failure is a test failure), removed from the list again at the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/VuvCatalog.h"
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

// What the table check of relation Idx reports, a row each as "object: text"; a check that
// cannot run fails the test with the last error of Services.
inline std::vector<std::string> checkFindings(TVuvServices& Services, TVuvCatalog& C, TVuvRltnIdx Idx) {
  std::vector<std::string> findings;
  const std::int16_t results = C.CheckTable(Idx, nullptr);
  EXPECT_GT(results, 0) << rtl::toUtf8(Services.LastErrorMsg());
  if (results <= 0) return findings;
  TVuvRelation& report = *C.GetRelation(results);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(report.RecordSize()));
  for (std::int32_t n = report.GetFirstRecordNo(); n > 0; n = report.GetNextRecordNo(n)) {
    report.ReadRecord(n, row.data());
    String object, text;
    report.GetAsStringW(row.data(), 3, object);
    report.GetAsStringW(row.data(), 5, text);
    findings.push_back(rtl::toUtf8(object) + ": " + rtl::toUtf8(text));
  }
  return findings;
}
inline std::vector<std::string> checkFindings(const LocalSession& S, TVuvCatalog& C, TVuvRltnIdx Idx) {
  return checkFindings(*S->Services(), C, Idx);
}

}  // namespace testsupport
