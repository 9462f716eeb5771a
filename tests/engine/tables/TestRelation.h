#pragma once
// The in-memory test relation lives in tests/support, shared with the benchmarks; this name stays
// for the tests that still include it from here.
#include "tests/support/TestRelation.h"
