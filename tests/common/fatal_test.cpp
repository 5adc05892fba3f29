/*
 * Checks how Fatal, Report, FatalLines and ReportLines turn their arguments into diagnostics
 * entries and which code comes back. Most tests write into a RecordingSink, which keeps the single
 * pieces, so that prefix, text and end mark can be compared one by one. The last test sends the
 * same kinds of calls through a real DiagStream and compares the console text and the XML lines.
 */
#include "common/fatal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

// Records every piece as text, so that a test sees the pieces exactly as the writer gets them
// (the writer detects levels and the end of an entry piece by piece).
class RecordingSink final : public DiagnosticsSink {
 public:
  // One element for each text or value received, in order of arrival; manipulators add none.
  std::vector<std::string> pieces;

  RecordingSink& operator<<(const char* text) override { return Add(text); }
  RecordingSink& operator<<(const std::string& text) override { return Add(text); }
  // A one-character string, so that the character is not recorded as a number.
  RecordingSink& operator<<(char value) override { return Add(std::string(1, value)); }
  RecordingSink& operator<<(int value) override { return Format(value); }
  RecordingSink& operator<<(unsigned int value) override { return Format(value); }
  RecordingSink& operator<<(long value) override { return Format(value); }
  RecordingSink& operator<<(unsigned long value) override { return Format(value); }
  RecordingSink& operator<<(long long value) override { return Format(value); }
  RecordingSink& operator<<(unsigned long long value) override { return Format(value); }
  RecordingSink& operator<<(float value) override { return Format(value); }
  RecordingSink& operator<<(double value) override { return Format(value); }
  // A fixed text, as a real address would differ from run to run.
  RecordingSink& operator<<(const void*) override { return Add("<pointer>"); }
  // A manipulator is only applied to the format stream and shows in the numbers that follow it.
  RecordingSink& operator<<(WidthManipulator m) override { return Manipulate(m); }
  RecordingSink& operator<<(FillManipulator m) override { return Manipulate(m); }
  RecordingSink& operator<<(PrecisionManipulator m) override { return Manipulate(m); }
  RecordingSink& operator<<(FormatManipulator m) override { return Manipulate(m); }

 private:
  RecordingSink& Add(const std::string& text) {
    pieces.push_back(text);
    return *this;
  }
  template <typename Value>
  RecordingSink& Format(const Value& value) {
    // The value takes on the width, fill and precision set earlier. Width falls back to 0 after
    // one output, while fill and precision stay for later numbers.
    format << value;
    pieces.push_back(format.str());
    // Empties the text but keeps the formatting state; without it each piece would also contain
    // the numbers before it.
    format.str("");
    return *this;
  }
  template <typename Manipulator>
  RecordingSink& Manipulate(const Manipulator& manipulator) {
    format << manipulator;
    return *this;
  }
  // Shared by Format and Manipulate, so that a manipulator can act on a later value. Text goes
  // through Add and does not use it, so a width set before a text waits for the next number.
  std::ostringstream format;
};

using Pieces = std::vector<std::string>;

TEST(Fatal, WritesOneEntryAndReturnsItsCode) {
  struct Case {
    const char* name;
    // Wraps the whole call, because each case passes a different number and mix of arguments.
    std::function<int(DiagnosticsSink*)> call;
    int expectedCode;
    Pieces expected;
  };
  const std::string file = "grids/dem.asc";
  const Case cases[] = {
      {"text and values",
       [&](DiagnosticsSink* d) {
         // Each argument arrives as a piece of its own, numbers included: 3 becomes "3" and 0.5
         // becomes "0.5". The prefix and the end mark are separate pieces too.
         return Fatal(d, error_code::kGridFileOpen, "still error opening ", file, " - no retry (", 3,
                      " tries, ", 0.5, " s)");
       },
       21,
       {"FATAL: ", "still error opening ", "grids/dem.asc", " - no retry (", "3", " tries, ", "0.5", " s)",
        "[end-entry]"}},
      {"several lines of text in one entry",
       [](DiagnosticsSink* d) {
         // Line breaks inside a text do not split it: it stays one piece of one entry.
         return Fatal(d, error_code::kControlFileValue, "first line\nsecond line\n");
       },
       17,
       {"FATAL: ", "first line\nsecond line\n", "[end-entry]"}},
      {"no text at all",
       [](DiagnosticsSink* d) { return Fatal(d, error_code::kGridListFull); },
       12,
       {"FATAL: ", "[end-entry]"}},
  };
  for (const Case& c : cases) {
    // A new sink for each case, as pieces and formatting state would otherwise carry over.
    RecordingSink sink;
    EXPECT_EQ(c.call(&sink), c.expectedCode) << c.name;
    EXPECT_EQ(sink.pieces, c.expected) << c.name;
  }
}

TEST(Fatal, ThrownCodeIsThePlainInt) {
  RecordingSink sink;
  try {
    // A catch clause for int does not convert from an enumeration, so this works only because
    // Fatal returns a plain int.
    throw Fatal(&sink, error_code::kGridFileRead, "error reading ", "a.asc");
  } catch (int code) {
    EXPECT_EQ(code, 22);
    EXPECT_EQ(sink.pieces, (Pieces{"FATAL: ", "error reading ", "a.asc", "[end-entry]"}));
    // Leaves before FAIL below, which is reached only if nothing was thrown.
    return;
  }
  FAIL() << "no int thrown";
}

