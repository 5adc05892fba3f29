// Routing description: channel parameters, water-level-discharge tables and their files, and the
// split of the description's area over its channels.
#include "routing/routingclass.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "common/fatal.h"
#include "framework/diagstream.h"

namespace {

// Turns the ten control file values of a channel into its parameters and its water-level-discharge
// table, shares the description's area among the channels and writes the tables to files.
// SetChannelParams comes first: it stores the codes that DistributeChannelAreas adds up and the
// table range that GetWqRow needs. It also replaces the storage constants in kMain and kFlood by
// factors for the time step, which WriteWqTables has to convert back.
[[noreturn]] void ChannelMemoryError(DiagStream* diag, int32_t number) {
  throw Fatal(diag, error_code::kOutOfMemory, "memory allocation error ", number, " ");
}

// The ten channel values as the control file gives them, with their units.
struct ChannelValueName {
  // Both texts serve the warning about defaults only; the position in the array ties them to a
  // value.
  const char* name;
  const char* unit;
};
// The order must match that of the values passed in and of the array used in
// WarnAboutChannelDefaults; a swapped entry would put the wrong name and unit in the warning.
constexpr ChannelValueName kChannelValues[10] = {
    {"storage constant of the main channel", "h"},   {"storage constant of the flood plains", "h"},
    {"width of the main channel", "m"},              {"width of the flood plains", "m"},
    {"depth of the main channel", "m"},              {"Manning coefficient of the main channel", "m^(1/3)/s"},
    {"Manning coefficient of the flood plains", "m^(1/3)/s"}, {"slope", "m/m"},
    {"length", "m"},                                 {"catchment area", "km2"}};

// A channel divided into more sub-channels than this travels for weeks at the smallest discharge:
// the values of the channel are not those of a river (a catchment area or slope of 0, for example).
constexpr double kMaxSubchannels = 1000;

}  // namespace

// Runs the values through the same default rule as SetChannelParams and reports each one that is
// not above 0, together with the number that takes its place.
void routingclass::WarnAboutChannelDefaults(int32_t c, int32_t code, const double* values) const {
  const ChannelParameters p = ChannelParametersWithDefaults(values);
  // The parameters keep the root of the slope, so it is squared here to show the slope as the
  // control file gives it.
  const double used[10] = {p.kMain,       p.kFlood,       p.widthMain,           p.widthFlood, p.depthMain,
                           p.manningMain, p.manningFlood, p.sqrtSlope * p.sqrtSlope, p.length, p.catchmentArea};
  for (int32_t k = 0; k < 10; ++k) {
    // Written as a test for above 0, so that a value that is not a number is reported too.
    if (values[k] > 0) continue;
    Report(diag, "WARNING: ", "routing description ", descriptionNumber, " (subbasin ", subbasinCode, ") in ",
           controlFileName, ", channel ", c, " (code ", code, "): the ", kChannelValues[k].name, " ", values[k],
           " is not above 0; the default ", used[k], " ", kChannelValues[k].unit, " is used");
  }
}

namespace {
}  // namespace

