// The one registration of the query layer: this program makes it once, as every process does,
// and a second call changes nothing.

#include <gtest/gtest.h>

#include "engine/query/QueryLanguages.h"
#include "engine/query/VuvDataFuncs.h"
#include "engine/storage/VuvQueryServices.h"

namespace {

class QueryLanguagesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { query::RegisterQueryLanguages(); }
};

[[maybe_unused]] ::testing::Environment* const registration =
    ::testing::AddGlobalTestEnvironment(new QueryLanguagesEnvironment);

}  // namespace

TEST(QueryLanguages, OneRegistrationFillsEveryCreatorAndASecondChangesNothing) {
  storage::QueryLanguages& q = storage::queryLanguages();
  ASSERT_TRUE(q.createScanner);
  ASSERT_TRUE(q.createProgram);
  ASSERT_TRUE(q.createContext);
  ASSERT_TRUE(q.createDbEnvironment);
  ASSERT_TRUE(q.createCompiler);
  ASSERT_TRUE(q.builtInLibrary);
  EXPECT_EQ(DataFuncCount(), kDataFuncCount);
  TTplLibrary* library = q.builtInLibrary();
  query::RegisterQueryLanguages();
  EXPECT_EQ(q.builtInLibrary(), library);
  EXPECT_EQ(DataFuncCount(), kDataFuncCount);
  EXPECT_NE(q.createScanner(), nullptr);
  EXPECT_NE(storage::createTplProgram(), nullptr);
  EXPECT_NE(storage::createTplCompiler(nullptr), nullptr);
}
