/*
 * Checks how the "[substance_transport]" section of a control file becomes a table of tracers.
 * Read writes a control file around a section body and constructs the object on it; the
 * constructor reports through its reference arguments (result code, count, table pointer), and the
 * tests compare these with the object's members, the console text and the log. Bodies are mostly
 * one complete tracer line with a part swapped, so a faulty case differs from a good line in one
 * place. The last test constructs its objects directly, because Read writes the section whatever
 * its body is.
 */
#include "config/tracer_ini_class.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

// A table entry with a decay factor that the sub-models would share.
// clang-format off
template <class Entry>
concept HasStepDecay = requires(Entry e) { e.decayFactorPerStep; };
// A requires-expression on a template parameter is false, not a compile error, when the member
// does not exist, so the table test can assert that a field is absent.
template <class Entry>
concept HasRoutingDecay = requires(Entry e) { e.decayFactorPerRoutingInterval; };
// clang-format on

// A tracer line with every key; Replace swaps one part of it.
const std::string kLine =
    "Chloride non_radioactive non_evaporating min_conc = 0.5 max_conc = 2 mg/l soilini = 1.5 gwini = 0.25 "
    "statcode = 1001 gridcode = 2 path = out/ statext = sta gridext = asc";

// Swaps the first occurrence only. A part that is not found is recorded as a failure, since the
// unchanged good line would otherwise be tested in place of the faulty one.
std::string Replace(std::string line, const std::string& from, const std::string& to) {
  const size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

class TracerIniTest : public testing::Test {
 protected:
  TracerIniTest() : dir_("tracer_ini"), diag_(console_, "d.xml", 4) {}

  // Constructs the object on a control file whose "[substance_transport]" holds body; returns the
  // result.
  int32_t Read(const std::string& body) {
    // Another section stands first, so the reader has to search for its own. The body ends the
    // file, so a body with too few lines runs into the end of the file.
    WriteFile("run.ctl", "[output_interval]\n24\n\n[substance_transport]\n" + body);
    console_.str("");
    // A value that no body gives as its count: if it is still there after a failed read, the
    // constructor did not assign the count.
    count_ = -77;
    table_ = nullptr;
    int32_t result = -1;
    // The new object is complete before the assignment destroys the former one. table_ points into
    // the object's own table, so it is valid only until the next Read.
    object_ = std::make_unique<tracer_ini_class>(result, &diag_, "run.ctl", 0, count_, table_, domain_);
    return result;
  }
  std::string Console() const { return ConsoleText(console_.str()); }
  // True when the console shows message as one whole entry.
  bool HasEntry(const std::string& message) const {
    // The newline in front lets the first entry match like the others. Requiring one on both sides
    // keeps "error reading half_time for tracer 1" from matching the longer entry that goes on
    // with ": no ...".
    const std::string console = "\n" + Console();
    return console.find("\n" + message + "\n") != std::string::npos;
  }
  int LastLevel() const {
    const std::string file = ReadFile("d.xml");
    // The searched text has 13 characters, so the level's digit stands at at + 13; one digit is
    // read. rfind takes the last entry, and -1 means that there is none.
    const size_t at = file.rfind("<line level=\"");
    return at == std::string::npos ? -1 : file[at + 13] - '0';
  }

  // Declaration order matters: dir_ and console_ are constructed before diag_, which writes to
  // console_ and to a file named without a directory, and object_ comes last so that it is
  // destroyed while diag_ and domain_ still exist.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  int32_t count_ = 0;
  tracer_entry* table_ = nullptr;
  RunDomain domain_;  // viewed by the objects
  std::unique_ptr<tracer_ini_class> object_;
};

TEST_F(TracerIniTest, ReadsTheTracerTableWithItsNamesUnitsAndDefaults) {
  // The keys come in another order than in kLine. max_conc stands last because it has no unit
  // here: a word after it would be read as the unit, as the case "max_conc followed by another
  // key" shows.
  const std::string second =
      "N radioactive half_time = 30 d evaporating min_conc = -1 soilini = 0 gwini = 3e-2 statcode = -5 "
      "gridcode = 21 path = /data/tracer_ statext = stat.txt gridext = grd max_conc = 2";
  // "non_radioactive" wins over a half-life in the same line.
  const std::string third = Replace(kLine, "Chloride", "  H3O+ half_time = 5 d");
  ASSERT_EQ(Read("3 tracers\n" + kLine + "\n" + second + "\n" + third + "\nnot read\n"), 0) << Console();
  ASSERT_EQ(count_, 3);
  ASSERT_NE(table_, nullptr);
  EXPECT_EQ(table_, object_->tracerTable.data());
  EXPECT_EQ(object_->tracerCount, 3);

  struct Expected {
    const char* name;
    int32_t radioactive, evaporating;
    double min, max, halfTime, gwini, soilini;
    int32_t statcode, gridcode;
    const char *path, *statext, *gridext;
  };
  // Names are cut to three lower-case characters after leading blanks, and shorter ones are filled
  // with "_": "N" gives "n__" and "  H3O+" gives "h3o". -9999 is the half-life of a tracer read as
  // stable, even when its line holds one.
  const Expected expected[] = {
      {"chl", 0, 0, 0.5, 2, -9999, 0.25, 1.5, 1001, 2, "out/", "sta", "asc"},
      {"n__", 1, 1, -1, 2, 30, 0.03, 0, -5, 21, "/data/tracer_", "stat.txt", "grd"},
      {"h3o", 0, 0, 0.5, 2, -9999, 0.25, 1.5, 1001, 2, "out/", "sta", "asc"},
  };
  for (int i = 1; i <= 3; ++i) {
    const tracer_entry& t = table_[i];
    const Expected& e = expected[i - 1];
    SCOPED_TRACE(i);
    EXPECT_EQ(t.name, e.name);
    EXPECT_EQ(t.radioactive, e.radioactive);
    EXPECT_EQ(t.evaporating, e.evaporating);
    EXPECT_EQ(t.min_conc, e.min);
    EXPECT_EQ(t.max_conc, e.max);
    EXPECT_EQ(t.half_time, e.halfTime);
    EXPECT_EQ(t.gwini, e.gwini);
    EXPECT_EQ(t.soilini, e.soilini);
    EXPECT_EQ(t.statcode, e.statcode);
    EXPECT_EQ(t.gridcode, e.gridcode);
    EXPECT_EQ(t.path, e.path);
    EXPECT_EQ(t.statext, e.statext);
    EXPECT_EQ(t.gridext, e.gridext);
    // The table carries no decay factor: each sub-model keeps its own for its own step.
    using Entry = std::remove_cvref_t<decltype(t)>;
    static_assert(!HasStepDecay<Entry> && !HasRoutingDecay<Entry>);
  }
  // Entry 0 belongs to no tracer and keeps its defaults; its half-life of 0 differs from the -9999
  // of a stable tracer.
  EXPECT_EQ(table_[0].name, "");
  EXPECT_EQ(table_[0].half_time, 0);
  EXPECT_TRUE(HasEntry("reading parameters for tracer 3 ...")) << Console();
  EXPECT_TRUE(HasEntry("done.")) << Console();
  EXPECT_EQ(object_->name, "tracer_ini");

  // This empties the vector that table_ points into, so table_ must not be read after it.
  object_->DeleteModule();
  EXPECT_TRUE(object_->tracerTable.empty());
  EXPECT_TRUE(HasEntry("deleting module tracer_ini")) << Console();
}

// An unknown key does not fail the read: the result stays 0 and the count is handed out. The
// warnings are compared as a whole list, so their order, an extra one and a missing one all
// matter.
TEST_F(TracerIniTest, KeysThatTheReaderDoesNotKnowGiveOneWarningEach) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"known keys, a half-life of a stable tracer among them",
       "1\n" + Replace(kLine, "Chloride", "Chloride half_time = 5 d") + "\n", {}},
      {"misspelt key beside the one it stands for", "1\n" + kLine + " soil_ini = 2\n",
       {"unknown key soil_ini in section [substance_transport] (tracer 1) of run.ctl; the nearest known key is "
        "soilini"}},
      {"one per key, in the tracer that holds it",
       "2\n" + kLine + "\n" + Replace(kLine, "Chloride", "Nitrate colour = blue gridexts = grd") + "\n",
       {"unknown key colour in section [substance_transport] (tracer 2) of run.ctl; the nearest known key is "
        "soilini",
        "unknown key gridexts in section [substance_transport] (tracer 2) of run.ctl; the nearest known key is "
        "gridext"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Read(c.body), 0) << Console();
    EXPECT_EQ(count_, c.body[0] - '0');
    std::vector<std::string> warnings;
    const std::string console = Console();
    for (size_t at = console.find("unknown key "); at != std::string::npos; at = console.find("unknown key ", at + 1)) {
      warnings.push_back(console.substr(at, console.find('\n', at) - at));
    }
    EXPECT_EQ(warnings, c.warnings) << console;
  }
}

