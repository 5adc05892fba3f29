/*
 * Drives DiagStream with streamed pieces and compares what reaches the console with what reaches
 * the XML file. An entry runs from its first piece to "[end-entry]"; a leading prefix such as
 * "WARNING: " sets its level and is dropped from both outputs. Where a test reads the finished
 * file, the stream lives in an inner block, because the end line and the closing tag are written
 * at destruction. EntryLines and Line then give the actual and expected entries, and WellFormed
 * has the XML parsed by an outside tool. The last test leaves its child processes without
 * destruction, to check the closing done from a signal handler.
 */
#include "framework/diagstream.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

// The entry lines of a diagnostics file without the start and end lines.
std::vector<std::string> EntryLines(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches at the start of the line alone, so the XML declaration and the
    // Diag tags drop out here.
    if (line.rfind("\t<line ", 0) != 0) continue;
    // The start and end lines have level 3, as INFO entries do, so only their text tells them
    // apart.
    if (line.find("Kalvo start at") != std::string::npos) continue;
    if (line.find("Kalvo finished at") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// The description goes in as it stands, so callers pass text that is already escaped. The blank
// after "description=" is part of the expected format.
std::string Line(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

// Needs xmllint on the command path: if the shell cannot find it, the exit status is not 0 and the
// file counts as malformed.
bool WellFormed(const std::filesystem::path& file) {
  std::string command = "xmllint --noout '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(DiagStream, FileHasHeaderStartAndEndLinesAndIsWellFormed) {
  ScratchDir dir("diag_header");
  std::ostringstream console;
  { DiagStream diag(console, "run.xml", 4); }
  std::string file = ReadFile("run.xml");
  // Position 0 ties the match to the first byte, since an XML declaration may have nothing before
  // it.
  EXPECT_EQ(file.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\"", 0), 0u);
  EXPECT_NE(file.find("pi-schemas/pi_diag.xsd\">\n"), std::string::npos);
  std::regex start(
      "\t<line level=\"3\" description= \"Kalvo start at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n");
  // A time stamp such as 2000-01-31T10:20:30 has 10 + 1 + 8 = 19 characters, hence {19}. The
  // closing tag must follow the end line directly.
  std::regex end("\t<line level=\"3\" description= \"Kalvo finished at [0-9T:-]{19}\"/>\n</Diag>\n$");
  EXPECT_TRUE(std::regex_search(file, start));
  EXPECT_TRUE(std::regex_search(file, end));
  EXPECT_TRUE(WellFormed("run.xml"));
}

TEST(DiagStream, EscapesTextPiecesForTheFile) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Invalid bytes become decimal character references one by one: octal 366 is 3*64 + 6*8 + 6 =
  // 246, giving &#246;. That byte is written in octal because a hex escape would also swallow the
  // "a" after it. Runs of three or more hyphens shrink to two, and a newline becomes a semicolon.
  const Case cases[] = {
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"one\ntwo", "one;two"},
      {"<tag attr='x' v=\"y\">", "&lt;tag attr=&apos;x&apos; v=&quot;y&quot;&gt;"},
      {"-----", "--"},
      {"a---b--c", "a--b--c"},
      {"--", "--"},
      {"plain text", "plain text"},
      {"ba\366ance", "ba&#246;ance"},                       // a Latin-1 byte alone
      {"f\xc3\xbcr \xe2\x82\xac", "f\xc3\xbcr \xe2\x82\xac"},      // well-formed UTF-8 stays
      {"\xc3", "&#195;"},                                  // a sequence cut off at the end
      {"\xe2\x82x", "&#226;&#130;x"},                      // a sequence cut off inside
      {"\xc0\xaf \xed\xa0\x80", "&#192;&#175; &#237;&#160;&#128;"},  // overlong form, surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(DiagStream::Escape(c.text), c.escaped) << c.text;
}

TEST(DiagStream, ConsoleShowsEntriesWithoutPrefixAndFileEscaped) {
  ScratchDir dir("diag_console");
  std::ostringstream console;
  {
    DiagStream diag(console, "d.xml", 4);
    // The pieces differ in type (literal, std::string, int), yet must join into one entry, with
    // escaping in the file alone.
    diag << "WARNING: cannot read a & b in " << std::string("file<1>") << ", line " << 12 << "[end-entry]";
  }
  EXPECT_EQ(ConsoleText(console.str()), "cannot read a & b in file<1>, line 12\n");
  std::vector<std::string> lines = EntryLines(ReadFile("d.xml"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Line(2, "cannot read a &amp; b in file&lt;1&gt;, line 12"));
  EXPECT_TRUE(WellFormed("d.xml"));
}

TEST(DiagStream, ThresholdSelectsTheLevelsThatReachTheFile) {
  for (int threshold = 0; threshold <= 4; ++threshold) {
    ScratchDir dir("diag_threshold");
    std::ostringstream console;
    {
      DiagStream diag(console, "t.xml", threshold);
      diag << "FATAL: f"
           << "[end-entry]";
      diag << "ERROR: e"
           << "[end-entry]";
      diag << "WARNING: w"
           << "[end-entry]";
      diag << "INFO: i"
           << "[end-entry]";
      diag << "DEBUG: d"
           << "[end-entry]";
      diag << "no prefix"
           << "[end-entry]";
      // Here the first piece is a number, so no prefix can be found in it; the entry must still
      // open, as a level 4 one.
      diag << 7 << " starts with a number"
           << "[end-entry]";
      diag << "SKIP: question"
           << "[end-entry]";
    }
    std::vector<std::string> expected;
    const char* texts[] = {"f", "e", "w", "i", "d"};
    // An entry reaches the file if its level is at most the threshold: threshold 2 lets f, e and w
    // through. The SKIP entry is expected at no threshold, though the console shows it every time.
    for (int level = 0; level <= threshold; ++level) expected.push_back(Line(level, texts[level]));
    if (threshold >= 4) {
      expected.push_back(Line(4, "no prefix"));
      expected.push_back(Line(4, "7 starts with a number"));
    }
    EXPECT_EQ(EntryLines(ReadFile("t.xml")), expected) << "threshold " << threshold;
    // The threshold does not touch the console, so the same eight lines are expected in every
    // round.
    EXPECT_EQ(ConsoleText(console.str()), "f\ne\nw\ni\nd\nno prefix\n7 starts with a number\nquestion\n");
    EXPECT_TRUE(WellFormed("t.xml"));
  }
}

TEST(DiagStream, PrefixInsideAnOpenEntryStartsASecondLine) {
  ScratchDir dir("diag_midprefix");
  std::ostringstream console;
  {
    DiagStream diag(console, "m.xml", 4);
    // No end marker stands between the two prefixes: the second prefix itself closes the INFO
    // entry, so a single marker yields two lines.
    diag << "INFO: first part"
         << "ERROR: second"
         << "[end-entry]";
  }
  std::vector<std::string> expected = {Line(3, "first part"), Line(1, "second")};
  EXPECT_EQ(EntryLines(ReadFile("m.xml")), expected);
  EXPECT_TRUE(WellFormed("m.xml"));
}

TEST(DiagStream, EndMarkerTwiceGivesAnEmptyDebugLine) {
  ScratchDir dir("diag_twice");
  std::ostringstream console;
  {
    DiagStream diag(console, "e.xml", 4);
    // The second marker finds no open entry and so makes one with no text, which gets level 4 like
    // any entry without a prefix.
    diag << "INFO: x"
         << "[end-entry]"
         << "[end-entry]";
  }
  std::vector<std::string> expected = {Line(3, "x"), Line(4, "")};
  EXPECT_EQ(EntryLines(ReadFile("e.xml")), expected);
}

TEST(DiagStream, UnendedEntryIsClosedAtDestruction) {
  ScratchDir dir("diag_unended");
  std::ostringstream console;
  {
    DiagStream diag(console, "u.xml", 4);
    diag << "WARNING: never ended";
  }
  EXPECT_EQ(EntryLines(ReadFile("u.xml")), std::vector<std::string>{Line(2, "never ended")});
  EXPECT_TRUE(WellFormed("u.xml"));
}

TEST(DiagStream, WidthAndFillApplyToConsoleAndFile) {
  ScratchDir dir("diag_width");
  std::ostringstream console;
  {
    DiagStream diag(console, "w.xml", 4);
    // setw holds for the next piece only, while setfill stays: 42 in width 5 gets three blanks,
    // and 7 in width 3 becomes 007.
    diag << "INFO: value" << std::setw(5) << 42 << "|" << std::setfill('0') << std::setw(3) << 7
         << "[end-entry]";
  }
  EXPECT_EQ(ConsoleText(console.str()), "value   42|007\n");
#ifdef KALVO_MPI
  // The fill character stays in force for the process number of the next console prefix.
  EXPECT_EQ(console.str(), "value   42|007\n(mpi-rank 00) ");
#else
  EXPECT_EQ(console.str(), "value   42|007\n");
#endif
  EXPECT_EQ(EntryLines(ReadFile("w.xml")), std::vector<std::string>{Line(3, "value   42|007")});
}

TEST(DiagStream, CharacterPiecesKeepTheFileWellFormed) {
  ScratchDir dir("diag_char");
  std::ostringstream console;
  {
    DiagStream diag(console, "c.xml", 4);
    // Single characters must be escaped just as strings are: a bare quote would end the
    // description attribute early.
    diag << "INFO: quote " << '"' << " and " << '<' << "[end-entry]";
  }
  EXPECT_EQ(ConsoleText(console.str()), "quote \" and <\n");
  EXPECT_EQ(EntryLines(ReadFile("c.xml")), std::vector<std::string>{Line(3, "quote &quot; and &lt;")});
  EXPECT_TRUE(WellFormed("c.xml"));
}

TEST(DiagStream, UnwritableNameFallsBackToDefaultInWorkingDirectory) {
  ScratchDir dir("diag_fallback");
  std::ostringstream console;
  {
    DiagStream diag(console, "no/such/dir/x.xml", 4);
    // FileName gives the name really in use, not the one asked for.
    EXPECT_EQ(diag.FileName(), "Kalvo_Diag.xml");
  }
  EXPECT_NE(console.str().find("(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file "
                               "no/such/dir/x.xml\n"),
            std::string::npos);
  EXPECT_NE(console.str().find("using default name Kalvo_Diag.xml in actual working directory"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("Kalvo_Diag.xml"));
  EXPECT_TRUE(WellFormed("Kalvo_Diag.xml"));
}

TEST(DiagStream, NoFileAtAllThrows320) {
  ScratchDir dir("diag_320");
  std::filesystem::create_directory("Kalvo_Diag.xml");  // the default name cannot be opened either
  std::ostringstream console;
  // Caught by hand because the value of the thrown int matters, not just its type.
  try {
    DiagStream diag(console, "no/such/dir/x.xml", 4);
    FAIL() << "no exception";
  } catch (int code) {
    EXPECT_EQ(code, 320);
  }
  EXPECT_NE(console.str().find("Error opening diagnostics output file Kalvo_Diag.xml"), std::string::npos);
}

TEST(DiagStream, ProgramWriterNamesTheFileByProcess) {
  struct Case {
    const char* given;
    const char* numbered;
  };
#ifdef KALVO_MPI
  // The name is cut at its last dot, then the process number and .xml are added: run.diag.xml
  // gives run.diag_0.xml. In ./diag the last dot is the first character, so nothing is left before
  // _0.xml.
  const Case cases[] = {{"", "Kalvo_Diag_0.xml"},
                        {"diag", "diag_0.xml"},
                        {"run.diag.xml", "run.diag_0.xml"},
                        {"./diag", "_0.xml"}};
#else
  // Without MPI a given name is used unchanged, with no extension added; an empty one selects the
  // default.
  const Case cases[] = {{"", "Kalvo_Diag.xml"}, {"diag", "diag"}, {"run.diag.xml", "run.diag.xml"}};
#endif
  for (const Case& c : cases) {
    ScratchDir dir("diag_names");
    {
      DiagStream diag(c.given, 4);
      EXPECT_EQ(diag.FileName(), c.numbered);
    }
    EXPECT_TRUE(std::filesystem::exists(c.numbered)) << c.numbered;
  }
}

TEST(DiagStream, EntriesFromParallelThreadsNeverInterleave) {
  ScratchDir dir("diag_threads");
  std::ostringstream console;
  constexpr int kEntries = 400;
  {
    DiagStream diag(console, "p.xml", 4);
#pragma omp parallel for num_threads(8) schedule(dynamic, 1)
    // Eight threads share one stream and take the iterations one at a time, so that their entries
    // compete as often as possible.
    for (int i = 0; i < kEntries; ++i) {
      // Each entry is built by seven separate calls, so locking single calls would not be enough:
      // an entry must keep other threads out until its end marker. The double prints without a
      // decimal point, 399.0 as 399, so \d+ matches it.
      diag << "WARNING: cell " << i << " part a " << i << " part b " << static_cast<double>(i)
           << "[end-entry]";
    }
  }
  std::vector<std::string> lines = EntryLines(ReadFile("p.xml"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kEntries));
  std::regex shape("\t<line level=\"2\" description= \"cell (\\d+) part a (\\d+) part b (\\d+)\"/>");
  std::set<int> seen;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    // The same number three times in a line shows that all its pieces come from one iteration.
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(m[1], m[3]);
    seen.insert(std::stoi(m[1]));
  }
  // 400 lines with 400 different numbers mean that no entry was lost or written twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kEntries));
  EXPECT_TRUE(WellFormed("p.xml"));
}

TEST(DiagStreamDeathTest, SignalHandlerClosesTheFileOnlyBetweenEntries) {
  // The fast style forks and runs the statement at once in the child, which keeps the working
  // directory in which the parent later reads the file.
  testing::FLAGS_gtest_death_test_style = "fast";
  ScratchDir dir("diag_signal_close");
  const std::string before = DiagStream::TimeStamp();
  // The child never deletes the stream and leaves through _Exit, which runs no destructors, so the
  // closing lines can only come from CloseFromSignalHandler. Exit code 7 stands for its true, 8
  // for its false.
  EXPECT_EXIT(
      {
        DiagStream* diag = new DiagStream(std::cout, "between.xml", 4);
        *diag << "INFO: step done"
              << "[end-entry]";
        std::_Exit(DiagStream::CloseFromSignalHandler("stopped &amp; closed") ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
  const std::string after = DiagStream::TimeStamp();
  const std::string file = ReadFile("between.xml");
  std::smatch match;
  // The handler's text is expected exactly as passed, so the caller has to escape it; it appears
  // at level 2, ahead of the end line.
  ASSERT_TRUE(std::regex_search(file, match,
                                std::regex(Line(3, "step done") + "\n" + Line(2, "stopped &amp; closed") +
                                           "\n\t<line level=\"3\" description= \"Kalvo finished at "
                                           "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"/>\n</Diag>\n$")))
      << file;
  // The local time of the end line, made without the time-zone functions, is the clock's.
  EXPECT_LE(before, match[1].str());
  // Stamps of this fixed form, largest unit first, sort as text in time order, so string
  // comparison is enough.
  EXPECT_GE(after, match[1].str());
  EXPECT_TRUE(WellFormed("between.xml"));

  // Inside an entry the file is left alone.
  EXPECT_EXIT(
      {
        DiagStream* diag = new DiagStream(std::cout, "inside.xml", 4);
        *diag << "INFO: writing grid ";
        std::_Exit(DiagStream::CloseFromSignalHandler("stopped") ? 7 : 8);
      },
      testing::ExitedWithCode(8), "");
  EXPECT_EQ(ReadFile("inside.xml").find("stopped"), std::string::npos);
}

}  // namespace