TEST(Report, WritesTheLevelPrefixGiven) {
  struct Case {
    const char* prefix;
    Pieces expected;
  };
  // An empty prefix must leave out the piece altogether, not send an empty one.
  const Case cases[] = {
      {"ERROR: ", {"ERROR: ", "value ", "-9999", "[end-entry]"}},
      {"WARNING: ", {"WARNING: ", "value ", "-9999", "[end-entry]"}},
      {"INFO: ", {"INFO: ", "value ", "-9999", "[end-entry]"}},
      {"", {"value ", "-9999", "[end-entry]"}},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    Report(&sink, c.prefix, "value ", -9999);
    EXPECT_EQ(sink.pieces, c.expected) << "prefix \"" << c.prefix << "\"";
  }
}

TEST(Report, ManipulatorsReachTheWriterInOrder) {
  RecordingSink sink;
  // setw(4) and setfill('0') turn 7 into "0007", and setprecision(3) turns 2.0 / 3.0 into "0.667".
  // The manipulators themselves leave no piece.
  Report(&sink, "INFO: ", "cell ", std::setw(4), std::setfill('0'), 7, std::setprecision(3), 2.0 / 3.0);
  EXPECT_EQ(sink.pieces, (Pieces{"INFO: ", "cell ", "0007", "0.667", "[end-entry]"}));
}

TEST(FatalLines, FirstLineCarriesThePrefixFurtherLinesAreEntriesOfTheirOwn) {
  RecordingSink sink;
  FatalLines entry(&sink, error_code::kStationFilesDiffer);
  entry.Line("error reading date from stationfiles:");
  for (int year : {2001, 2002}) entry.Line("file s", year, ".txt: YYYY=", year);
  // An empty line is still an entry: an empty text followed by the end mark.
  entry.Line("");
  EXPECT_EQ(entry.Code(), 73);
  EXPECT_EQ(sink.pieces, (Pieces{"FATAL: ", "error reading date from stationfiles:", "[end-entry]",  //
                                 "file s", "2001", ".txt: YYYY=", "2001", "[end-entry]",             //
                                 "file s", "2002", ".txt: YYYY=", "2002", "[end-entry]",             //
                                 "", "[end-entry]"}));
}

TEST(ReportLines, KeepsTheLevelOfItsFirstLineOnly) {
  RecordingSink sink;
  ReportLines(&sink, "WARNING: ").Line("first").Line("second");
  EXPECT_EQ(sink.pieces, (Pieces{"WARNING: ", "first", "[end-entry]", "second", "[end-entry]"}));
}

// Without a writer the calls must still be harmless and return their codes, so callers can throw
// or return the result without checking the pointer first.
TEST(Fatal, NullWriterWritesNothingAndStillGivesTheCode) {
  EXPECT_EQ(Fatal(nullptr, error_code::kGridMissing, "grid ", "x", " missing"), 33);
  Report(nullptr, "WARNING: ", "nobody hears this");
  FatalLines entry(nullptr, error_code::kStationFilesDiffer);
  entry.Line("a").Line("b");
  EXPECT_EQ(entry.Code(), 73);
}

TEST(Fatal, LevelsReachTheDiagnosticsFile) {
  ScratchDir dir("fatal_levels");
  std::ostringstream console;
  int code = 0;
  {
    // Lives in an inner block so that its destructor has run before the file is read below.
    DiagStream diag(console, "levels.xml", 4);
    // The file shortens the four dashes to two, while the console shows the text unchanged.
    Report(&diag, "WARNING: ", "three ---- dashes");
    Report(&diag, "ERROR: ", "value ", 5);
    FatalLines entry(&diag, error_code::kStationFilesDiffer);
    entry.Line("dates differ:").Line("file a: ", 2001);
    // Passes on the code that entry holds, so 73 comes back although this is a separate entry.
    code = Fatal(&diag, entry.Code(), "<end>");
  }
  EXPECT_EQ(code, 73);
  EXPECT_EQ(ConsoleText(console.str()), "three ---- dashes\nvalue 5\ndates differ:\nfile a: 2001\n<end>\n");
  std::ifstream in("levels.xml");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests only the start of the line, which filters out the XML around the
    // entries.
    if (line.rfind("\t<line", 0) == 0) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 7u);  // start, five entries, end
  // FATAL, ERROR and WARNING give levels 0, 1 and 2. The second line of the FatalLines entry has
  // no prefix and gets level 4. Angle brackets are escaped here but not on the console.
  const std::vector<std::string> expected = {
      "\t<line level=\"2\" description= \"three -- dashes\"/>",
      "\t<line level=\"1\" description= \"value 5\"/>",
      "\t<line level=\"0\" description= \"dates differ:\"/>",
      "\t<line level=\"4\" description= \"file a: 2001\"/>",
      "\t<line level=\"0\" description= \"&lt;end&gt;\"/>",
  };
  // Drops the start and end lines; the size check above guarantees that both iterators are valid.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), expected);
}

}  // namespace
