/*
 * Checks the preprocessing of a control file: "$set" definitions are collected, symbols replaced
 * by their values, "//" glue removed and "#" comments cut. Compile writes the text to run.ctl,
 * runs CompileSymbols and returns the code thrown; the result is then read back from
 * run.ctl.intern through Copy. Messages are taken from the console stream and their level from the
 * diagnostics file d.xml. Further tests call the object directly where they need other files, a
 * single line or the release of buffers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

class DefaultiniSymbolsTest : public testing::Test {
 protected:
  DefaultiniSymbolsTest()
      : dir_("defaultini_symbols"), diag_(console_, "d.xml", 4), gridList_(modelobject::kGridListSize) {
    // Starts at -1 so that the 0 expected below can come from nothing but the constructor.
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
  }

  // Preprocesses text as "run.ctl"; returns the code thrown, 0 on success.
  int Compile(const std::string& text) {
    WriteFile("run.ctl", text);
    // Removes the copy of an earlier run, so that Copy cannot show old text when this run writes
    // none. A file that does not exist is no error for remove.
    std::filesystem::remove("run.ctl.intern");
    return ThrownCode(console_, [&] { object_->CompileSymbols("run.ctl", internName_); });
  }
  std::string Console() { return ConsoleText(console_.str()); }
  // Level of the last entry of the diagnostics file (the console shows no level prefixes).
  int LastLevel() {
    // The searched text is 13 characters long, so at + 13 is the digit behind the quote: level="3"
    // gives '3' - '0' = 3. Without any entry the result is -1, which no expected level matches.
    const std::string file = ReadFile("d.xml");
    const size_t at = file.rfind("<line level=\"");
    return at == std::string::npos ? -1 : file[at + 13] - '0';
  }
  std::string Copy() { return ReadFile("run.ctl.intern"); }

  // The order of the members matters. The directory comes before the stream that writes d.xml, and
  // the object comes after diag_ and gridList_, whose addresses it receives, so that it is
  // destroyed before them.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
  std::string internName_;
};

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

TEST_F(DefaultiniSymbolsTest, CopiesWithSymbolsGlueAndCommentsResolved) {
  struct Case {
    const char* what;
    std::string control;
    std::string copy;
  };
  // A comment takes one blank or tab before it along, and a line that starts with "#" vanishes
  // with its line end, while an empty line stays. A definition starting in the first column leaves
  // no line in the copy; an indented one defines its symbol too but is kept. Glue goes in pairs
  // from the left: "a///b" loses two slashes and keeps the third, giving "a/b".
  const Case cases[] = {
      {"plain text", "[a]\nvalue 1\n", "[a]\nvalue 1\n"},
      {"comment after a blank", "value # note\n", "value\n"},
      {"comment after a tab", "a\t# c\n", "a\n"},
      {"only one blank goes with the comment", "a  # c\n", "a \n"},
      {"comment glued to a word keeps the word", "value#note\n", "value\n"},
      {"comment glued to a number keeps the number", "10#x\n", "10\n"},
      {"comment line leaves nothing", "# comment\nx\n", "x\n"},
      {"indented comment line", "   # comment\n", "  \n"},
      {"lone hash", "#\nx\n", "x\n"},
      {"symbol with glue", "$set $year = 2020\ntemp_$year//.asc\n$year run\n", "temp_2020.asc\n2020 run\n"},
      {"directory symbol", "$set $dir = /data/run1/\n$dir//grid.asc\n", "/data/run1/grid.asc\n"},
      {"semicolon ends a name", "$set $n = 5\nk=$n;\n", "k=5;\n"},
      {"glue in a value", "$set $a = a//b\nx $a\n", "x ab\n"},
      {"comment in a value", "$set $a = 5#x\nv $a\n", "v 5\n"},
      {"symbol in a value", "$set $a = 7\n$set $b = $a\nv $b\n", "v 7\n"},
      {"first definition wins", "$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n"},
      {"later definition serves earlier lines", "v $a\n$set $a = 3\n", "v 3\n"},
      {"indented definition is kept", "  $set $a = 1 # one\nv $a\n", "  $set $a = 1\nv 1\n"},
      {"definition behind a comment defines nothing", "  #$set $a = 9\n$set $a = 1\nv $a\n", " \nv 1\n"},
      {"several symbols in a line", "$set $x = 1\n$set $y = 2\n$x $y//0 $x\n", "1 20 1\n"},
      {"glue without symbols", "http://x\na////b\na///b\n", "http:x\nab\na/b\n"},
      {"last line without line end", "a\nb", "a\nb"},
      {"last line with a symbol and without line end", "$set $x = 3\nv $x", "v 3"},
      {"carriage returns end a name", "$set $a = 1\r\nv $a\r\n", "v 1\r\n"},
      {"empty file", "", ""},
      {"empty lines stay", "\n\nx\n", "\n\nx\n"},
  };
  // The cases share one object, so definitions must not outlive a run. As the first definition
  // wins, an $a = 5 left from one case would turn the "v 7" of the next into "v 5".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Compile(c.control), 0) << Console();
    EXPECT_EQ(Copy(), c.copy);
    EXPECT_EQ(internName_, "run.ctl.intern");
  }
}

TEST_F(DefaultiniSymbolsTest, WritesTheStartEntryAndReplacesAnOldCopy) {
  // The old text is longer than the new one, so a copy written over it without truncation would
  // show its remains behind "x".
  WriteFile("run.ctl.intern", "old content that is longer than the new one\n");
  WriteFile("run.ctl", "x\n");
  // Empties the console, so that the start entry found below stems from this call.
  console_.str("");
  object_->CompileSymbols("run.ctl", internName_);
  EXPECT_EQ(Copy(), "x\n");
  EXPECT_NE(Console().find("compiling symbols in control file run.ctl\n"), std::string::npos) << Console();
}

TEST_F(DefaultiniSymbolsTest, RefusesUndefinedAndRunawaySymbolsWithTheirLine) {
  const std::string rule = "\n\n-----------------------------------------------------------\n";
  struct Case {
    const char* what;
    std::string control;
    std::string message;
  };
  // Line numbers count the lines of the control file, including comments and empty lines that come
  // before. The length cases lie just past the limits: "$" and 299 letters make a name of 300, 96
  // letters and "$set" a token of 100. The value limit applies after expansion: 200 characters are
  // accepted for $a, but $a//$a makes 400 and is refused.
  const Case cases[] = {
      {"undefined name", "x\ny $undefined\n", "undefined symbol at line 2:\n y $undefined\n" + rule},
      {"lone dollar", "cost 5 $\n", "undefined symbol at line 1:\n cost 5 $\n" + rule},
      {"no symbols at all", "# c\n\na $b;\n", "undefined symbol at line 3:\n a $b;\n" + rule},
      {"value uses a later symbol", "$set $b = $a\n$set $a = 1\n", "undefined symbol at line 1:\n$a" + rule},
      {"value contains its own name", "x\n$set $a = x$a//y\n",
       "symbol $a contains its own name at line 2:\nx$a//y"},
      {"symbols expanding into each other", "$set $a = $set\n$set $set = $a\n",
       "symbols that expand without end at line 2:\n"},
      {"name too long", "$set $" + Repeat('n', 299) + " = 1\n",
       "symbol name longer than 299 characters in run.ctl at line 1:\n $set $nnn"},
      {"value too long", "$set $a = " + Repeat('x', 200) + "\n\n$set $b = $a//$a\n",
       "symbol value longer than 299 characters in run.ctl at line 3:\n" + Repeat('x', 400)},
      {"first token too long", Repeat('t', 96) + "$set $a = 1\n",
       "\"$set\" token longer than 99 characters in run.ctl at line 1:"},
      {"third token too long", "$set $a " + Repeat('=', 100) + " 1\n",
       "\"$set\" token longer than 99 characters in run.ctl at line 1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compile(c.control), 17);
    EXPECT_NE(Console().find("\n-----------------------------------------------------------\npossible error "
                             "in control file!\n" +
                             c.message),
              std::string::npos)
        << Console();
    // Errors that end the run are logged with level 0, the warnings about equal texts further down
    // with level 3.
    EXPECT_EQ(LastLevel(), 0);
  }
}

TEST_F(DefaultiniSymbolsTest, AcceptsNamesAndValuesUpToTheirLimits) {
  const std::string name = "$" + Repeat('n', 298);
  const std::string value = Repeat('v', 150);
  // The name has 1 + 298 = 299 characters and the value of $b 150 + 149 = 299 once expanded. Its
  // unexpanded text is 299 + 2 + 149 = 450 long and still passes, because the expansion is what
  // counts.
  ASSERT_EQ(
      Compile("$set " + name + " = " + value + "\n$set $b = " + name + "//" + Repeat('w', 149) + "\nx $b\n"),
      0)
      << Console();
  EXPECT_EQ(Copy(), "x " + value + Repeat('w', 149) + "\n");
  // 95 letters and "$set" make a token of exactly 99. The definition works although the line does
  // not begin with "$set", and for that reason the line stays in the copy.
  ASSERT_EQ(Compile(Repeat('t', 95) + "$set $a " + Repeat('=', 99) + " 1\nv $a\n"), 0) << Console();
  EXPECT_EQ(Copy(), Repeat('t', 95) + "$set $a " + Repeat('=', 99) + " 1\nv 1\n");
}

TEST_F(DefaultiniSymbolsTest, Accepts1999SymbolsAndRefusesMore) {
  std::string control;
  for (int i = 1; i <= 1999; ++i) control += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  ASSERT_EQ(Compile(control + "v $s1999\n"), 0) << Console().substr(0, 500);
  EXPECT_EQ(Copy(), "v 1999\n");
  EXPECT_EQ(Compile(control + "$set $s2000 = 2000\n"), 17);
  EXPECT_NE(Console().find("more than 1999 symbols in run.ctl at line 2000:\n $set $s2000 = 2000\n"),
            std::string::npos);
}

TEST_F(DefaultiniSymbolsTest, WarnsOnceForEveryEarlierSymbolWithTheSameText) {
  const std::string warning =
      "\n------------------------ WARNING --------------------------\npossible error in control file!\n"
      "content of symbol $a is the same as symbol $b, \n (which is: forest).\nthis may lead to collusions!\n"
      "-----------------------------------------------------------\n";
  struct Case {
    const char* what;
    std::string control;
    size_t warnings;
  };
  // Warnings count pairs: with three equal texts, $b meets $a, and $c meets both $a and $b, which
  // makes 3. Numbers, empty values and a text such as "info", whose beginning reads as the number
  // inf, give none.
  const Case cases[] = {
      {"same text", "$set $a = forest\n$set $b = forest\n", 1},
      {"third symbol warns twice", "$set $a = forest\n$set $b = forest\n$set $c = forest\n", 3},
      {"numbers", "$set $a = 10\n$set $b = 10\n", 0},
      {"hexadecimal numbers", "$set $a = 0x1p3\n$set $b = 0x1p3\n", 0},
      {"text with inf", "$set $a = info\n$set $b = info\n", 0},
      {"empty values", "$set $a\n$set $b =\n", 0},
      {"different texts", "$set $a = forest\n$set $b = meadow\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Compile(c.control), 0) << Console();
    size_t count = 0;
    // Searching on from p + 1 finds the next occurrence, so repeated warnings are counted one by
    // one.
    for (size_t p = Console().find("possible error in control file"); p != std::string::npos;
         p = Console().find("possible error in control file", p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.warnings) << Console();
    if (c.warnings > 0) {
      EXPECT_NE(Console().find(warning), std::string::npos) << Console();
      EXPECT_EQ(LastLevel(), 3);
    }
    EXPECT_EQ(Copy(), "");
  }
}

TEST_F(DefaultiniSymbolsTest, FilesThatCannotBeUsedEndWith28) {
  EXPECT_EQ(ThrownCode(console_, [&] { object_->CompileSymbols("missing.ctl", internName_); }), 28);
  EXPECT_NE(Console().find("error opening missing.ctl\n"), std::string::npos) << Console();
  EXPECT_EQ(LastLevel(), 0);

  // A directory where the copy belongs.
  std::filesystem::remove("run.ctl.intern");
  std::filesystem::create_directory("run.ctl.intern");
  WriteFile("run.ctl", "x\n");
  // The control file itself is fine here, so the message must name the copy.
  EXPECT_EQ(ThrownCode(console_, [&] { object_->CompileSymbols("run.ctl", internName_); }), 28);
  EXPECT_NE(Console().find("error opening run.ctl.intern\n"), std::string::npos) << Console();
  // A failed run must not leave the object holding a control file.
  EXPECT_EQ(object_->controlFile, nullptr);

  // A directory as the control file opens but cannot be read.
  std::filesystem::create_directory("dir.ctl");
  EXPECT_EQ(ThrownCode(console_, [&] { object_->CompileSymbols("dir.ctl", internName_); }), 28);
  EXPECT_NE(Console().find("error reading dir.ctl\n"), std::string::npos) << Console();
}

TEST_F(DefaultiniSymbolsTest, SubstituteSymbolsWorksOnOneLine) {
  // Index 0 is a placeholder; symbols count from 1, and the last argument of the calls is the
  // highest index in use.
  const std::vector<std::string> names = {"", "$a", "$dir"};
  const std::vector<std::string> values = {"", "7", "/d/"};
  std::string line = " x=$a; $dir//f.asc # note\n";
  // The line is changed in place and returned by reference, hence the comparison of addresses.
  EXPECT_EQ(&object_->SubstituteSymbols(line, 4, names, values, 2), &line);
  EXPECT_EQ(line, " x=7; /d/f.asc\n");
  // A definition line passes unchanged: $a and the glue stay, and the undefined $q does not throw.
  line = " $set $q = $a//b\n";
  EXPECT_EQ(object_->SubstituteSymbols(line, 1, names, values, 2), " $set $q = $a//b\n");
  line = " $dir";
  EXPECT_THROW(object_->SubstituteSymbols(line, 9, names, values, 1), int);  // $dir lies beyond the count
}

TEST_F(DefaultiniSymbolsTest, FreeBuffersReleasesTheGivenTexts) {
  std::string a(5000, 'a');
  std::string b = "b";
  // Null pointers among the six arguments are skipped.
  object_->FreeBuffers(&a, nullptr, &b, nullptr, nullptr, nullptr);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  // Being empty is not enough: clear() would normally keep room for the 5000 characters, so the
  // capacity shows that the memory was given back.
  EXPECT_LT(a.capacity(), 100u);
}

}  // namespace
