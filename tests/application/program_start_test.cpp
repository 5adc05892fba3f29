/*
 * Checks how the words of the command line are sorted into process options and control files, and
 * two small text helpers. ScanProcessOptions records the index and value of each option, and
 * IsControlFileArgument then uses that result to decide about a single argument, so the scan has
 * to come first.
 */
#include "application/program_start.h"

#include <gtest/gtest.h>

#include <vector>

namespace program_start_test {

namespace {

struct Arguments {
  explicit Arguments(std::vector<std::string> words) : storage(std::move(words)) {
    // Filled after storage is complete, because the pointers lead into its strings.
    for (auto& w : storage) pointers.push_back(w.data());
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

TEST(ProgramStart, DiagLevelWords) {
  const std::pair<const char*, int> cases[] = {
      {"-diaglevel:FATAL", 0}, {"-diaglevel:error", 1}, {"-diaglevel:warning", 2}, {"-diaglevel:Info", 3},
      {"-diaglevel:DEBUG", 4}, {"-diaglevel:", 4},      {"-diaglevel:verbose", 4}, {"-diaglevel:INFO ", 4}};
  for (auto [word, threshold] : cases) {
    Arguments args({"kalvo", word});
    // The case of the word does not matter. An empty or unknown word, or one with a blank behind
    // it, gives 4, the same as DEBUG.
    EXPECT_EQ(ScanProcessOptions(args.argc(), args.argv()).threshold, threshold) << word;
  }
}

TEST(ProgramStart, LastOccurrenceOfAnOptionCounts) {
  Arguments args(
      {"kalvo", "-diagfile:a.xml", "run.ctl", "-diagfile:b.xml", "-diaglevel:info", "-mode:routing"});
  ProcessOptions options = ScanProcessOptions(args.argc(), args.argv());
  EXPECT_EQ(options.fileIndex, 3);
  EXPECT_EQ(options.diagnosticsFileName, "b.xml");
  EXPECT_EQ(options.levelIndex, 4);
  EXPECT_EQ(options.modeIndex, 5);
  std::vector<int> controlFiles;
  for (int i = 1; i < args.argc(); ++i) {
    if (IsControlFileArgument(options, args.argc(), args.argv(), i)) controlFiles.push_back(i);
  }
  EXPECT_EQ(controlFiles, (std::vector<int>{1, 2}));  // the earlier -diagfile: is taken as a control file
}

TEST(ProgramStart, DumpOptionsAnywhereInAnArgumentAreNeverControlFiles) {
  Arguments args({"kalvo", "a.ctl", "my-dumpmode-run.ctl", "-dumpmode:25", "x-closeAfterDump",
                  "-repairAfterDump", "b.ctl"});
  ProcessOptions options = ScanProcessOptions(args.argc(), args.argv());
  std::vector<std::string> controlFiles;
  // Starts at 1 because argument 0 is the program name.
  for (int i = 1; i < args.argc(); ++i) {
    if (IsControlFileArgument(options, args.argc(), args.argv(), i)) controlFiles.push_back(args.storage[i]);
  }
  EXPECT_EQ(controlFiles, (std::vector<std::string>{"a.ctl", "b.ctl"}));
}

TEST(ProgramStart, ToUpperStringChangesOnlyAsciiLetters) {
  EXPECT_EQ(ToUpperString("warning"), "WARNING");
  // The byte e4 is outside ASCII and must stay as it is, whatever the locale.
  EXPECT_EQ(ToUpperString("a1-b_z\xe4"), "A1-B_Z\xe4");
  EXPECT_EQ(ToUpperString(""), "");
}

TEST(ProgramStart, VersionTextHasNoDollar) {
  std::string version = VersionText();
  EXPECT_EQ(version.find('$'), std::string::npos);
  // rfind with position 0 can match only at the beginning, so this tests how the text starts; the
  // compile time after it varies.
  EXPECT_EQ(version.rfind("Richards 10.07.02, last change: 12 Nov 2023, 01:24 compiled at ", 0), 0u);
}

}  // namespace

}  // namespace program_start_test
