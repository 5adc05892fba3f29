/*
 * Runs CreateHRUs on a small basin in one process and checks the spin-up values, the list of
 * units, the two unit grids and the files written for them. Each test hands a control text to
 * Create, which builds a new object, runs its initialisation to the end and only then creates the
 * units, since the new grids go behind those the initialisation has registered. The helpers read
 * what that call left in the fixture: the unit list, the grid array shared with the object, the
 * console text and the diagnostic file. Faulty control texts take the same path and are judged by
 * the returned code and the last entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/hru_basin.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using hru_basin::Grid;

// Two tests call Create in a loop on one fixture, so Create must set up again whatever the next
// run reads. The console and the diagnostic stream are shared by these runs.
class DefaultiniHrusTest : public testing::Test {
 protected:
  // Members are initialised in the order of their declaration: dir_ exists before diag_ gets the
  // relative name d.xml and before the basin grids are copied.
  DefaultiniHrusTest() : dir_("defaultini_hrus"), diag_(console_, "d.xml", 4) { hru_basin::CopyGrids(); }

  // Initialises the basin with the control text and creates the units; returns the code thrown
  // by the initialisation (as 1000 + code) or by CreateHRUs.
  int Create(const std::string& text) {
    WriteFile("run.ctl", text);
    // Clears every slot, so that no grid of an earlier Create on this fixture remains in the list
    // handed to the new object.
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    object_.reset();
    // The tests take 0 as success; starting at -1 makes a constructor that leaves result alone
    // show up as a failure.
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
    if (result != 0) return result;
    try {
      bool done = false;
      while (!done) object_->DoInitStep(done);
    } catch (int code) {
      // The offset keeps the two stages apart: code 17 comes back as 1017 from the initialisation,
      // but as 17 from CreateHRUs.
      return 1000 + code;
    }
    // Must be read after the last initialisation step and before CreateHRUs: the tests measure the
    // number and the places of the new grids from this count.
    gridsBefore_ = object_->standardGridCount;
    // No test expects -1, so a value that CreateHRUs fails to write is noticed, even where the
    // expected value is 0.
    spinUp_ = pre_ = repeat_ = -1;
    return ThrownCode(console_, [&] { object_->CreateHRUs(spinUp_, pre_, repeat_, units_); });
  }

  std::string Console() const { return ConsoleText(console_.str()); }
  // Matches whole console lines only: the message is searched with a line break on either side,
  // and the one put in front of the text lets the first line match too.
  bool HasEntry(const std::string& message) const {
    return ("\n" + Console()).find("\n" + message + "\n") != std::string::npos;
  }
  // Gives the level of the last line in d.xml, or -1 if there is none. The searched text is 13
  // characters long, so at + 13 is the character behind the opening quote; only a level of one
  // digit is read correctly.
  int LastLevel() const {
    const std::string file = ReadFile("d.xml");
    const size_t at = file.rfind("<line level=\"");
    return at == std::string::npos ? -1 : file[at + 13] - '0';
  }
  // The grid of the entry with identifier, rows 1..nrows.
  Grid GridOf(const std::string& identifier) const {
    const int32_t index = object_->FindGrid(identifier, true);
    // An index of 0 means that the grid is not registered. The empty result differs from any basin
    // grid, so the comparison in the test fails and no slot is read. Row 0 and column 0 of a grid
    // that is found stay at nodata, because the model counts both from 1.
    if (index <= 0) return {};
    Grid grid(hru_basin::kRows + 1, std::vector<double>(hru_basin::kCols + 1, hru_basin::kNodata));
    for (int32_t r = 1; r <= hru_basin::kRows; ++r) {
      for (int32_t c = 1; c <= hru_basin::kCols; ++c) grid[r][c] = gridList_[index].grid[r][c];
    }
    return grid;
  }
  // Compares the list by position: id k must stand at index k, and entry 0 is the placeholder for
  // "no unit" with an empty key and master cell 0, 0. The ASSERT lines leave only this helper; the
  // calling test goes on.
  void ExpectUnits(const std::vector<hru_basin::Unit>& expected) const {
    ASSERT_NE(units_, nullptr);
    ASSERT_EQ(units_->size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const hru_entry& unit = (*units_)[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(unit.id, static_cast<int64_t>(k));
      EXPECT_EQ(unit.key, expected[k].key);
      EXPECT_EQ(unit.masterRow, expected[k].masterRow);
      EXPECT_EQ(unit.masterCol, expected[k].masterCol);
      EXPECT_EQ(unit.count, 0);
    }
  }

  // Members are destroyed in reverse order: object_ goes before gridList_ and diag_, whose
  // addresses it holds, and dir_ goes last.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
  int32_t gridsBefore_ = 0;
  int32_t spinUp_ = -1;
  int32_t pre_ = -1;
  int32_t repeat_ = -1;
  std::unique_ptr<std::vector<hru_entry>> units_;
};

TEST_F(DefaultiniHrusTest, WithoutSpinUpTheValuesAreZeroAndNoUnitIsBuilt) {
  // A null body leaves the section out. The second body switches spin-up off but goes on with 1
  // and 3, which must not appear in the results, and announces two class grids while listing one,
  // which must not raise an error.
  const char* bodies[] = {nullptr, "0 off\n1\n3\n2\nsoil_types 1 none\n"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body == nullptr ? "no section" : body);
    ASSERT_EQ(Create(hru_basin::ControlText("", body)), 0) << Console();
    EXPECT_EQ(spinUp_, 0);
    EXPECT_EQ(pre_, 0);
    EXPECT_EQ(repeat_, 0);
    // Even without spin-up the list exists and holds the placeholder at index 0.
    ExpectUnits({{"", 0, 0}});
    EXPECT_EQ(object_->FindGrid("HydrologicResponseUnits", true), 0);
    EXPECT_EQ(object_->FindGrid("MasterHydrologicResponseUnits", true), 0);
    EXPECT_EQ(object_->standardGridCount, gridsBefore_);
    EXPECT_TRUE(HasEntry("Creating HRUs")) << Console();
    EXPECT_EQ(object_->controlFile, nullptr);
  }
}

TEST_F(DefaultiniHrusTest, ClassGridsGiveOneUnitPerKeyWithItsFirstCellAsMaster) {
  ASSERT_EQ(Create(hru_basin::ControlText(hru_basin::kClassGrids, hru_basin::kClassSpinUp)), 0) << Console();
  EXPECT_EQ(spinUp_, 1);
  EXPECT_EQ(pre_, 1);
  EXPECT_EQ(repeat_, 3);
  ExpectUnits(hru_basin::ClassEntries());
  EXPECT_EQ(GridOf("HydrologicResponseUnits"), hru_basin::ClassUnits());
  EXPECT_EQ(GridOf("MasterHydrologicResponseUnits"), hru_basin::ClassMasters());

  // Both grids behind the grids of the initialisation, counted with them.
  const int32_t unitIndex = object_->FindGrid("HydrologicResponseUnits", true);
  // The last grid in use lies at the count plus 2, so the first new one gets the old count plus 3.
  // With a count of 10 the new grids take 13 and 14, and the count becomes 12.
  EXPECT_EQ(unitIndex, gridsBefore_ + 3);
  EXPECT_EQ(object_->FindGrid("MasterHydrologicResponseUnits", true), gridsBefore_ + 4);
  EXPECT_EQ(object_->standardGridCount, gridsBefore_ + 2);
  EXPECT_EQ(gridList_[unitIndex].fileName, "All_HydrologicResponseUnits");
  EXPECT_EQ(gridList_[unitIndex + 1].fileName, "Master_HydrologicResponseUnits");
  EXPECT_EQ(gridList_[unitIndex].writeMode, 0);

  // The files as written (text grids in this basin).
  EXPECT_EQ(hru_basin::ReadTextGrid("All_HydrologicResponseUnits"), hru_basin::ClassUnits());
  EXPECT_EQ(hru_basin::ReadTextGrid("Master_HydrologicResponseUnits"), hru_basin::ClassMasters());
  object_->DeleteModule();
  EXPECT_EQ(object_->FindGrid("HydrologicResponseUnits", true), 0);
}

// The unit numbers of a given grid are replaced by ids; its nodata cells and the cells outside the
// domain belong to no unit, and the input file stays as it is.
TEST_F(DefaultiniHrusTest, GivenUnitGridIsRenumberedAndItsFileKept) {
  // Read before Create, to be compared after the run: the renumbered units go to a file of their
  // own.
  const std::string input = ReadFile("units.asc");
  ASSERT_EQ(Create(hru_basin::ControlText(hru_basin::kGivenGrids, hru_basin::kGivenSpinUp)), 0) << Console();
  EXPECT_EQ(spinUp_, 1);
  EXPECT_EQ(pre_, 0);
  EXPECT_EQ(repeat_, 1);
  ExpectUnits(hru_basin::GivenEntries());
  EXPECT_EQ(GridOf("HydrologicResponseUnits"), hru_basin::GivenUnits());
  EXPECT_EQ(GridOf("MasterHydrologicResponseUnits"), hru_basin::GivenMasters());
  // The given grid stays the standard grid it was; only the master grid is new.
  const int32_t masterIndex = object_->FindGrid("MasterHydrologicResponseUnits", true);
  // The last index in use before CreateHRUs was gridsBefore_ + 2, so anything up to it was there
  // already.
  EXPECT_LE(object_->FindGrid("HydrologicResponseUnits", true), gridsBefore_ + 2);
  EXPECT_EQ(masterIndex, gridsBefore_ + 3);
  EXPECT_EQ(object_->standardGridCount, gridsBefore_ + 1);
  // No underscore behind "Master" here, unlike the file name when the units come from class grids.
  EXPECT_EQ(gridList_[masterIndex].fileName, "MasterHydrologicResponseUnits");

  EXPECT_EQ(ReadFile("units.asc"), input);
  EXPECT_EQ(hru_basin::ReadTextGrid("All_HydrologicResponseUnits"), hru_basin::GivenUnits());
  EXPECT_EQ(hru_basin::ReadTextGrid("MasterHydrologicResponseUnits"), hru_basin::GivenMasters());
}

TEST_F(DefaultiniHrusTest, FaultySpinUpSectionsGiveTheirEntryAndCode) {
  // Each class grid adds five characters to the key: 40 grids give 200, one more than allowed,
  // while 39 would give 195 and fit.
  std::string fortyGrids = "1\n0\n1\n40\n";
  for (int k = 0; k < 40; ++k) fortyGrids += "soil_types 1 none\n";
  const std::string longName(200, 'g');
  struct Case {
    const char* what;
    std::string grids;
    std::string spinUp;
    int code;
    std::string entry;  // console text of the last entry; empty: not checked
  };
  // The section is read in the order switch, pre-spin-up switch, repeat count, number of class
  // grids, then one line per class grid; the first cases break off one value later each time. Text
  // behind the pre-spin-up switch is taken for the repeat count, so a comment there ends with code
  // 17. With 0 class grids the unit grid must be among the standard grids, otherwise code 1030
  // follows.
  const std::vector<Case> cases = {
      {"empty section", "", "", 17, "error in control file, SpinUp-switch not found; not found!"},
      {"no pre-spin-up switch", "", "1\n", 17,
       "error in control file, doTemperaturePreSpinUp not found; not found!"},
      {"comment behind the pre-spin-up switch", "", "1\n1 pre-spin-up\n3\n1\nsoil_types 1 none\n", 17,
       "error in control file, repeatCnt not found; not found!"},
      {"no class-grid count", "", "1\n1\n3\n", 17, "error in control file, numGrids not found; not found!"},
      {"class-grid line without width", "", "1\n0\n1\n1\nsoil_types\n", 17,
       "error in control file,  error reading HRU defintions ; not found!"},
      {"unknown class grid", "", "1\n0\n1\n1\nno_such_grid 1 none\n", 33, ""},
      {"class beyond 9999", "", "1\n0\n1\n1\nelevation_model 0.001 none\n", 1031,
       "Creating HRUs resulted in a re-classify result of 830000 for grid elevation_model at row=1 and "
       "col=3. "
       "Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 spacing to "
       "reduce the amount of HRUs."},
      {"no given unit grid", "", "1\n0\n1\n0\n", 1030,
       "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond Units, HRU; used "
       "for SpinUp mode)"},
      {"class width 0", "", "1\n0\n1\n1\nsoil_types 0 none\n", 17,
       "error in control file, [SpinUp]: the class width of grid soil_types must be a finite number other "
       "than 0"},
      {"class-grid name too long", "", "1\n0\n1\n1\n" + longName + " 1 none\n", 17,
       "error in control file, [SpinUp]: the name of class grid 1 is longer than 199 characters"},
      {"class key too long", "", fortyGrids, 1031,
       "Creating HRUs resulted in a class key of 200 characters at row=1 and col=3. At most 199 characters "
       "are allowed. Use fewer class grids or larger class widths."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Create(hru_basin::ControlText(c.grids, c.spinUp.c_str())), c.code) << Console();
    EXPECT_EQ(LastLevel(), 0);
    if (!c.entry.empty()) {
      EXPECT_TRUE(HasEntry(c.entry)) << Console();
    }
    ASSERT_NE(units_, nullptr);
    // The control file pointer must be null again after a throw, just as after a run that
    // succeeds.
    EXPECT_EQ(object_->controlFile, nullptr);
  }
}

}  // namespace
