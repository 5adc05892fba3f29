// defaultini: the checks of the code grids "landuse", "soil_types" and "irrigation_codes" against
// their tables, the replacement of codes by table positions, and their distribution.
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr const char* kRule = "-----------------------------------------------------------------------\n";

// What one member of the check family says and tests.
struct CheckKind {
  const char* checking;    // first log line
  const char* replacing;   // second log line, followed by the grid's file name
  const char* what;        // "land use", "soil type", "irrigation type"
  const char* notPresent;  // text after the grid's names in the failure entry
  const char* tableName;   // the table, for a code that appears twice
  int code;
  bool onlyPositive;  // only cells above 0 are tested
};

const CheckKind kLanduse{"1.: checking codes in land use grid",
                         "2.:replacing codes in land use grid ",
                         "land use",
                         ")\nis not present in the land use table in the control file \n",
                         "land use table",
                         error_code::kTableCodeMissing,
                         false};
const CheckKind kMultilayer{"1.: checking codes in land use grid",
                            "2.:replacing codes in land use grid ",
                            "land use",
                            ")\nis not present in the multilayer-landuse-table in the control file \n",
                            "multilayer-landuse-table",
                            error_code::kMultilayerCodeMissing,
                            false};
// The land-use table as the multilayer land-use table's layer codes use it.
const CheckKind kLayerCodes{"", "", "land use", "", "land use table", error_code::kLayerCodeMissing, false};
const CheckKind kSoil{"1.: checking soil type codes",
                      "2.:replacing soil type codes ",
                      "soil type",
                      ")\nis not present in the control file \n",
                      "soil table",
                      error_code::kSoilCodeMissing,
                      false};
const CheckKind kIrrigation{"1.: checking codes in irrigation grid",
                            "2.:replacing codes in irrigation grid ",
                            "irrigation type",
                            ")\nis not present in the irrigation table in the control file \n",
                            "irrigation table",
                            error_code::kTableCodeMissing,
                            true};

// Table position of every code (codes[1..n]); a code that appears twice ends the run.
std::unordered_map<int64_t, int32_t> Positions(DiagStream* diag, const std::vector<int32_t>& codes,
                                               const CheckKind& kind) {
  std::unordered_map<int64_t, int32_t> positions;
  for (size_t i = 1; i < codes.size(); ++i) {
    const auto [at, added] = positions.emplace(codes[i], static_cast<int32_t>(i));
    if (!added) {
      throw Fatal(diag, kind.code, "\n", kRule, kind.what, " code ", codes[i], " appears twice in the ",
                  kind.tableName, " in the control file (entries ", at->second, " and ", i,
                  "); a code must name one entry\n", kRule, "\n");
    }
  }
  return positions;
}

// The code that a cell value stands for: its integer part; none for values beyond the codes.
bool CellCode(double value, int64_t& code) {
  const double truncated = std::trunc(value);
  if (!(std::fabs(truncated) <= 2147483647.0)) return false;
  code = static_cast<int64_t>(truncated);
  return true;
}

