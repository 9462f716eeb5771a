// This test program's engine: started once before the first test and stopped after the last,
// as the program's main does.

#include <gtest/gtest.h>

#include "engine/client/VuvEngine.h"

namespace {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { VuvEngineStartup(); }
  void TearDown() override { VuvEngineShutdown(); }
};

[[maybe_unused]] ::testing::Environment* const registration =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
