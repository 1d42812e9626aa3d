// Keyword lists read once from the configuration.
#include <gtest/gtest.h>

#include "core/configuration.h"
#include "core/keywords.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

using namespace repl;
using namespace testsupport;

namespace {

// A configuration is loaded for every test, with words scripted for kind 1 alone, so any other
// kind comes back empty.
class KeywordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseScript(&script);
    script.keywords[1] = {"SELECT", "FROM", "LEVEL"};
    ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg"), 0);
  }
  void TearDown() override {
    ConfigFinal();
    UseScript(nullptr);
  }
  ConfigScript script;
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
};

TEST_F(KeywordsTest, WordsAreReadOnceAndMatchedExactly) {
  TKeywordList list(1);
  // -1 means the words have not been read yet, which keeps that state apart from 0, a list that
  // was read and is empty.
  EXPECT_EQ(list.Count(), -1);
  struct {
    const char* word;
    bool keyword;
  } cases[] = {{"SELECT", true}, {"select", false}, {"LEVEL", true}, {"LEVELS", false}, {"", false}};
  for (auto& c : cases) EXPECT_EQ(list.IsKeyword(c.word), c.keyword) << c.word;
  EXPECT_EQ(list.Count(), 3);
  // Five lookups, hits and misses, cost one call to the configuration.
  EXPECT_EQ(script.keyword_calls, 1);
}

TEST_F(KeywordsTest, AKindWithoutWordsIsNeverAskedAgain) {
  TKeywordList list(3);
  EXPECT_FALSE(list.IsKeyword("SELECT"));
  EXPECT_FALSE(list.IsKeyword("FROM"));
  EXPECT_EQ(script.keyword_calls, 1);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(KeywordsTest, WithoutAConfigurationTheListStaysEmpty) {
  // The configuration loaded by SetUp is removed first, so the lookup has nobody to ask and
  // settles on an empty list.
  ConfigFinal();
  TKeywordList list(1);
  EXPECT_FALSE(list.IsKeyword("SELECT"));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(script.keyword_calls, 0);
}

}  // namespace