// Fills the entries of channel c, builds its table and sizes its routing buffers. Values that give
// no finite travel time or too many sub-channels end the run before the buffers are sized.
void routingclass::SetChannelParams(int32_t c, int32_t code, const int32_t* joined, const double* values,
                                    int32_t tributary) {
  WarnAboutChannelDefaults(c, code, values);
  channelCode[c] = code;
  joinedCodes[c].clear();
  // Only summed tributaries keep a list of joined codes; for other channels it stays empty.
  // Element 0 is the count, so a list of 2, 5, 7 means two codes and three numbers are copied.
  if (c > numTributaries && c <= numTributaries + numSummedTributaries && joined != nullptr)
    joinedCodes[c].assign(joined, joined + joined[0] + 1);
  const ChannelParameters p = ChannelParametersWithDefaults(values);
  kMain[c] = p.kMain;
  kFlood[c] = p.kFlood;
  widthMain[c] = p.widthMain;
  widthFlood[c] = p.widthFlood;
  depthMain[c] = p.depthMain;
  manningMain[c] = p.manningMain;
  manningFlood[c] = p.manningFlood;
  sqrtSlope[c] = p.sqrtSlope;
  channelLength[c] = p.length;
  catchmentArea[c] = p.catchmentArea;
  // The range is kept per channel, because GetWqRow must look up a row with the same limits and
  // interval count that the table was built with.
  qMin[c] = tableQMin;
  qMax[c] = tableQMax;
  numIntervals[c] = tableIntervals;
  const size_t rows = static_cast<size_t>(tracers) + 1;
  const size_t subintervals = static_cast<size_t>(subint) + 1;
  try {
    // These two buffers are shared by the channels, so they are sized once, with channel 1. Row 0
    // is water and the rows after it are the tracers; sub-intervals count from 1, hence the extra
    // column.
    if (c == 1) {
      outletFlow.assign(rows, std::vector<double>(subintervals, 0.0));
      channelFlow.assign(rows, std::vector<double>(subintervals, 0.0));
    }
  } catch (const std::bad_alloc&) {
    ChannelMemoryError(diag, 1);
  }
  dLogQ[c] = LogStep(tableQMin, tableQMax, tableIntervals);
  WqTableInput input;
  input.qMin = tableQMin;
  input.qMax = tableQMax;
  input.numIntervals = tableIntervals;
  input.timeStep = timeStep;
  // Only a channel flagged as tributary has its area divided by areaFactor; for the others the
  // divisor is 1.
  input.areaDivisor = tributary == 1 ? areaFactor : 1;
  input.subint = subint;
  wq_table_entry& table = wqtab[c];
  int32_t badRow = 0;
  try {
    badRow = BuildWqRows(p, input, table);
  } catch (const std::bad_alloc&) {
    ChannelMemoryError(diag, 1017);
  }
  // A result of 0 means that no row was rejected; any other value is the row whose velocity the
  // message quotes.
  if (badRow != 0) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber, " (subbasin ",
                subbasinCode, "), channel ", c, " (code ", code, "): the travel time at row ", badRow,
                " of the water-level-discharge table is not finite (velocity ", table.v[badRow],
                " m/s); check the channel values in ", controlFileName);
  }
  // Checked before the buffers below, whose size grows with the number of sub-channels. Row 1 is
  // the smallest discharge and the last row the largest.
  if (table.numSubchannels > kMaxSubchannels) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber, " (subbasin ",
                subbasinCode, ") in ", controlFileName, ", channel ", c, " (code ", code, "): the travel time of ",
                table.t[1], " h at the smallest discharge (", table.t[WqRowCount(tableIntervals)],
                " h at the largest) divides the channel into ", table.numSubchannels,
                " sub-channels, more than ", kMaxSubchannels,
                "; check its catchment area, slope, widths, Manning coefficients and length");
  }
  // Compares the delays with that of row 1 and stops at the first larger one, so a channel gives
  // at most one warning. With delays 5, 4, 6, 7 only row 3 is reported.
  const int32_t last = WqRowCount(tableIntervals);
  for (int32_t i = 2; i <= last; ++i) {
    if (table.delta[i] > table.delta[1]) {
      Report(diag, "WARNING: ", "routing description ", descriptionNumber, " (subbasin ", subbasinCode,
             "), channel ", c, ": the delay of row ", i, " (", table.delta[i],
             " sub-intervals) exceeds that of row 1 (", table.delta[1], "); the routing limits it to the latter");
      break;
    }
  }
  // Two spare entries beyond the sub-channels and one beyond the sub-intervals: 3 sub-channels
  // with subint 4 give 5 rows of 6 values.
  const size_t subchannels = static_cast<size_t>(table.numSubchannels) + 2;
  try {
    table.Qaus.assign(subchannels, std::vector<double>(subintervals + 1, 0.0));
    table.qvzuq.assign(subchannels, 0.0);
    table.subchannelEnd.assign(subchannels, 0);
    table.SizeTracers(tracers);
  } catch (const std::bad_alloc&) {
    ChannelMemoryError(diag, 1030);
  }
  const double stepHours = timeStep / 60;
  // From here on kMain and kFlood no longer hold hours. The table was built from p, which still
  // has the constants in hours, so this conversion does not touch it.
  kMain[c] = StorageFactor(kMain[c], stepHours);
  kFlood[c] = StorageFactor(kFlood[c], stepHours);
}

