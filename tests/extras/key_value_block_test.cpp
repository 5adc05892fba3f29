#include "extras/key_value_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace key_value_block;

// --- cutting blocks out of a text ---

TEST(GetBraceBlock, CutsTheBlocksOneAfterTheOther) {
  std::string text = "file { a = 1; } and { b = 2; } tail";
  EXPECT_EQ(GetBraceBlock(text), " a = 1; }");
  EXPECT_EQ(text, " and { b = 2; } tail");
  EXPECT_EQ(GetBraceBlock(text), " b = 2; }");
  EXPECT_EQ(text, " tail");

  std::string last = "{ c = 3; }";
  GetBraceBlock(last);
  EXPECT_EQ(last, "");
}

TEST(GetBraceBlock, AClosingBraceBeforeTheFirstOpeningOneCutsOnlyThatFar) {
  std::string text = "x } y { a = 1; } z";
  EXPECT_EQ(GetBraceBlock(text), " a = 1; }");
  EXPECT_EQ(text, " y { a = 1; } z");
}

TEST(GetBraceBlock, ANestedBlockIsCutAtItsOwnClosingBrace) {
  std::string text = "{ header = h; entity { ID = t; } }";
  EXPECT_EQ(GetBraceBlock(text), " header = h; entity { ID = t; }");
  EXPECT_EQ(text, " }");
}

TEST(GetBraceBlock, WithoutClosingBraceTheRestIsTheBlockAndTheTextStays) {
  std::string text = "a { b = 1;";
  EXPECT_EQ(GetBraceBlock(text), " b = 1;");
  EXPECT_EQ(text, "a { b = 1;");
}

TEST(GetBraceBlock, ATextWithoutOpeningBraceThrowsOutOfRange) {
  std::string text = "numfiles = 1; }";
  EXPECT_THROW(GetBraceBlock(text), std::out_of_range);
}

// --- one value per key ---

struct IntCase {
  const char* block;
  int32_t expected;  // the target starts at 7
};

TEST(ReadKeyInt, ReadsTheValueAsAFormattedStreamDoes) {
  const IntCase cases[] = {
      {"numfiles = 2;", 2},
      {"numfiles = two;", 0},           // letters give 0
      {"numfiles =   ;", 7},            // white space only keeps the target
      {"numfiles =\n\t;", 7},           // line breaks count as white space
      {"numfiles = 3.5;", 3},           // an int stops at the point
      {"numfiles = -4", -4},            // no ";": to the end of the block
      {"numfiles ; = 5", 5},            // ";" before "=": from the "=" to the end
      {"x = 1; numfiles = 8; numfiles = 9;", 8},  // the first occurrence
      {"numfiles_max = 3; numfiles = 4;", 4},     // a key inside a longer word is not the key
  };
  for (const IntCase& c : cases) {
    int32_t target = 7;
    ReadKeyInt(c.block, "numfiles", target);
    EXPECT_EQ(target, c.expected) << c.block;
  }
}

TEST(ReadKeyInt, AMissingKeyThrowsOutOfRange) {
  int32_t target = 7;
  EXPECT_THROW(ReadKeyInt("files = 2;", "numfiles", target), std::out_of_range);
  EXPECT_THROW(ReadKeyInt("mynumfiles = 2;", "numfiles", target), std::out_of_range);
  EXPECT_EQ(target, 7);
}

TEST(ReadKeyString, ReadsOneWordAndFindsAKeyAfterAHyphen) {
  struct Case {
    const char* block;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"filename = points.txt;", "filename", "points.txt"},
      {"header = two words;", "header", "two"},
      {"grid-ID = dem; ID = temp;", "ID", "dem"},  // "ID" stands as a word in "grid-ID"
      {"filename = points_ID.txt; ID = temp;", "ID", "temp"},
      {"Symbol = ;", "Symbol", "kept"},
  };
  for (const Case& c : cases) {
    std::string target = "kept";
    ReadKeyString(c.block, c.key, target);
    EXPECT_EQ(target, c.expected) << c.block;
  }
}

