#include "common/string_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(StringHelpers, FindSubstringReportsOffsetsAboveZeroOnly) {
  EXPECT_EQ(FindSubstring("abc", "a"), 0);
  EXPECT_EQ(FindSubstring("abc", "x"), 0);
  EXPECT_EQ(FindSubstring("abc", "c"), 2);
  EXPECT_EQ(FindSubstring("file<var>3", "<"), 4);
}

TEST(StringHelpers, CutSubstringKeepsLengthPlusOneCharacters) {
  struct Case {
    const char* text;
    int64_t start, length;
    const char* expected;
  };
  const Case cases[] = {
      {"[snow_model]", 1, 9, "snow_model"}, {"abcdef", 0, 0, "a"},       {"abcdef", 4, 10, "ef"},
      {"abcdef", -1, 2, "abcdef"},          {"abcdef", 2, -1, "abcdef"}, {"abc", 5, 1, ""}};
  for (const Case& c : cases) {
    std::string buffer = c.text;
    EXPECT_EQ(CutSubstring(buffer, c.start, c.length), c.expected) << c.text << " " << c.start;
  }
}

TEST(StringHelpers, SplitStringTokensAndQuotes) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a, b;;c", "\t ;,", {"a", "b", "c"}},
      {"  lead  trail  ", " ", {"lead", "trail"}},
      {"x \"quoted text\" y", " ", {"x", "\"quoted text\"", "y"}},
      {"\"a\\\"b\" c", " ", {"\"a\\\"b\"", "c"}},  // escaped quote does not close
      {"\"a\\\\\" c", " ", {"\"a\\\\\"", "c"}},    // two backslashes: the quote closes
      {"\"open ended, no close", " ,", {"\"open ended, no close"}},
      {"a\"b\"c", "\"", {"a", "b", "c"}},  // quote as a delimiter groups nothing
      {"", " ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens = {"before"};
    int32_t count = SplitString(c.text, c.delimiters, tokens);
    std::vector<std::string> expected = {"before"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(tokens, expected) << c.text;
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
  }
}

TEST(StringHelpers, SplitStringKeepingEmptyTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a;;b", {"a", "", "b"}},        {";a", {"", "a"}},          {"a;", {"a", ""}}, {"a;;", {"a", "", ""}},
      {"\"x;y\";z", {"\"x;y\"", "z"}}, {"1\t\t3", {"1", "", "3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    SplitString(c.text, ";\t", tokens, true);
    EXPECT_EQ(tokens, c.expected) << c.text;
  }
}

TEST(StringHelpers, ContainsTextFindsMatchesAtTheStart) {
  EXPECT_TRUE(ContainsText("abc", "a"));
  EXPECT_TRUE(ContainsText("-dumpmode:3", "-dumpmode"));
  EXPECT_FALSE(ContainsText("abc", "x"));
}

}  // namespace
