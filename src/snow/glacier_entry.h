// One glacier of the dynamic glacier model and the elevation bands over which its area changes.
// Plain records: the bands refer to the cells' values in the whole glacier grids that process 0
// holds, and change them through those references; nothing here knows grids, sections or processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// A band of a glacier's elevation range with the cells whose fraction may change in it. The three
// lists are parallel: entry j of each belongs to the same cell.
struct elevation_band_entry {
  double lowerElevation = 0;
  double upperElevation = 0;
  double width = 0;
  int64_t cellCount = 0;
  std::vector<double*> fractionCells;  // the cell's value in "GlacierizedCells"
  std::vector<double*> codeCells;      // the cell's value in "GlacierCodes"
  std::vector<int32_t> changeable;     // 0: changeable, 1: not in the current change

  void Clear();
  void Add(double* fraction, double* code);

  // Changes the fraction of every changeable cell by x, capping at 0 (the cell leaves its glacier
  // and takes the code -9999) and at 1, and spreads what capped cells could not take over the others
  // in up to five iterations (the fifth writes a line to the standard error stream). Returns the part
  // that could not be placed.
  double ChangeCells(double x);
};

// The cell code of a cell that left its glacier in an area change.
inline constexpr double kLeftGlacierCode = -9999;

struct glacier_entry {
  int32_t code = 0;
  double cellSize = 100;
  int64_t cellCount = 0;
  double area = 0;       // km²
  double volume = 0;     // km² m
  double oldArea = 0;
  double oldVolume = 0;
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  double lowestElevation = 10000;
  double highestElevation = -10000;
  int32_t bandCount = 1;
  double cellsToChange = 0;
  double passRemainder = 0;
  int64_t bandCellCount = 0;
  int32_t extraWeightBand0 = 0;
  int32_t subbasinCode = 0;
  double lostMassBalance = 0;
  double oldFractionSum = 0;
  double newFractionSum = 0;
  double addedMassBalance = 0;
  std::vector<elevation_band_entry> bands;

  // The smallest area of the volume-area relation and the ratio of ice to water density.
  static constexpr double kSmallestArea = 0.0543;
  static constexpr double kIceDensityRatio = 0.85;

  // The area of the volume by V = c A^gamma, at least kSmallestArea (the volume then raised to
  // c kSmallestArea^gamma); a volume of 0 is first taken from the current area. Returns the area.
  double AreaFromVolume();

  // nb empty bands of equal width over the elevation range, lowest first (none for nb <= 0).
  void BuildBands();

  // Enters the cell into the band of its elevation: the first band holding it, the lowest for
  // elevations at or below the glacier's lowest, the highest for those at or above its highest.
  void AddCellToBand(double* fraction, double* code, double elevation);

  // Empties every band.
  void ClearBands();

  // Counts a cell of fraction g (nodata: counted without area) at elevation into the glacier: the
  // first cell sets the elevation range, later ones widen it when they are free of firn.
  void CountCell(double g, double elevation, bool firnFree, double cellArea, double nodata);

  // The set-up of a glacier whose cells were counted: an area of at least smallestArea, the volume of
  // the volume-area relation and the old area and volume the next update starts from, and its bands.
  void SetUpVolume(double smallestArea);

  // One sequence of passes over the bands with the fraction change F per cell and application
  // (band k changed in passes k..nb, band 0 extraWeightBand0 times more in each); returns the part
  // that could not be placed.
  double ChangeBandsOnce(double F);

  // Marks the cells that cannot change by cellsToChange (growing: g of 1; shrinking: g of 0) and
  // returns the fraction change per cell and application, cellsToChange over the number of changes
  // one pass sequence makes (band k nb - k times, band 0 extraWeightBand0 * nb times more); 0
  // without any changeable cell. changeableCells receives their number.
  double FractionPerIteration(int64_t* changeableCells = nullptr);
};

// The glacier list: the glaciers in the order their codes were first met, and each code's position.
struct glacier_list {
  std::vector<glacier_entry> glaciers;
  std::map<int32_t, size_t> positions;

  // The position of the glacier of code, -1 when the list has none (or code is no 32-bit whole number).
  int64_t Position(double code) const;

  // The glacier of code, appended as a copy of prototype with that code and subbasin when the list
  // has none yet. code must be a whole number of at most kLargestGlacierCode (GlacierCodeProblem).
  glacier_entry& Enter(double code, double subbasin, const glacier_entry& prototype);
};

// Why a value of "GlacierCodes" on a cell of the catchment cannot be used (null when it can): a
// glacier code above 0 must be a whole number of at most kLargestGlacierCode (the annual update
// numbers a new glacier with the largest code plus 1).
inline constexpr double kLargestGlacierCode = 1e9;
const char* GlacierCodeProblem(double code);

// Why the parameters of the volume-area relation and the elevation bands cannot be used (null when
// they can): VAscaling and VAexponent above 0, 1 to kMostElevationBands bands (without a band no
// glacier changes its area), extraWeightFactorBand0 of 0 or more.
inline constexpr int32_t kMostElevationBands = 1000;
const char* GlacierParameterProblem(double scaling, double exponent, int32_t bands, int32_t extraWeightBand0);

// Volume change (km² m) of a glacier cell of fraction g whose mass balance rose from oldBalance to
// balance (mm) over the year: water equivalent turned into ice thickness over the cell's glacier area.
double GlacierVolumeChange(double balance, double oldBalance, double g, double cellSize);
