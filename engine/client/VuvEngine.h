#pragma once
// Engine start-up and shut-down: every engine unit's process-wide state in one fixed order,
// before the program's own code uses the engine, and released in the reverse order after it.
// Both are counted: only the first start-up and the matching last shut-down do the work.

#include <cstdint>

// Starts every engine unit (the message and error tables, the relation and session lists, the
// query languages, the data functions, the cursor slots, the flat interface, the procedural
// library, the print adapter, ...), in order.
void VuvEngineStartup();
// Stops them in the reverse order: the statements and cursors still open are closed.
void VuvEngineShutdown();

namespace client {

// How many start-ups are not yet matched by a shut-down.
std::int32_t engineStartupCount();

// The engine for the life of a scope, for a program's main and for test programs.
class EngineScope {
 public:
  EngineScope() { VuvEngineStartup(); }
  ~EngineScope() { VuvEngineShutdown(); }
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;
};

}  // namespace client