// Finds the table row for x with the channel's own range and logarithmic step, which are valid
// once SetChannelParams has run for c.
int32_t routingclass::GetWqRow(int32_t c, double x) const {
  return WqRowOf(x, timeStep, qMin[c], dLogQ[c], numIntervals[c]);
}

// Gives channel 0 and the tributary channels their parts of the description's area, scaled so that
// they add up to areaFactor, and brings the subbasin area into line with the zone grid.
void routingclass::DistributeChannelAreas() {
  const int32_t own = PositionOf(subbasinCode);
  const int32_t summedEnd = numTributaries + numSummedTributaries;
  double sum = 0;
  for (int32_t c = 0; c <= summedEnd; ++c) {
    const int32_t position = PositionOf(channelCode[c]);
    // A channel above 0 that names the subbasin itself gets nothing, so that the subbasin's own
    // area is not counted twice.
    double share = (c > 0 && position == own) ? 0 : abfrel[0][position];
    if (c > numTributaries) {
      const std::vector<int32_t>& joined = joinedCodes[c];
      // Adds the joined subbasins, whose codes start at index 1 behind the count. An empty list
      // has no count to read, so it is tested first.
      for (size_t j = 1; !joined.empty() && j <= static_cast<size_t>(joined[0]); ++j)
        share += abfrel[0][PositionOf(joined[j])];
    }
    channelArea[c] = share;
    sum += share;
  }
  // With shares 0.1 and 0.4 and areaFactor 1, the sum 0.5 gives channel areas 0.2 and 0.8.
  for (int32_t c = 0; c <= summedEnd; ++c) channelArea[c] = channelArea[c] / sum * areaFactor;
  // The subbasin's entry now covers its tributaries as well. This must follow the loop that reads
  // the entry, and a second run would start from the enlarged value.
  abfrel[0][own] = sum;
  abfrel[1][own] = areaFactor;
  // Entry 0 holds the total area that the relative areas refer to. A sum of 0.25 with a total of
  // 200 gives 50; at 0 the area from the control file stays.
  const double total = abfrel[0][0];
  if (total > 0) {
    const double zoneArea = sum * total;
    if (std::fabs(subbasinArea - zoneArea) > 0.001) {
      Report(diag, "INFO: ", "Basin ", subbasinCode, ": area in contr.file: ", subbasinArea, " <-> zone-grid ",
             zoneArea, " (adjusted to the latter)");
      // The abstractions received the old subbasin area in their settings, so they have to be told
      // of the new one.
      for (int32_t i = 1; i <= numAbstractions; ++i) abstractions[i]->RescaleArea(zoneArea);
      subbasinArea = zoneArea;
    }
  }
}

