// Plain helpers of the snow model's set-up and state: the monthly parameter lines, the elevation
// order and deposition capacity of the redistribution, and the snow section of the storage content
// file. They know nothing of grids lists, sections or processes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace snow_setup {

// Method groups of the snow model.
bool ReadsExtendedSection(int32_t method);  // above 4
bool UsesEnergyBalance(int32_t method);     // 5, 6, 7, 11
bool Redistributes(int32_t method);         // 6 to 9, 12, 14
bool UsesDepositionIndex(int32_t method);   // 7, 9, 10, 11, 13, 14
bool NeedsWind(int32_t method);             // all but 1, 8, 9, 10

// Scans a line for up to twelve numbers (January..December). Twelve numbers fill entries 1..12,
// entry 0 repeats December and entry 13 January; one to eleven numbers give every one of the
// fourteen entries the first number. Returns how many numbers were read; 0 leaves values alone.
int32_t ScanMonthlyLine(const char* line, double (&values)[14]);

// The capacity of a cell to take up sliding snow within one step (mm).
double DepositionCapacity(double slope, double maxDepositionSlope, double maxDepositionFactor);

// Elevation order of the valid cells (zone value not nodata) of rows 1..nrows, columns 1..ncols:
// the k-th valid cell in row-major order gets in orderRow and orderCol the row and column of the
// k-th lowest valid cell (equal elevations keep their row-major order); invalid cells get nodata.
void ElevationOrder(const double* const* zone, const double* const* elevation, int32_t nrows, int32_t ncols,
                    double nodata, double** orderRow, double** orderCol);

// The snow section of the storage content file: outflows of the linear storages of ice, firn and
// snow on glaciers per subbasin 1..subbasins (index 0 unused; a null array is written as zeros).
void WriteStateSection(FILE* file, int32_t subbasins, double interval, const double* ice, const double* firn,
                       const double* snow);

}  // namespace snow_setup
