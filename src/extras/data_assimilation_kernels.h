// The arithmetic of the data assimilation: dates of list-file rows as hour counts, the rows of the
// fixed-column ("bafu") and own list formats, and the split of an observed total snow storage into
// the liquid and solid storages of one cell, on and off its glacier.
#pragma once

#include <cstdint>
#include <string>

namespace data_assimilation_kernels {

// Date of a list-file row or of a step (minutes play no part).
struct RowDate {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
};

// A date that names a real hour: year 1..9999, month 1..12, day within its month, hour 0..24.
bool ValidDate(const RowDate& date);
// Hours since 1970-01-01 00:00 (Gregorian, no time zone); hour 24 is hour 0 of the next day.
int64_t HourCount(const RowDate& date);

// A row of the own formats: year, month, day and hour, then one word (grid rules: the grid file)
// or one number (reservoir rules: the level), separated by white space. False when a field is
// missing or not a number.
bool ReadGridRow(const std::string& line, RowDate& date, std::string& fileName);
bool ReadLevelRow(const std::string& line, RowDate& date, double& level);

// Fixed columns of a "bafu" line, counted from 1: year 23-26, month 28-29, day 31-32, hour 34-35
// (decimal integers, blanks before the digits allowed); the level is the number that begins in
// column 40, read from at most columns 40 to 49. False when the line is too short or a field holds
// no such number.
bool ReadBafuDate(const std::string& line, RowDate& date);
bool ReadBafuLevel(const std::string& line, double& level);

// The snow storages of one cell; the glacier part only where the glacier storages are weighed.
struct SnowCell {
  double liquid = 0;  // off the glacier
  double solid = 0;
  double totalOnGlacier = 0;
  double liquidOnGlacier = 0;
  double solidOnGlacier = 0;
  double glacierFraction = 0;
};

// Shares the observed total T between liquid L and solid S: with S > 0 the old liquid share
// L / (S + L) remains, otherwise liquidPercentage of T is liquid.
void SplitTotal(double total, double liquidPercentage, double& liquid, double& solid);

// The split of T over the storages off the glacier and, with weighGlacier, the same split of the
// glacier storages (each with its own old share), the glacier's total set to T; then a cell wholly
// glacier (fraction >= 1) loses its storages off the glacier and a cell without glacier (<= 0) its
// glacier storages, while a partly glaciated cell keeps both.
void AssimilateSnowTotal(double total, double liquidPercentage, bool weighGlacier, SnowCell& cell);

}  // namespace data_assimilation_kernels