// Process 0: checks every tested cell of grid g against codes[1..n] and replaces each code that
// differs from its position by the position.
void CheckAndReplace(defaultini& object, int32_t g, const std::vector<int32_t>& codes,
                     const CheckKind& kind) {
  DiagStream* diag = object.diag;
  const grid_list_entry& entry = object.gridList[g];
  const std::string fileName = entry.fileName.value_or("");
  const std::string identifier = entry.identifier.value_or("");
  double** grid = entry.grid;
  double** zones = object.gridList[1].grid;
  if (zones == nullptr)
    throw Fatal(diag, error_code::kGridMissing, "checking ", kind.what,
                " codes: the zone grid is not in memory");

  *diag << kind.checking << "[end-entry]";
  const std::unordered_map<int64_t, int32_t> positions = Positions(diag, codes, kind);
  for (int32_t r = 1; r <= object.nrows; ++r) {
    for (int32_t c = 1; c <= object.ncols; ++c) {
      if (!(zones[r][c] > object.nodata)) continue;
      const double value = grid[r][c];
      if (kind.onlyPositive && !(value > 0)) continue;
      int64_t code = 0;
      if (CellCode(value, code) && positions.count(code) != 0) {
        if (value == static_cast<double>(code)) continue;
        // A code with decimals: a grid resampled by interpolation, or a grid of another quantity.
        throw Fatal(diag, kind.code, "\n", kRule, kind.what, " ", value, " in grid ", fileName, " (", identifier,
                    ") in row ", r, ", column ", c, " is no whole code; a code grid holds the whole codes of the ",
                    kind.tableName, "\n", kRule, "\n");
      }
      throw Fatal(diag, kind.code, "\n", kRule, kind.what, " ", value, " in grid ", fileName, " (", identifier,
                  ") in row ", r, ", column ", c, kind.notPresent + 1, kRule, "\n");
    }
  }

  *diag << kind.replacing << fileName << "[end-entry]";
  bool anyReplaced = false;
  for (size_t i = 1; i < codes.size(); ++i) {
    if (codes[i] == static_cast<int32_t>(i)) continue;
    *diag << codes[i] << " replaced by " << static_cast<int32_t>(i) << " ..."
          << "[end-entry]";
    anyReplaced = true;
  }
  if (!anyReplaced) return;
  // One pass over the cells: a replaced cell is never looked up again, so codes never chain.
  for (int32_t r = 1; r <= object.nrows; ++r) {
    for (int32_t c = 1; c <= object.ncols; ++c) {
      int64_t code = 0;
      if (!CellCode(grid[r][c], code)) continue;
      const auto found = positions.find(code);
      if (found != positions.end() && found->first != found->second) grid[r][c] = found->second;
    }
  }
}

// Process 0: the layer codes of every multilayer entry against the land-use table, then their
// replacement by land-use positions.
void CheckLayerCodes(defaultini& object, const std::vector<int32_t>& landuseCodes) {
  DiagStream* diag = object.diag;
  multilayer_landuse_entry* table = object.multilayerLanduseTable;
  const int32_t count = table[0].code;
  const std::unordered_map<int64_t, int32_t> positions = Positions(diag, landuseCodes, kLayerCodes);
  for (int32_t m = 1; m <= count; ++m) {
    const multilayer_landuse_entry& entry = table[m];
    for (int32_t h = 1; h <= entry.layer_count; ++h) {
      // The codes as read: a check made again after a re-read of the grid sees the same codes.
      const int32_t c = entry.layer_codes_read[h];
      if (c > object.nodata) {
        if (positions.count(c) != 0) continue;
        throw Fatal(
            diag, error_code::kLayerCodeMissing, "\n", kRule, "Error: not all layer codes from landuse ",
            entry.code,
            " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, "
            "code ",
            c, " is missing.\n", kRule, "\n");
      }
      if (h == 1) {
        throw Fatal(
            diag, error_code::kLayerCodeMissing, "\n\n", kRule,
            "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 "
            "or larger):\nHere, line ",
            m, " contains ", c, " as first layer code.\n", kRule, "\n");
      }
    }
  }
  for (size_t p = 1; p < landuseCodes.size(); ++p) {
    const int32_t code = landuseCodes[p];
    if (code == static_cast<int32_t>(p)) continue;
    for (int32_t m = 1; m <= count; ++m) {
      multilayer_landuse_entry& entry = table[m];
      for (int32_t h = 1; h <= entry.layer_count; ++h) {
        if (entry.layer_codes_read[h] != code) continue;
        entry.layer_codes[h] = static_cast<int32_t>(p);
        *diag << "Code replacement in MultiLayer-Landuse " << m << ": changed Layer-Code #" << h << " from "
              << code << " to " << static_cast<int32_t>(p) << "[end-entry]";
      }
    }
  }
}

