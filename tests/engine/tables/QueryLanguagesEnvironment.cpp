// This test program's one registration of the query layer, as every process makes it before
// it opens a database.

#include <gtest/gtest.h>

#include "engine/query/QueryLanguages.h"

namespace {

class QueryLanguagesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { query::RegisterQueryLanguages(); }
};

[[maybe_unused]] ::testing::Environment* const registration =
    ::testing::AddGlobalTestEnvironment(new QueryLanguagesEnvironment);

}  // namespace
