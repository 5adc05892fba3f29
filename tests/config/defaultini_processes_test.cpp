// Run under an MPI launcher by tests/e2e/test_defaultini_processes.py: process 0 writes the
// preprocessed copy, every process reads the same model-wide settings from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "parallel/mpi_environment.h"
#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"
#include "support/scratch_dir.h"

namespace {

// Process 0's text on every process.
std::string FromProcessZero(std::string text) {
  // Every process has to call this; on process 0 the text comes back unchanged.
  parallel::Communicator::World().Broadcast(text);
  return text;
}

void Barrier() {
  parallel::Communicator::World().Barrier();
}

// True on every process when it holds on every process.
bool OnEveryProcess(bool holds) {
  // The minimum of the ones and zeros is 1 only if no process passed 0. Like the two helpers above
  // it is collective, so a process that leaves it out keeps the others waiting.
  return parallel::Communicator::World().MinimumOverAll(holds ? 1 : 0) == 1;
}

// Puts the settings into one string, so that a single broadcast and comparison covers them.
// Element 0 of both lists is printed too: the count in outputList and an empty name in meteoNames,
// which is why the expected text has "| 2 11 12 |" and two blanks before "temperature".
std::string Describe(const defaultini& d) {
  std::ostringstream out;
  const model_wide_settings& s = d.settings;
  out << s.outputControl << ' ' << s.radiusWarning << ' ' << s.dischargeUnit << ' ' << s.minToIntEnd << ' '
      << d.timestep << ' ' << d.writeAsciiGrids << d.writeDoubleGrids << d.writeNetcdfGrids << ' '
      << d.initialStateDirectory << ' ' << d.defaultOutputDirectory << ' ' << s.latitude << ' ' << s.longitude
      << ' ' << s.referenceMeridian << ' ' << s.timeShift << " |";
  for (int32_t code : s.outputList) out << ' ' << code;
  out << " |";
  for (const std::string& name : s.meteoNames) out << ' ' << name;
  out << " |";
  for (int64_t value : d.modelTime) out << ' ' << value;
  out << ' ' << d.endKey << ' ' << d.controlFileName;
  return out.str();
}

TEST(DefaultiniProcesses, EveryProcessReadsTheSettingsThatProcessZeroPreprocessed) {
  const int rank = mpi_environment::Rank();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string directory;
  if (rank == 0) {
    directory =
        (std::filesystem::temp_directory_path() / ("kalvo_processes_" + std::to_string(::getpid()))).string();
    // The name ends in a process number, which an earlier run may have used as well.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    WriteFile(
        std::filesystem::path(directory) / "run.ctl",
        "$set $out = /results/\n$set $year = 2024\n"
        "[output_interval]\n3\n1\n1\n60\nWriteNetcdfGrids = 1\nDefaultOutputDirectory = $out//grids/\n"
        "timestep = 60 # minutes\n\n"
        "[output_list]\n2\n11\n12\n\n"
        "[coordinates]\n47.5\n8.25\n15\n-1\n\n"
        "[meteo_data_count]\n2\n\n"
        "[meteo_names]\ntemperature\nprecipitation\n\n"
        "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 29\nstartmonth = 2\nstartyear = $year\n"
        "endminute = 30\nendhour = 12\nendday = 31\nendmonth = 12\nendyear = $year\n\n"
        "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n\n"
        "[landuse_table]\n1 land use\n20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 280 0 2 4 0 "
      "0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5\n\n"
      "[soil_table]\n1 soil type\n23 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01\n\n"
      "[irrigation]\n0\n\n[radiation_correction]\n0\n\n");
  }
  // Only process 0 can form this name, as it holds that process's own number. Sending it after the
  // files are written also keeps the others from entering the directory too early.
  directory = FromProcessZero(directory);
  std::filesystem::current_path(directory);

  std::ostringstream console;
  DiagStream diag(console, "d.xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  int32_t result = -1;
  std::string description;
  {
    // The inner block ends the object's life before the directory is left and removed.
    defaultini settings(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
    EXPECT_EQ(result, 0);
    // A thrown code is recorded without leaving the test, because this process must still join the
    // collective calls below.
    try {
      bool done = false;
      // The model-wide sections, up to the close of the control file.
      while (!done && settings.initStep <= 5) settings.DoInitStep(done);
    } catch (int code) {
      ADD_FAILURE() << "code " << code << " on process " << rank << ": " << console.str();
    }
    description = Describe(settings);
  }
  // The digits 001 are the ASCII, double and NetCDF switches. The last number is the end key: a
  // month counts 44640 = 31 * 1440 and a year 535680 = 12 * 44640, so it orders times but is no
  // count of elapsed minutes.
  const std::string expected =
      "3 1 1 60 60 001  /results/grids/ 47.5 8.25 15 -1 | 2 11 12 |  temperature precipitation |"
      " 0 0 29 2 2024 30 12 31 12 2024 " +
      std::to_string(2024 * 535680LL + 12 * 44640 + 31 * 1440 + 12 * 60 + 30) + " run.ctl.intern";
  EXPECT_EQ(description, expected) << "process " << rank;
  EXPECT_TRUE(OnEveryProcess(description == FromProcessZero(description)));

  // Process 0 may delete the directory only when no other process still needs its files.
  Barrier();
  std::filesystem::current_path(previous);
  if (rank == 0) std::filesystem::remove_all(directory);
}

}  // namespace