// Process 0's outcome (0 or the code it threw) on every process; all of them throw a code.
void ShareOutcome(const defaultini& object, int code) {
  if (object.size > 1) code = parallel::Communicator::World().ShareOutcome(code);
  if (code != 0) throw code;
}

// Runs work on process 0 and shares its outcome.
template <typename Work>
void OnProcessZero(const defaultini& object, Work&& work) {
  int code = 0;
  if (object.rank == 0) {
    try {
      work();
    } catch (int thrown) {
      code = thrown;
    }
  }
  ShareOutcome(object, code);
}

// Every process: grid-list entry g must hold the code grid.
void RequireCodeGrid(const defaultini& object, int32_t g, const CheckKind& kind) {
  if (object.gridList != nullptr && g > 0 && g < modelobject::kGridListSize &&
      object.gridList[g].grid != nullptr) {
    return;
  }
  throw Fatal(object.diag, error_code::kGridMissing, "checking ", kind.what, " codes: grid-list entry ", g,
              " holds no grid");
}

// Every process gets process 0's values of grid g in its strips and halo.
void Distribute(defaultini& object, int32_t g) {
  object.MPIScatterGrid(g);
  object.ExchangeHalo(g);
}

template <typename Entry, typename CodeOf>
std::vector<int32_t> CodesOf(const Entry* table, CodeOf&& codeOf) {
  std::vector<int32_t> codes(1, 0);
  if (table == nullptr) return codes;
  const int32_t count = codeOf(table[0]);
  for (int32_t i = 1; i <= count; ++i) codes.push_back(codeOf(table[i]));
  return codes;
}

}  // namespace

void defaultini::check_landuse_Codes(int32_t g) {
  if (g == 0) return;
  RequireCodeGrid(*this, g, kLanduse);
  if (landuseLayerGrids.empty()) landuseLayerGrids.assign(1, nullptr);
  landuseLayerGrids[0] = gridList[g].grid;
  const std::vector<int32_t> landuseCodes =
      CodesOf(landuseTable, [](const landuse_table_entry& e) { return e.code(); });
  if (multilayerLanduseTable == nullptr) {
    OnProcessZero(*this, [&] { CheckAndReplace(*this, g, landuseCodes, kLanduse); });
    Distribute(*this, g);
    return;
  }
  OnProcessZero(*this, [&] {
    const std::vector<int32_t> multilayerCodes =
        CodesOf(multilayerLanduseTable, [](const multilayer_landuse_entry& e) { return e.code; });
    CheckAndReplace(*this, g, multilayerCodes, kMultilayer);
    CheckLayerCodes(*this, landuseCodes);
  });
  if (size > 1) {
    for (int32_t m = 1; m <= multilayerLanduseTable[0].code; ++m) {
      std::vector<int32_t>& codes = multilayerLanduseTable[m].layer_codes;
      parallel::Communicator::World().Broadcast(codes.data(), codes.size());
    }
  }
  Distribute(*this, g);
}

void defaultini::check_SOIL_Codes(int32_t g) {
  if (g == 0) return;
  RequireCodeGrid(*this, g, kSoil);
  const std::vector<int32_t> codes = CodesOf(soilTable, [](const soil_table_entry& e) { return e.code; });
  OnProcessZero(*this, [&] { CheckAndReplace(*this, g, codes, kSoil); });
  Distribute(*this, g);
}

void defaultini::check_irrig_Codes(int32_t g) {
  if (g == 0) return;
  RequireCodeGrid(*this, g, kIrrigation);
  const std::vector<int32_t> codes =
      CodesOf(irrigationTable, [](const irrigation_table_entry& e) { return e.code; });
  OnProcessZero(*this, [&] { CheckAndReplace(*this, g, codes, kIrrigation); });
  Distribute(*this, g);
}
