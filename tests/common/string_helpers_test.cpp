/*
 * Checks the text helpers with small tables: searching, cutting and splitting strings, finding the
 * known word closest to a misspelt one, and collecting the keys before equals signs. Several
 * helpers have unusual conventions for offsets, lengths and counts, which callers depend on and
 * which these tables fix.
 */
#include "common/string_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(StringHelpers, FindSubstringReportsOffsetsAboveZeroOnly) {
  // A match at offset 0 and no match both give 0, so the result cannot tell them apart.
  // ContainsText, tested below, can.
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
  // The length is one less than the number of characters kept: start 1 and length 9 give the ten
  // characters of snow_model. A negative start or length returns the whole text, a length past the
  // end is cut off there, and a start past the end gives an empty string.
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
  // Runs of delimiters make no empty tokens here. A quoted part stays one token with its quotes
  // and backslashes kept, and an unclosed quote runs to the end of the text.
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
    // The element already present shows that tokens are appended and that the returned count is
    // the size of the whole vector, not the number of new tokens.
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
  // With empty tokens kept, each delimiter outside quotes separates two tokens, so "a;;" gives
  // three, the last two empty.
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


TEST(StringHelpers, NearestWordByEditDistance) {
  struct Distance {
    const char* a;
    const char* b;
    int32_t distance;
  };
  // Insertions, deletions and replacements cost 1 each. Two swapped letters, as in Directroy, cost
  // 2, since a swap is not a single edit.
  const Distance distances[] = {{"kitten", "sitting", 3},   {"", "abc", 3},
                                {"WriteAsciGrids", "WriteAsciiGrids", 1},
                                {"writeasciigrids", "WriteAsciiGrids", 0},  // case does not count
                                {"DefaultOutputDirectroy", "DefaultOutputDirectory", 2}};
  for (const Distance& d : distances) EXPECT_EQ(EditDistance(d.a, d.b), d.distance) << d.a << " " << d.b;
  const std::vector<std::string> known = {"WriteAsciiGrids", "WriteDoubleGrids", "InitialStateDirectory",
                                          "DefaultOutputDirectory", "timestep"};
  struct Case {
    const char* word;
    const char* nearest;
  };
  const Case cases[] = {{"WriteAsciiGrid", "WriteAsciiGrids"},
                        {"DefaultOutputDirectroy", "DefaultOutputDirectory"},
                        {"time_step", "timestep"},
                        {"WriteDoubleGrid", "WriteDoubleGrids"}};
  for (const Case& c : cases) EXPECT_EQ(NearestWord(c.word, known), c.nearest) << c.word;
  // With no known words the result is an empty string.
  EXPECT_EQ(NearestWord("x", {}), "");
}

TEST(StringHelpers, KeysBeforeEquals) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  // A key is the word directly before an equals sign, with blanks or tabs allowed between them. A
  // dot ends the word, so a.b gives b, and an equals sign with nothing before it gives no key.
  const Case cases[] = {
      {"fillcode = 0; readcode=1; writecode\t= 0;", {"fillcode", "readcode", "writecode"}},
      {"DefaultOutputDirectroy = output/", {"DefaultOutputDirectroy"}},
      {"= 5; a.b = 2", {"b"}},
      {"no keys here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeysBeforeEquals(c.text), c.keys) << c.text;
}

}  // namespace