// Having no lines to read is not an error. A negative count is handed out as it stands, and "0x0"
// is accepted as a hexadecimal 0, just as the fault cases read "012" as octal 10.
TEST_F(TracerIniTest, CountsWithoutTracerLinesGiveNoTable) {
  struct Case {
    const char* body;
    int32_t count;
  };
  const Case cases[] = {
      {"0 tracers\nthis line is not read\n", 0},
      {"-2\n", -2},
      {"0x0\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Read(c.body), 0) << Console();
    EXPECT_EQ(count_, c.count);
    EXPECT_EQ(table_, nullptr);
  }
}

// Every failure of the section: its code, its entry as the last one, and nothing handed out.
TEST_F(TracerIniTest, FaultyTracerLinesGiveTheirEntryAndCode) {
  const std::string longPath(300, 'p');
  struct Case {
    const char* what;
    std::string body;
    int32_t code;
    std::string entry;  // the console text of the last entry; empty: not checked
  };
  // Code 58 is for too many tracers, 59 for names that agree in three letters, 17 for an
  // unreadable count and 56 for a fault in a tracer line. The ten-tracer body has a single line,
  // so the count must be checked before the lines are read. A line missing at the end of the file
  // counts as one without keys, which is why its entry asks for the radioactive key.
  const std::vector<Case> cases = {
      {"ten tracers", "10\n" + kLine + "\n", 58,
       "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
      {"octal count of ten", "012\n", 58, ""},
      {"unreadable count", "many\n", 17, ""},
      {"same first three letters", "2\n" + kLine + "\n" + Replace(kLine, "Chloride", "chlorine") + "\n", 59,
       "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the same\n"
       "first 3 chars (lowercase) in its name (chl <-> chl)\n\n"
       "--------------------------------------------------\n"},
      {"neither radioactive key", "1\n" + Replace(kLine, "non_radioactive", "stable") + "\n", 56,
       "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
       "(may be, the number of tracers (1) is wrong?\n"},
      {"fewer lines than tracers", "2\n" + kLine + "\n", 56,
       "error reading parameters for tracer 2:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
       "(may be, the number of tracers (2) is wrong?\n"},
      {"no half-life", "1\n" + Replace(kLine, "non_radioactive", "radioactive") + "\n", 56,
       "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
      {"half-life without equals sign",
       "1\n" + Replace(kLine, "non_radioactive", "radioactive") + " half_time 30 d\n", 56,
       "error reading half_time for tracer 1: no \"half_time =\" found!"},
      {"half-life without unit",
       "1\n" + Replace(kLine, "non_radioactive", "radioactive") + " half_time = 30\n", 56,
       "error reading half_time for tracer 1"},
      {"half-life in days spelt out",
       "1\n" + Replace(kLine, "non_radioactive", "radioactive half_time = 30 days") + "\n", 56,
       "error reading half_time for tracer 1: no \"d\" for measure found!"},
      {"half-life of 0", "1\n" + Replace(kLine, "non_radioactive", "radioactive half_time = 0 d") + "\n", 56,
       "error in half_time for tracer 1: must be greater than 0!"},
      {"neither evaporating key", "1\n" + Replace(kLine, "non_evaporating", "dry") + "\n", 56,
       "error reading parameters for tracer 1:\n need a key word \"evaporating\" or \"non_evaporating\"\n"
       "(may be, the number of tracers (1) is wrong?"},
      {"no min_conc", "1\n" + Replace(kLine, "min_conc = 0.5", "") + "\n", 56,
       "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\""},
      {"min_conc not a number", "1\n" + Replace(kLine, "min_conc = 0.5", "min_conc = low") + "\n", 56,
       "error reading min_conc for tracer 1"},
      {"max_conc followed by another key", "1\n" + Replace(kLine, "2 mg/l", "2") + "\n", 56,
       "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
       "allowed!)\nread here: soilini"},
      {"max_conc not a number", "1\n" + Replace(kLine, "2 mg/l", "high mg/l") + "\n", 56,
       "error reading max_conc for tracer 1"},
      {"gwini not a number", "1\n" + Replace(kLine, "gwini = 0.25", "gwini = none") + "\n", 56,
       "error reading gwini for tracer 1!"},
      {"soilini without equals sign at the end",
       "1\n" + Replace(kLine, "soilini = 1.5 ", "") + " soilini 1.5\n", 56,
       "error reading soilini for tracer 1: no \"soilini =\" found!"},
      {"statcode without blank before equals sign",
       "1\n" + Replace(kLine, "statcode = 1001", "statcode=1001") + "\n", 56,
       "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
      {"gridcode out of range", "1\n" + Replace(kLine, "gridcode = 2", "gridcode = 99999999999") + "\n", 56,
       "error reading gridcode for tracer 1!"},
      {"gridext without value", "1\n" + Replace(kLine, "gridext = asc", "gridext =") + "\n", 56,
       "error reading gridext for tracer 1!"},
      {"path longer than its limit", "1\n" + Replace(kLine, "path = out/", "path = " + longPath) + "\n", 56,
       "error reading path for tracer 1: the value is longer than 299 characters"},
      {"line longer than its limit", "1\n" + kLine + std::string(2400, ' ') + "\n", 56,
       "error reading parameters for tracer 1: its line is longer than 2399 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.body), c.code) << Console();
    EXPECT_EQ(count_, -77);
    EXPECT_EQ(table_, nullptr);
    EXPECT_EQ(object_->tracerCount, 0);
    EXPECT_TRUE(object_->tracerTable.empty());
    EXPECT_EQ(LastLevel(), 0);
    if (!c.entry.empty()) {
      EXPECT_TRUE(HasEntry(c.entry)) << Console();
    }
  }
}

// A missing section gives the same code 17 as an unreadable count, while a file that cannot be
// opened gives 28.
TEST_F(TracerIniTest, MissingFileOrSectionFails) {
  WriteFile("run.ctl", "[output_interval]\n24\n");
  int32_t result = -1;
  tracer_ini_class noSection(result, &diag_, "run.ctl", 0, count_, table_, domain_);
  EXPECT_EQ(result, 17);
  EXPECT_TRUE(HasEntry("error in control file, [substance_transport]; (EOF)not found!")) << Console();
  console_.str("");
  tracer_ini_class noFile(result, &diag_, "missing.ctl", 0, count_, table_, domain_);
  EXPECT_EQ(result, 28);
  EXPECT_TRUE(HasEntry("error opening missing.ctl")) << Console();
}

}  // namespace
