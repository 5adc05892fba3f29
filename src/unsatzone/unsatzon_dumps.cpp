// Unsaturated zone: the dumps of soil columns that leave their valid range. The soil pass gives each
// cell the thread's dump state; the failed tests of the pass wait with their row and are counted,
// written and reported here in row, column and internal-step order, so that the files and messages
// do not depend on the threads.
#include <cstdio>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::PrepareCellDump(soil_dump::CellDump& d, int32_t r, int32_t c,
                                           const SoilColumnDate& date, SoilColumnRowResult& out) {
  const auto value = [&](const double* const* grid) {
    return grid != nullptr && grid[r][c] != nodata ? grid[r][c] : 0.0;
  };
  soil_dump::DumpColumn& v = d.column;
  d.repair = repairAfterDump && !closeAfterDump;
  d.rank = rank;
  d.row = r;
  d.col = c;
  d.failures = &out.dumps;
  v.soilIndex = static_cast<int32_t>(soilTypes[r][c]);
  v.hour = static_cast<int32_t>(date.hour);
  v.day = static_cast<int32_t>(date.day);
  v.month = static_cast<int32_t>(date.month);
  v.year = static_cast<int32_t>(date.year);
  for (int32_t l = 0; l <= n_landuse_layers; ++l) {
    d.transpirationStart[static_cast<size_t>(l)] = value(realTranspiration[l]);
    if (l >= 1) d.landuse[static_cast<size_t>(l)] = landuseGrids[l][r][c];
  }
  const SoilColumnGrids& g = soilGrids_;
  v.snowValues = {value(g.snowUpper), value(snowStorageSolidLink), value(snowStorageLiquid),
                  value(snowStorageTotal)};
}

void unsatzonmodellklasse::WriteSoilDumps() {
  const int64_t limit = static_cast<int64_t>(max_dump_files);
  for (size_t i = 0; i < soilColumnRows_.size(); ++i) {
    std::vector<soil_dump::DumpFailure>& failures = soilColumnRows_[i].dumps;
    // A ghost row's cells belong to another process, which counts and writes their failures; the
    // cells of the link row were computed here and are written here.
    const int32_t row = soilColumnFirstRow_ + static_cast<int32_t>(i);
    if (row < firstRow && !(linkRowAttached && row == firstRow - 1)) failures.clear();
    for (const soil_dump::DumpFailure& f : failures) {
      if (limit == 0 || dumpCount < limit) {
        const auto write = [&](const std::string& name, const std::string& bytes) {
          FILE* file = std::fopen(name.c_str(), "wb");
          const bool written =
              file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
          if (file != nullptr) std::fclose(file);
          if (!written && !dumpFileWarned_) {
            dumpFileWarned_ = true;
            Report(diag, "WARNING: ", "(unsaturated zone) cannot write the dump file ", name,
                   ": the run goes on without it");
          }
        };
        write(f.name, f.bytes);
        if (!f.text.empty()) write(f.name + "_asc", f.text);
      }
      ++dumpCount;
      if (closeAfterDump) {
        throw Fatal(diag, error_code::kSoilDumpClose,
                    "\n\n -------- command line option -closeAfterDump active! "
                    "---------------------------------------------\n\n",
                    " a dumpfile has been written and Kalvo aborts now.\n",
                    "-------------------------------------------------------------\n\n");
      }
      if (!repairAfterDump) continue;
      if (const char* message = soil_dump::RepairMessage(dumpCount, limit)) Report(diag, "DEBUG: ", message);
    }
    failures.clear();
  }
}
