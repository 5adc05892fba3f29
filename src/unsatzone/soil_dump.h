// Dumps of soil columns that leave their valid range: the snapshot of a column at the start of an
// internal step, the four tests after the step's water movement and snow update (the cell's
// baseflow, the water contents, the order of the snow layers, the temperatures), the name and the
// bytes of the binary dump file with its readable companion, and the repair that forces the soil
// layers back into their range. Plain functions over one column; the caller decides which files
// are written and writes them.
//
// Profile arrays are indexed -N..n (N snow layers above soil layers 1..n; index -N the slot above
// the highest possible snow layer); every pointer of a DumpColumn points at index 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soil_dump {

inline constexpr int32_t kWaterArrays = 14;
inline constexpr int32_t kHeatArrays = 7;
// A water content or temperature at or below it marks an absent snow layer.
inline constexpr double kAbsentLimit = -9998.9;
// The cell's baseflow rate outside -kBaseflowLimit..kBaseflowLimit fails.
inline constexpr double kBaseflowLimit = 10;
inline constexpr double kThetaTolerance = 0.001;
inline constexpr double kTemperatureTolerance = 0.001;
inline constexpr double kLowestTemperature = -70;
inline constexpr double kHighestTemperature = 70;

// The water arrays in the order of the file.
enum WaterArray : int32_t {
  kRiverInfiltration,
  kRiverExfiltration,
  kSuctionOld,
  kThetaOld,
  kThetaNew,
  kHead,
  kHeight,
  kFlux,
  kLateral,
  kThetaSat,
  kThickness,
  kThetaIt,
  kThetaRes,
  kTheta
};
// The heat arrays in the order of the file.
enum HeatArray : int32_t {
  kUnfrozen,
  kTemperature,
  kConductivity,
  kLatent,
  kCapacity,
  kHeatFlux,
  kTemperatureNew
};

// The values of a column as the test and the files see them. The pointers belong to the caller;
// theta, the temperatures and the baseflow rate are changed by the repair.
struct DumpColumn {
  int32_t n = 0;                          // soil layers
  int32_t N = 0;                          // snow layers of the model (0 without layered snow)
  int32_t L = 0;                          // land-use layers
  bool heat = false;                      // heat transfer on
  bool snow = false;                      // layered snow on
  int32_t top = 1;                        // topmost present layer
  int32_t rootedLayers = 0;               // layers with roots
  double meanSuction = 0;                 // m, the last one the heads formed
  double topFlux = 0;                     // m/s, offered to the profile
  double* baseflow = nullptr;             // the cell's baseflow rate, m/s
  const double* transpiration = nullptr;  // the cell's real transpiration grids 0..L
  std::array<double*, kWaterArrays> water{};
  std::array<double*, kHeatArrays> heatArrays{};
  double heatStepSeconds = 0;  // s
  double heatSteps = 0;        // heat steps of the sub-step
  int32_t heatStepsPerInternal = 0;
  double Ta = 0;  // air temperature
  double Tu = 0;  // upper boundary temperature
  double nFactor = 1;
  // Layered snow: levels 0..N of the solid and liquid water, density and thickness, and the cell's
  // "upperIndexSnow", "snowstorage_solid", "snowstorage_liquid", "snow_storage_total".
  std::array<const double*, 4> snowLevels{};
  std::array<double, 4> snowValues{};
  int32_t soilIndex = 0;
  const double* landuse = nullptr;  // the cell's land uses 1..L
  int32_t hour = 0, day = 0, month = 0, year = 0;
  double internalSteps = 1;
  double dt = 0;           // s, the internal step
  int32_t upperIndex = 0;  // top - 1
};