TEST(ReadKeyDouble, ReadsExponentsAndGivesZeroForText) {
  double target = 1;
  ReadKeyDouble("X = 2.5e3;", "X", target);
  EXPECT_DOUBLE_EQ(target, 2500);
  ReadKeyDouble("X = east;", "X", target);
  EXPECT_DOUBLE_EQ(target, 0);
}

// --- lists ---

TEST(ReadKeyList, ReadsTheLastOccurrenceSplitAtBlanksTabsCommasAndSemicolons) {
  struct Case {
    const char* block;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"Level = 1, 2 ,3;", {1, 2, 3}},
      {"Level = 1\t2,,  3 ;", {1, 2, 3}},
      {"Level = 1 2; Level = 4 5;", {4, 5}},
      {"Level = 100, 200\n300;", {100, 200}},  // a line break is no separator
      {"Level = 1, 2 \n;", {1, 2}},            // a piece of white space only is dropped
      {"Level = 1, x, 3;", {1, 0, 3}},
      {"Levels = 1;", {}},
      {"other = 1;", {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> list;
    EXPECT_EQ(ReadKeyIntList(c.block, "Level", list), static_cast<int32_t>(c.expected.size())) << c.block;
    EXPECT_EQ(list, c.expected) << c.block;
  }
}

TEST(ReadKeyList, AppendsToWhatTheListHoldsAndCountsIt) {
  std::vector<double> list = {9};
  EXPECT_EQ(ReadKeyDoubleList("Xcoords = 1.5, 2.5;", "Xcoords", list), 3);
  EXPECT_EQ(list, (std::vector<double>{9, 1.5, 2.5}));
  // A missing key leaves the list as it is and gives 0.
  EXPECT_EQ(ReadKeyDoubleList("Ycoords = 1;", "Xcoords", list), 0);
  EXPECT_EQ(list.size(), 3u);
}

// --- gathering a block from the control file ---

class BlockLines : public ::testing::Test {
 protected:
  // The lines of one block read from a file holding text; the rest of the file after it.
  std::string Read(const std::string& text, std::string* rest = nullptr) {
    FILE* file = std::tmpfile();
    std::fputs(text.c_str(), file);
    std::rewind(file);
    std::string block;
    try {
      block = ReadBraceBlockLines(file);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    if (rest != nullptr) {
      rest->clear();
      for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) rest->push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return block;
  }
};

TEST_F(BlockLines, ReadsUpToTheLineThatClosesTheBlock) {
  std::string rest;
  EXPECT_EQ(Read("{ header = h;\n  entity { ID = t;\n  }\n}\nnext\n", &rest),
            "{ header = h;\n  entity { ID = t;\n  }\n}\n");
  EXPECT_EQ(rest, "next\n");
}

TEST_F(BlockLines, AOneLineBlockIsClosedOnlyByALaterClosingLine) {
  std::string rest;
  EXPECT_EQ(Read("{ a = 1; }\n{ b = 2; }\n}\nnext\n", &rest), "{ a = 1; }\n{ b = 2; }\n}\n");
  EXPECT_EQ(rest, "next\n");
}

TEST_F(BlockLines, AStrayLineBeforeTheBlockRunsToTheEndOfTheFile) {
  EXPECT_THROW(Read("# points\n{ a = 1;\n}\n"), std::logic_error);
  EXPECT_THROW(Read(""), std::logic_error);
}

TEST_F(BlockLines, ALineLongerThanOneReadCountsAsSeveral) {
  const std::string longValue(3 * kLineLimit, '1');
  const std::string text = "{ Xcoords = " + longValue + ";\n}\n";
  EXPECT_EQ(Read(text), text);
  std::vector<double> list;
  EXPECT_EQ(ReadKeyDoubleList(text, "Xcoords", list), 1);
}

}  // namespace