// Writes one text file per channel to the working directory, with the parameters first and the
// table rows after them.
void routingclass::WriteWqTables() {
  const int32_t firstInflow = numTributaries + numSummedTributaries + 1;
  const double stepHours = timeStep / 60;
  char name[64];
  for (int32_t c = 1; c <= NumChannels(); ++c) {
    const bool inflow = c >= firstInflow;
    const int32_t number = inflow ? channelCode[c] : PositionOf(channelCode[c]);
    // Inflows are numbered by code and other channels by position, so the two prefixes keep equal
    // numbers apart: wq_tabZL.003 and wq_table.003.
    std::snprintf(name, sizeof name, inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d", number);
    FILE* file = std::fopen(name, "w");
    // A table that cannot be written ends the run, as every output file does.
    if (file == nullptr) {
      throw Fatal(diag, error_code::kOutputFileOpen, "error opening file ", name,
                  " (check user rights or disk space)");
    }
    if (inflow) {
      std::fprintf(file, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                   channelCode[c], subbasinCode);
    } else if (c > numTributaries) {
      const std::vector<int32_t>& joined = joinedCodes[c];
      const int32_t count = joined.empty() ? 0 : joined[0];
      std::fprintf(file, "waterlevel-discharge-table for the channel of subbasins %d", channelCode[c]);
      // The last joined code is left for the closing words: code 3 joined with 5 and 8 reads "3, 5
      // and 8".
      for (int32_t j = 1; j <= count - 1; ++j) std::fprintf(file, ", %d", joined[j]);
      std::fprintf(file, " and %d to the outlet of subbasin %d\n", count > 0 ? joined[count] : 0, subbasinCode);
    } else {
      std::fprintf(file,
                   "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                   channelCode[c], subbasinCode);
    }
    const wq_table_entry& t = wqtab[c];
    std::fprintf(file, "input parameters from the control file:\n");
    std::fprintf(file, "------------------------------------------\n");
    // kMain and kFlood hold factors by now, so they are turned back into hours with the same step
    // length that made them.
    std::fprintf(file, "storage constant mean channel [h] : %7.2f\n", StorageConstantOfFactor(kMain[c], stepHours));
    std::fprintf(file, "storage constant flood plain [h]  : %7.2f\n", StorageConstantOfFactor(kFlood[c], stepHours));
    std::fprintf(file, "width of the mean channel [m]     : %7.2f\n", widthMain[c]);
    std::fprintf(file, "width of flood plains  [m]        : %7.2f\n", widthFlood[c]);
    std::fprintf(file, "depth of mean channel  [m]        : %7.2f\n", depthMain[c]);
    std::fprintf(file, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", manningMain[c]);
    std::fprintf(file, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", manningFlood[c]);
    std::fprintf(file, "slope angle            [1/1]      : %7.4f\n", sqrtSlope[c] * sqrtSlope[c]);
    std::fprintf(file, "channel length         [m]        : %7.1f\n", channelLength[c]);
    std::fprintf(file, "catchment area         [km^2]     : %7.2f\n", catchmentArea[c]);
    std::fprintf(file, "min. spec. discharge   [l/s/km^2] : %7.1f\n", qMin[c]);
    std::fprintf(file, "max. spec. discharge   [l/s/km^2] : %7.1f\n", qMax[c]);
    const int32_t rows = WqRowCount(numIntervals[c]);
    std::fprintf(file, "intervals for w-q-table[-]        : %7.0f\n", static_cast<double>(rows));
    std::fprintf(file, "sub-intervals (time)   [-]        : %7d  \n", subint);
    std::fprintf(file, "number of sub-channels            : %7.0f\n", t.numSubchannels);
    std::fprintf(file, "total number of storage elements  : %7d  \n", subint + t.numStorageElements);
    std::fprintf(file,
                 "-------------------------------------------------------------------------------\n"
                 "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
                 "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
                 "-------------------------------------------------------------------------------\n");
    // The last column is the share of the main channel, as its head says.
    for (int32_t i = 1; i <= rows; ++i) {
      std::fprintf(file, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", i,
                   t.qmm[i], t.qspec[i], t.Q[i], t.dm[i], t.df[i], t.v[i], t.vm[i], t.vf[i], t.t[i], t.delta[i],
                   1 - t.floodShare[i]);
    }
    // The error flag has to be read while the file is open. Closing writes out what is still
    // buffered and can fail by itself, for instance on a full disk, so both results count.
    const bool written = !std::ferror(file);
    if (std::fclose(file) != 0 || !written) {
      throw Fatal(diag, error_code::kFileWrite, "error writing file ", name, " (check disk space)");
    }
  }
}