// A copy of the column's values at the start of an internal step. Size once, reuse per step.
struct ColumnSnapshot {
  void Size(int32_t n, int32_t N, int32_t L);
  int32_t N = 0;      // snow layers
  int32_t width = 0;  // n + N + 1
  int32_t rootedLayers = 0;
  double meanSuction = 0, topFlux = 0, baseflow = 0;
  std::vector<double> transpiration;  // 0..L
  std::vector<double> water;          // kWaterArrays x width, each from -N
  std::vector<double> heat;           // kHeatArrays x width
  double heatStepSeconds = 0, heatSteps = 0;
  int32_t heatStepsPerInternal = 0;
  double Ta = 0, Tu = 0;
  std::vector<double> snowLevels;  // 4 x (N + 1)
  std::array<double, 4> snowValues{};
  int32_t soilIndex = 0;
  int32_t hour = 0, day = 0, month = 0, year = 0;
  double internalSteps = 0, dt = 0;
  int32_t upperIndex = 0;
  // The snapshot's value of a profile array at index j.
  double Water(int32_t array, int32_t j) const { return water[Slot(array, j)]; }
  double Heat(int32_t array, int32_t j) const { return heat[Slot(array, j)]; }
  size_t Slot(int32_t array, int32_t j) const {
    return static_cast<size_t>(array) * static_cast<size_t>(width) + static_cast<size_t>(j + N);
  }
};

void TakeSnapshot(const DumpColumn& c, ColumnSnapshot& s);

// The failed tests of a column and the profile index each recorded.
struct DumpTests {
  bool heat = false, theta = false, dgw = false, thetasnow = false;
  int32_t heatIndex = 0, thetaIndex = 0, snowIndex = 0;
  bool Any() const { return heat || theta || dgw || thetasnow; }
};

DumpTests TestColumn(const DumpColumn& c, const ColumnSnapshot& s);

// "MPI_<rank>_" with the failed tests, "dump_row_..._col_..._substep_..._YYYYMMDDHH.dmp".
std::string DumpFileName(int32_t rank, const DumpTests& t, int32_t row, int32_t column, int32_t substep,
                         int32_t year, int32_t month, int32_t day, int32_t hour);

// The bytes of the ".dmp" file: the snapshot's values, the current land uses and Tu.
void DumpBytes(const DumpColumn& c, const ColumnSnapshot& s, std::string& out);
// The text of the ".dmp_asc" companion (empty without heat transfer and layered snow).
void DumpText(const DumpColumn& c, const ColumnSnapshot& s, std::string& out);

// Forces the failed values of the soil layers back into their range (the snow layers stay).
void RepairColumn(DumpColumn& c, const ColumnSnapshot& s, const DumpTests& t);

// The message of a repair after dumpCount reached count, or null for none.
const char* RepairMessage(int64_t count, int64_t maxDumpFiles);

// One failure of a column: the files as they stood at the moment of failure.
struct DumpFailure {
  int32_t column = 0;
  int32_t step = 0;
  std::string name;  // of the ".dmp" file
  std::string bytes;
  std::string text;  // empty: no companion
};

}  // namespace soil_dump

namespace soil_dump {

// The dump state of one thread for the cell it computes: the column's view (the caller sets the
// layout, the soil index, the land uses, the date, the snow values and the grids' transpiration;
// the column's kernel the rest), the snapshot, and where failures go.
struct CellDump {
  // Sizes the arrays for n soil, N snow and L land-use layers. Not for hot loops.
  void Size(int32_t n, int32_t N, int32_t L);
  DumpColumn column;
  ColumnSnapshot snapshot;
  std::vector<double> transpirationStart;  // the cell's real transpiration grids 0..L before the sub-step
  std::vector<double> transpiration;       // as they stand in an internal step
  std::vector<double> landuse;             // the cell's land uses 1..L
  double baseflow = 0;                     // the cell's baseflow rate, m/s
  bool repair = false;                     // repair a failed column
  int32_t rank = 0, row = 0, col = 0;
  std::vector<DumpFailure>* failures = nullptr;
};

// The test after internal step `step` (from 1): a failed column goes to the failures with its
// files, and with repair set its values are forced back. Returns the tests.
DumpTests TestAndRecord(CellDump& d, int32_t step);

}  // namespace soil_dump
