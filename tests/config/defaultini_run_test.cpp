// Run by the end-to-end tests in a directory they prepare (tests/e2e/test_defaultini_derived.py),
// serially and under an MPI launcher: the configuration object of the control file named by
// KALVO_DEFAULTINI_RUN goes through every initialisation step, creates the grid statistics and
// hands its settings over. Process 0 writes what it hands over to "handover.txt"; every other
// process must hand over the same apart from its band, its row extents and the cell counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "parallel/mpi_environment.h"
#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

namespace defaultini_run_test {

namespace {

// Process 0's text on every process.
std::string FromProcessZero(std::string text) {
  // A collective call: the argument is replaced on the other processes, so each one must get here.
  parallel::Communicator::World().Broadcast(text);
  return text;
}

// Everything handed over that does not depend on the division of the cells.
std::string Describe(const RunContext& c, const defaultini& d) {
  const model_wide_settings& w = c.settings;
  const RunDomain& h = c.domain;
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart, so comparing the texts is as
  // strict as comparing the values.
  out.precision(17);
  out << "copy " << c.preprocessedName << "\nsettings " << w.outputControl << ' ' << w.radiusWarning << ' '
      << w.dischargeUnit << ' ' << w.minToIntEnd << ' ' << c.timestep << ' ' << w.meteoCount << ' '
      << w.latitude << ' ' << w.longitude << ' ' << w.referenceMeridian << ' ' << w.timeShift << "\nmeteo";
  for (const std::string& name : w.meteoNames) out << ' ' << name;
  out << "\noutput list " << h.outputListCount;
  // The list has outputListCount + 1 elements with the count in element 0, hence the "<=". A null
  // list prints nothing.
  for (int32_t k = 0; h.outputList != nullptr && k <= h.outputListCount; ++k) out << ' ' << h.outputList[k];
  out << "\nstandard grids " << c.standardGridCount << "\nzones " << h.zones.zoneCount << ' '
      << h.zones.highestZoneCode;
  // Entry 0 is printed along with entries 1 to zoneCount, so the table needs zoneCount + 1
  // entries.
  for (int32_t k = 0; k <= h.zones.zoneCount; ++k) {
    const zone_table_entry& z = h.zones.zoneTable[k];
    out << " [" << z.zoneCode << ' ' << z.valueSum << ' ' << z.weightSum << ' ' << z.relativeArea << ' '
        << z.weightedCount << ']';
  }
  out << "\nzone lookup";
  // This table is indexed by zone code, not by position, and therefore runs up to the highest
  // code.
  for (int32_t code = 0; code <= h.zones.highestZoneCode; ++code) out << ' ' << h.zones.zoneLookup[code];
  out << "\nregions " << c.regionCount << ' ' << c.largestRegionCode;
  for (int32_t k = 0; k <= c.regionCount; ++k) {
    const region_centre_entry& centre = c.regionCentres[k];
    out << " [" << centre.centreRow << ' ' << centre.centreCol << ' ' << centre.meanRow << ' '
        << centre.meanCol << ' ' << centre.cellCount << ']';
  }
  // Like the zone lookup, indexed by code up to and including the largest one.
  for (int32_t code = 0; code <= c.largestRegionCode; ++code) out << ' ' << c.regionLookup[code];
  out << "\nheader " << h.ncols << ' ' << h.nrows << ' ' << h.xllcorner << ' ' << h.yllcorner << ' '
      << h.cellsize << ' ' << h.nodata << "\nmodel time";
  for (int64_t value : c.modelTime) out << ' ' << value;
  // A missing table prints -1 instead of the code of its entry 0; for the irrigation table only
  // its presence is printed, as 0 or 1.
  out << "\ntables " << (c.landuseTable != nullptr ? c.landuseTable[0].code() : -1) << ' '
      << (c.soilTable != nullptr ? c.soilTable[0].code : -1) << ' ' << (c.irrigationTable != nullptr) << ' '
      << (c.multilayerLanduseTable != nullptr ? c.multilayerLanduseTable[0].code : -1) << "\nswitches "
      << h.writeAsciiGrids << h.writeDoubleGrids << h.writeNetcdfGrids << " '" << h.initialStateDirectory
      << "' '" << h.defaultOutputDirectory << "'\nmaximum elevation " << d.maximumElevation
      << "\nland-use layers " << d.landuseLayerCount << "\nradiation correction "
      << d.radiationCorrectionSwitch << " irrigation " << d.irrigationSwitch << "\nlist";
  // Entry 0 is passed over. An entry without an identifier prints "-", so that the later ones keep
  // their place in the line.
  for (int32_t index = 1; index <= c.standardGridCount + 2; ++index) {
    const grid_list_entry& entry = d.gridList[index];
    out << ' ' << entry.identifier.value_or("-");
  }
  out << '\n';
  return out.str();
}

TEST(DefaultiniRun, InitialisesTheControlFileOfTheWorkingDirectory) {
  const char* controlFile = std::getenv("KALVO_DEFAULTINI_RUN");
  // Without the variable there is no prepared directory to work in, so an ordinary run of the test
  // program skips the test.
  if (controlFile == nullptr) GTEST_SKIP() << "run by the end-to-end tests";
  const int rank = mpi_environment::Rank();
  std::ostringstream console;
  DiagStream diag(console, "run.xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  // Starts at -1 so that the check below passes only if the constructor has set it to 0.
  int32_t result = -1;
  defaultini object(result, &diag, controlFile, nullptr, 200, 2, gridList.data());
  ASSERT_EQ(result, 0);
  int code = 0;
  try {
    bool done = false;
    while (!done) object.DoInitStep(done);
    // The statistics need the finished initialisation, and the context is built last, from the
    // results of both.
    object.CreateGridStatistics();
    object.BuildRunContext();
  } catch (int thrown) {
    code = thrown;
  }
  // Written before the assertion, so a run that ended with a code leaves its code and messages
  // behind as well. The code stands alone on the first line.
  if (rank == 0) WriteFile("code.txt", std::to_string(code) + "\n" + ConsoleText(console.str()));
  ASSERT_EQ(code, 0) << ConsoleText(console.str());

  // A reference into the object's own context, so it is read only before DeleteModule.
  const RunDomain& handed = object.Context().domain;
  const std::string description = Describe(object.Context(), object);
  // All processes take part in this broadcast; on process 0 the later comparison holds by itself.
  const std::string zero = FromProcessZero(description);
  if (rank == 0) {
    // Kept out of Describe because the extents differ between processes by band. Each row is
    // written as first:last column, from row 0 to nrows.
    std::string extents = "row extents";
    for (int32_t r = 0; r <= handed.nrows; ++r) {
      extents += " " + std::to_string(handed.rowExtents[r].firstCol) + ":" +
                 std::to_string(handed.rowExtents[r].lastCol);
    }
    WriteFile("handover.txt", description + extents + "\n");
  }
  EXPECT_EQ(description, zero) << "process " << rank;
  // Outside its band a process has no row extents; inside they are process 0's.
  for (int32_t r = 1; r <= handed.nrows; ++r) {
    if (r >= handed.firstRow && r <= handed.lastRow) continue;
    // Process 0 is not checked, as its extents go into the handover file for every row.
    if (rank == 0) continue;
    EXPECT_EQ(handed.rowExtents[r].firstCol, 0) << r;
  }
  // The context carries the name of the copy, printed under "copy" above; the object must hold
  // none after the handover.
  EXPECT_TRUE(object.preprocessedName.empty());
  // The tables and the grid of entry 1 must be null afterwards. The entry can still be read
  // because the list belongs to the test and outlives the object.
  object.DeleteModule();
  EXPECT_EQ(object.landuseTable, nullptr);
  EXPECT_EQ(object.soilTable, nullptr);
  EXPECT_EQ(gridList[1].grid, nullptr);
}

}  // namespace

}  // namespace defaultini_run_test
