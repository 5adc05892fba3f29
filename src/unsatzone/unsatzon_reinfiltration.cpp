// Unsaturated zone: the re-infiltration exchange. With surface water interaction 2 or more the
// cells of every river link are computed one after the other, from the highest to the lowest, by
// the one process that handles the link, so that each cell sees what the cells above it took from
// the river. Before the soil columns of a sub-step the owners send a copy of each link cell (one
// record of every exchanged grid and stack) to the link's process, which places them in the link
// row (row 0) and lets row (first row - 1) stand for it; afterwards the records travel back.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// Grids of the record in their order; an empty name marks an entry that the set fills from a
// member rather than by name (see ExchangedSet).
const char* const kRecordGrids[] = {
    "",  // 1 the elevation model
    "albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level", "EnergyBalance", "ETR2ETP",
    "potential_evaporation", "real_evaporation",
    "FreezingDegreeDays",  // 11, pre-spin-up only
    "frozenSoilInGroundwater", "flow_times", "gw_kolmation_1", "gw_1_colmation_frozen",
    "gw_1_colmation_unfrozen", "river_exfiltration", "river_infiltration", "groundwater_level",
    "groundwater_recharge", "groundwater_distance", "Theta_in_GWLEVEL", "HydrologicResponseUnits",
    "MasterHydrologicResponseUnits",
    "",  // 25 the glacier grid
    "GlacierizedCellsOld", "infiltration_excess", "total_infiltration", "irrigation_amounts",
    "irrigation_codes", "kolmation", "lake_codes", "macropore_infiltration", "max_ponding_storage",
    "Max_Pumping", "MPIRegions",
    "",  // 37 the input water
    "Percolation", "ponding_storage", "rain_fraction", "drainage_flow",
    "",  // 42 the silting-up runoff
    "directflow", "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover", "river_depth",
    "river_links", "river_width", "ROOTgrid", "SurfaceEvaporationResistance", "RelCellArea",
    "gw_storage_coeff_1", "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid",
    "snowstorage_liquid", "slope_angle",
    "",  // 60 "snowstorage_solid" found at construction
    "soil_types",
    "",  // 62 "snowstorage_solid" linked by the layered snow
    "snow_storage_total", "number_of_substeps", "surftemp", "temperature", "tangens_beta",
    "DailyTemperature",   // 68, pre-spin-up only
    "thawingDegreeDays",  // 69, pre-spin-up only
    "ThawDepthTMod", "MeanThetaInRootZone", "T_Lower_Boundary_Condition",
    "AnnualTemperature",  // 73, pre-spin-up only
    "Capillar_Uprise", "aquifer_thickness_1",
    "q_down",  // 76 the grid of the entry
    "q_downext", "upperIndexSnow",
    "",  // 79 the zone grid
    // Read by the cell as well: from the link row it would read another row. The module's zones
    // are those of "zonegrid_soilmodel", which may be another grid than entry 1.
    "PermafrostThawDepth", "gw_head_1", "zonegrid_soilmodel"};
// The item numbers 1 to 82 used by PreSpinUpGrid() and by the switch in ExchangedSet() are
// one-based positions in this table. The assertion notices an added or removed name, but not two
// names that change places, so a reordering must renumber both functions by hand.
constexpr int kRecordGridCount = static_cast<int>(std::size(kRecordGrids));
static_assert(kRecordGridCount == 82);

// The pre-spin-up's grids live only before the time loop: they never travel.
bool PreSpinUpGrid(int item) {
  return item == 11 || item == 68 || item == 69 || item == 73;
}

// Base names only: ExchangedSet() appends the number of the land use layer, so two layers give
// "landuse1" to "RoughnessLength1" and then "landuse2" to "RoughnessLength2", 18 entries together.
const char* const kLanduseGrids[] = {
    "landuse",        "pot_transpiration", "real_transpiration",      "vegetation_coverage_degree",
    "root_depth",     "leaf_area_index",   "SurfaceCanopyResistance", "SurfaceIntercepResistance",
    "RoughnessLength"};

struct RecordStack {
  const char* name;
  bool snow;  // levels 0..snow layers, else 0..soil layers
};
const RecordStack kRecordStacks[] = {
    {"theta", false},          {"hydraulic_heads", false},        {"geodetic_heads", false},
    {"q_down", false},         {"Soil_Temperature_Stack", false}, {"Soil_SE_Stack", false},
    {"theta_Snow", true},      {"hydraulic_heads_Snow", true},    {"geodetic_height_Snow", true},
    {"q_down_Snow", true},     {"Temperature_Stack_Snow", true},  {"SnowWaterEquivalentSolid", true},
    {"SnowDensity", true},     {"SnowLayerThickness", true},      {"SnowWaterEquivalentLiquid", true},
    {"ExcessIceFactor", false}};

}  // namespace

// The three pointer tests are the precondition of the exchange: preparing and sending dereference
// the lists without a further test once this has answered true.
bool unsatzonmodellklasse::LinkOrderActive() const {
  return surface_water_interaction > 1 && riverLinks.links != nullptr &&
         riverLinks.linkCellsByOwner != nullptr && riverLinks.ownCellsByLinkProcess != nullptr;
}

// Adds one value to the end of a cell's record. The size in prepareMPIReinfiltration(),
// PackCellValues() and UnpackCellValues() all ask here, so the answer must not change between
// preparing and exchanging, or the records of the following cells would shift.
bool unsatzonmodellklasse::SnowInputTravels() const {
  return layeredSnow > 0 && heat_transfer > 0;
}

// Builds the layout of a cell's record: the 82 numbered entries, the two grids with the suffix 0,
// the land use grids layer by layer, then the stacks. A grid that is not found stays in the list
// with a null pointer and is dropped by prepareMPIReinfiltration(). Since packing and unpacking
// follow this order on different processes, the order and the set of grids found must be the same
// on all of them.
std::vector<unsatzonmodellklasse::ExchangedItem> unsatzonmodellklasse::ExchangedSet() {
  std::vector<ExchangedItem> set;
  const auto grid = [&](const std::string& identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  for (int item = 1; item <= kRecordGridCount; ++item) {
    ExchangedItem entry;
    entry.name = kRecordGrids[item - 1];
    switch (item) {
      case 1:
        entry.name = "[elevation_model]";
        entry.grid = gridList[2].grid;
        break;
      case 25:
        entry.name = "glacier grid";
        // "GlacierizedCells" counts only when "GlacierMassBalance" exists as well; with just one
        // of the two the entry falls back on "ice_firn".
        entry.grid = glacierGrid != nullptr ? glacierGrid
                     : grid("GlacierizedCells") != nullptr && grid("GlacierMassBalance") != nullptr
                         ? grid("GlacierizedCells")
                         : grid("ice_firn");
        break;
      case 37:
        // The soil pass falls back on the precipitation when no other input water was chosen.
        entry.name = "input water";
        // The const has to go because the exchange changes this grid too: its row pointers are
        // redirected to the link row, and the returning record is written into its cells.
        entry.grid = input_water != nullptr ? const_cast<double**>(input_water) : grid("precipitation");
        break;
      case 42:
        entry.name = "silting-up runoff";
        entry.grid = siltingUpRunoff != nullptr                 ? siltingUpRunoff
                     : grid("DirectRunoffSiltingUp") != nullptr ? grid("DirectRunoffSiltingUp")
                                                                : grid("SurfStorSiltingUp");
        break;
      // The soil pass links the snow model's grids by name when the set-up found none.
      case 60:
        entry.name = "snowstorage_solid";
        entry.grid = snowStorageSolid != nullptr ? snowStorageSolid : grid("snowstorage_solid");
        break;
      case 62:
        entry.name = "snowstorage_solid (layered snow)";
        // Without layered snow there is no search by name and the entry drops out. With it, this
        // can be the same grid as entry 60: the value then travels twice, and both copies use the
        // one link row block that the grid received first.
        entry.grid = snowStorageSolidLink != nullptr ? snowStorageSolidLink
                     : layeredSnow > 0               ? grid("snowstorage_solid")
                                                     : nullptr;
        break;
      case 79:
        entry.name = "[zone_grid]";
        entry.grid = gridList[1].grid;
        break;
      case 82:
        entry.grid = zoneGrid;
        break;
      default:
        entry.grid = PreSpinUpGrid(item) ? nullptr : grid(entry.name);
        break;
    }
    set.push_back(entry);
  }
  // These two carry the suffix 0, which the layer loop below does not produce because it starts at
  // 1.
  for (const char* identifier : {"pot_transpiration0", "real_transpiration0"}) {
    set.push_back(ExchangedItem{identifier, grid(identifier), nullptr, 0});
  }
  for (int32_t i = 1; i <= n_landuse_layers; ++i) {
    for (const char* base : kLanduseGrids) {
      ExchangedItem entry;
      // The name stays without the layer number, so entries of different layers share it and only
      // their grid pointers tell them apart.
      entry.name = base;
      entry.grid = grid(base + std::to_string(i));
      set.push_back(entry);
    }
  }
  for (const RecordStack& item : kRecordStacks) {
    ExchangedItem entry;
    entry.name = item.name;
    const int32_t index = FindGrid(item.name, true);
    entry.stack = index > 0 ? gridList[index].stack : nullptr;
    // Levels run from 0 to the number of layers inclusive, hence the one added: 10 soil layers
    // make 11 values per cell.
    entry.levels = (item.snow ? snowLayerCount : n_soil_layers) + 1;
    set.push_back(entry);
  }
  return set;
}

// Replaces the pointer of row 0 by a zeroed block with one value per link cell and keeps the old
// pointer for FreeReinfiltration(). Returns the number of values the grid adds to a record, 1,
// also for a grid that already has its block, and 0 for a null grid.
int32_t unsatzonmodellklasse::allocateGridElementsInRow0(double** grid, int32_t cells) {
  if (grid == nullptr) return 0;
  // Counts requests, including those for a grid listed twice, so it can exceed the size of
  // linkRowGrids_.
  ++linkRowGridCount;
  // A grid listed twice keeps the row it received first.
  if (std::find(linkRowGrids_.begin(), linkRowGrids_.end(), grid) != linkRowGrids_.end()) return 1;
  try {
    linkRowValues_.emplace_back(static_cast<size_t>(std::max(cells, 1)), 0.0);
  } catch (const std::bad_alloc&) {
    throw Fatal(diag, error_code::kOutOfMemory,
                "memory allocation error (1) in allocateGridElementsInRow0()");
  }
  // ownGridRows0_ and linkRowGrids_ grow in step: the same index in both belongs to the same grid,
  // which is what the restoring loop in FreeReinfiltration() relies on.
  ownGridRows0_.push_back(grid[0]);
  // The address stays valid when linkRowValues_ grows later, because the outer vector moves its
  // inner vectors and their storage remains where it is. Resizing an inner vector would break
  // that.
  grid[0] = linkRowValues_.back().data();
  linkRowGrids_.push_back(grid);
  return 1;
}

// The counterpart for stacks needs two blocks: one for the values and one for the pointers to the
// cells' levels. The return value is the number of levels, also for a stack that already has its
// blocks, and 0 for a null stack.
int32_t unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, int32_t cells, int32_t levels) {
  if (stack == nullptr) return 0;
  ++linkRowStackCount;
  if (std::find(linkRowStacks_.begin(), linkRowStacks_.end(), stack) != linkRowStacks_.end()) return levels;
  const size_t count = static_cast<size_t>(std::max(cells, 1));
  try {
    linkRowCellPointers_.emplace_back(count, nullptr);
  } catch (const std::bad_alloc&) {
    throw Fatal(diag, error_code::kOutOfMemory,
                "memory allocation error (2) in allocateStackElementsInRow0()");
  }
  try {
    linkRowValues_.emplace_back(count * static_cast<size_t>(levels), 0.0);
  } catch (const std::bad_alloc&) {
    throw Fatal(diag, error_code::kOutOfMemory,
                "memory allocation error (3) in allocateStackElementsInRow0()");
  }
  std::vector<double*>& pointers = linkRowCellPointers_.back();
  double* block = linkRowValues_.back().data();
  // The levels of a cell lie side by side, as the memcpy calls of the packing need them. With 3
  // cells and 5 levels the block holds 15 values and the cells start at 0, 5 and 10.
  for (size_t c = 0; c < count; ++c) pointers[c] = block + c * static_cast<size_t>(levels);
  ownStackRows0_.push_back(stack[0]);
  stack[0] = pointers.data();
  linkRowStacks_.push_back(stack);
  return levels;
}

// exchanged_ holds only entries whose grid was found, and it is empty before
// prepareMPIReinfiltration() and after FreeReinfiltration(). At those times the two member
// pointers alone decide.
bool unsatzonmodellklasse::ReadsDrainageGrids() const {
  if (drainageDepth != nullptr || drainageDistance != nullptr) return true;
  return std::any_of(exchanged_.begin(), exchanged_.end(), [](const ExchangedItem& item) {
    return std::string_view(item.name) == "drainage_depth" ||
           std::string_view(item.name) == "drainage_distance";
  });
}

// Must be entered by all processes together, since it contains barriers and a broadcast. It
// collects the cells of the link row, fixes the layout of a record, builds row 0, sizes the
// buffers and finishes with one complete exchange. The result is the number of values per cell, 0
// when nothing is to be exchanged.
int64_t unsatzonmodellklasse::prepareMPIReinfiltration() {
  if (flowControl == 0 || surface_water_interaction < 2) return 0;
  const parallel::Communicator& world = parallel::Communicator::World();
  const bool lists = LinkOrderActive();
  // Decided alike on every process from the list of all links, before any collective call: a
  // process without link cells would otherwise wait for the others for ever.
  const bool anyLink = lists && !riverLinks.links->empty();
  if (anyLink && tracerCount > 0) {
    throw Fatal(diag, error_code::kReinfiltrationTracers,
                "prepareMPIReinfiltration() doesn't allow tracers yet");
  }
  // The position in this list is the zero-based column of the cell in the link row, so the order
  // of the links and of the cells within a link fixes the order of the row.
  linkRowCells_.clear();
  if (lists) {
    for (const std::unique_ptr<RiverLink>& link : *riverLinks.links) {
      if (link->rank != rank) continue;
      for (const RiverLinkCell& cell : link->GetCells()) linkRowCells_.push_back(cell);
    }
  }
  linkRowCellCount = static_cast<int32_t>(linkRowCells_.size());
  PrepareForwardedControlRows();
  if (world.Several()) world.Barrier();

  // Every process sizes its records from the same table, whether or not it holds a link row.
  exchanged_.clear();
  int64_t values = 0;
  // A stack counts with all its levels and a grid with one value: 60 grids and 2 stacks of 11
  // levels give 82 values, or 83 when the snow input travels too.
  for (const ExchangedItem& item : ExchangedSet()) {
    if (item.grid == nullptr && item.stack == nullptr) continue;
    exchanged_.push_back(item);
    values += item.stack != nullptr ? item.levels : 1;
  }
  if (SnowInputTravels()) values += 1;
  // Zero switches the exchange off: SendReinfiltrationCells() then returns at once and
  // ReturnReinfiltrationCells() only averages the riverflow table.
  valuesPerCell = anyLink ? values : 0;
  // A process without link cells leaves the row pointers of its grids alone. It still takes part
  // as an owner that sends cells and gets them back.
  if (linkRowCellCount > 0) {
    linkRowExtent_ = row_extent_entry{0, linkRowCellCount - 1};
    for (const ExchangedItem& item : exchanged_) {
      if (item.stack != nullptr) {
        allocateStackElementsInRow0(item.stack, linkRowCellCount, item.levels);
      } else {
        allocateGridElementsInRow0(item.grid, linkRowCellCount);
      }
    }
    // The one extra element keeps the list from being empty once a link row exists;
    // AttachLinkRow() takes an empty savedGridRows_ as the sign that there is none.
    savedGridRows_.assign(linkRowGrids_.size() + 1, nullptr);
    savedStackRows_.assign(linkRowStacks_.size() + 1, nullptr);
    linkRowSnowInput_.assign(static_cast<size_t>(linkRowCellCount), 0.0);
  }
  // The buffers are sized from this common number, while packing walks through the local
  // exchanged_. Both have to describe the same record, or a message would not fit its receiver.
  if (world.Several()) world.Broadcast(valuesPerCell);

  const size_t processes = static_cast<size_t>(std::max(1, world.Size()));
  // The receiving side is indexed by the process that owns the cells, the sending side by the
  // process that handles their link.
  const std::vector<std::vector<RiverLinkCell>>* receives = lists ? riverLinks.linkCellsByOwner : nullptr;
  const std::vector<std::vector<RiverLinkCell>>* sends = lists ? riverLinks.ownCellsByLinkProcess : nullptr;
  receiveBuffers_.assign(processes, {});
  receivePositions_.assign(processes, 0);
  if (receives != nullptr) {
    for (size_t p = 0; p < receives->size() && p < processes; ++p) {
      // 4 cells with 83 values each need 332 values.
      receiveBuffers_[p].assign((*receives)[p].size() * static_cast<size_t>(valuesPerCell), 0.0);
    }
  }
  sendBuffers_.assign(sends != nullptr ? sends->size() : 0, {});
  for (size_t q = 0; q < sendBuffers_.size(); ++q) {
    sendBuffers_[q].assign((*sends)[q].size() * static_cast<size_t>(valuesPerCell), 0.0);
  }
  linkRequests_.Reserve(receiveBuffers_.size() + sendBuffers_.size());
  if (world.Several()) world.Barrier();
  // A first round trip with no computation in between: the link row is filled and attached, then
  // the same values go back to their owners and the row is detached again.
  SendReinfiltrationCells();
  ReturnReinfiltrationCells();
  return valuesPerCell;
}

// Writes one record from index onwards and returns the index behind it, so calls can be chained.
// Row 0 means the link row, with the column counted from 0; other rows are the process's own
// cells. UnpackCellValues() must read in exactly this order.
int64_t unsatzonmodellklasse::PackCellValues(int32_t row, int32_t column, double* buffer, int64_t index) {
  for (const ExchangedItem& item : exchanged_) {
    if (item.stack != nullptr) {
      std::memcpy(buffer + index, item.stack[row][column], sizeof(double) * static_cast<size_t>(item.levels));
      index += item.levels;
    } else {
      buffer[index++] = item.grid[row][column];
    }
  }
  if (SnowInputTravels()) {
    double input = 0;
    if (row == 0) {
      input = linkRowSnowInput_[static_cast<size_t>(column)];
    } else {
      // One row of the snow input takes ncols + 1 places. With firstRow 5 and ncols 9, row 6 and
      // column 3 give 1 * 10 + 3 = 13. For a row above firstRow the unsigned result is
      // meaningless, which is why the row is tested before the index is used. A cell outside the
      // array packs 0.
      const size_t at = static_cast<size_t>(row - firstRow) * (static_cast<size_t>(ncols) + 1) +
                        static_cast<size_t>(column);
      if (row >= firstRow && at < snowStepInput_.size()) input = snowStepInput_[at];
    }
    buffer[index++] = input;
  }
  return index;
}

// The mirror of PackCellValues(): a change to the order or the number of values in one needs the
// same change in the other.
int64_t unsatzonmodellklasse::UnpackCellValues(int32_t row, int32_t column, const double* buffer,
                                               int64_t index) {
  for (const ExchangedItem& item : exchanged_) {
    if (item.stack != nullptr) {
      std::memcpy(item.stack[row][column], buffer + index, sizeof(double) * static_cast<size_t>(item.levels));
      index += item.levels;
    } else {
      item.grid[row][column] = buffer[index++];
    }
  }
  if (SnowInputTravels()) {
    // The value is taken from the buffer even if the cell has no place to store it, because the
    // index must move on to the start of the next record.
    const double input = buffer[index++];
    if (row == 0) {
      linkRowSnowInput_[static_cast<size_t>(column)] = input;
    } else {
      const size_t at = static_cast<size_t>(row - firstRow) * (static_cast<size_t>(ncols) + 1) +
                        static_cast<size_t>(column);
      if (row >= firstRow && at < snowStepInput_.size()) snowStepInput_[at] = input;
    }
  }
  return index;
}

int64_t unsatzonmodellklasse::PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer,
                                           int64_t index) {
  for (const RiverLinkCell& cell : cells) index = PackCellValues(cell.row, cell.col, buffer, index);
  return index;
}

// Carries the records from the owners to the processes of the links. For every pair of processes
// the owner's list and the receiver's list must name the same cells in the same order, since the
// messages contain values only and nothing that identifies a cell.
void unsatzonmodellklasse::SendReinfiltrationCells() {
  if (valuesPerCell == 0) return;
  const std::vector<std::vector<RiverLinkCell>>& sends = *riverLinks.ownCellsByLinkProcess;
  for (size_t q = 0; q < sendBuffers_.size(); ++q) {
    if (!sends[q].empty()) PackCellList(sends[q], sendBuffers_[q].data(), 0);
  }
  // The cells of the process's own links do not leave it.
  const size_t self = static_cast<size_t>(rank);
  for (size_t q = 0; q < sendBuffers_.size(); ++q) {
    // Empty buffers are skipped on both sides, so no process waits for a message that is not sent.
    // The buffers belong to the requests until WaitAll() and must not be touched or resized before
    // it.
    if (q != self && !sendBuffers_[q].empty()) {
      linkRequests_.Send(sendBuffers_[q].data(), sendBuffers_[q].size(), static_cast<int>(q), 0);
    }
  }
  for (size_t p = 0; p < receiveBuffers_.size(); ++p) {
    if (p != self && !receiveBuffers_[p].empty()) {
      linkRequests_.Receive(receiveBuffers_[p].data(), receiveBuffers_[p].size(), static_cast<int>(p), 0);
    }
  }
  if (self < sendBuffers_.size() && self < receiveBuffers_.size()) {
    // Both buffers for the process itself must have the same length, as the copy goes by the size
    // of the source.
    std::copy(sendBuffers_[self].begin(), sendBuffers_[self].end(), receiveBuffers_[self].begin());
  }
  linkRequests_.WaitAll();
  // Every owner's buffer has its own reading position, because the cells of several owners
  // alternate along a link. With owners 0, 1, 0 and 83 values per cell, column 0 reads buffer 0 at
  // 0, column 1 reads buffer 1 at 0 and column 2 reads buffer 0 at 83.
  std::fill(receivePositions_.begin(), receivePositions_.end(), 0);
  for (int32_t k = 0; k < linkRowCellCount; ++k) {
    const size_t owner = static_cast<size_t>(linkRowCells_[static_cast<size_t>(k)].owner);
    receivePositions_[owner] =
        UnpackCellValues(0, k, receiveBuffers_[owner].data(), receivePositions_[owner]);
  }
  AttachLinkRow();
}

// Runs the exchange backwards through the same buffers: what was received is packed anew from the
// link row and sent, and the send buffers take the answers. It needs no separate sizes because
// each record has the same length in both directions.
void unsatzonmodellklasse::ReturnReinfiltrationCells() {
  if (valuesPerCell > 0) {
    std::fill(receivePositions_.begin(), receivePositions_.end(), 0);
    for (int32_t k = 0; k < linkRowCellCount; ++k) {
      const size_t owner = static_cast<size_t>(linkRowCells_[static_cast<size_t>(k)].owner);
      receivePositions_[owner] =
          PackCellValues(0, k, receiveBuffers_[owner].data(), receivePositions_[owner]);
    }
    const size_t self = static_cast<size_t>(rank);
    for (size_t p = 0; p < receiveBuffers_.size(); ++p) {
      if (p != self && !receiveBuffers_[p].empty()) {
        linkRequests_.Send(receiveBuffers_[p].data(), receiveBuffers_[p].size(), static_cast<int>(p), 0);
      }
    }
    for (size_t q = 0; q < sendBuffers_.size(); ++q) {
      if (q != self && !sendBuffers_[q].empty()) {
        linkRequests_.Receive(sendBuffers_[q].data(), sendBuffers_[q].size(), static_cast<int>(q), 0);
      }
    }
    if (self < sendBuffers_.size() && self < receiveBuffers_.size()) {
      std::copy(receiveBuffers_[self].begin(), receiveBuffers_[self].end(), sendBuffers_[self].begin());
    }
    linkRequests_.WaitAll();
    const std::vector<std::vector<RiverLinkCell>>& sends = *riverLinks.ownCellsByLinkProcess;
    // This loop includes the process's own entry, whose buffer was filled by the copy above
    // instead of a message.
    for (size_t q = 0; q < sendBuffers_.size(); ++q) {
      int64_t index = 0;
      for (const RiverLinkCell& cell : sends[q])
        index = UnpackCellValues(cell.row, cell.col, sendBuffers_[q].data(), index);
    }
    DetachLinkRow();
  }
  // Stands outside the condition, so it also runs without any link cells. Each call adds the
  // exchange divided by the number of sub-steps: exchanges of 6, 3 and 3 in three sub-steps add up
  // to a mean of 4.
  AverageRiverflowTable();
}

namespace {

// The soil pass's detail files of the control cell, in the order of the forwarded rows.
constexpr unsatzon_kernels::ControlPointFile kForwardedFiles[] = {
    unsatzon_kernels::ControlPointFile::kOtherData, unsatzon_kernels::ControlPointFile::kEtr,
    unsatzon_kernels::ControlPointFile::kInterflow};
// Differs from the tag 0 of the cell records, so that the two kinds of message between the same
// processes cannot be confused.
constexpr int kForwardTag = 72;

}  // namespace

// Finds out whether the control cell is computed by another process than its owner. Both ranks
// stay -1 if it is no link cell or if its owner also handles the link; then no rows are forwarded.
// Only the two processes concerned allocate anything.
void unsatzonmodellklasse::PrepareForwardedControlRows() {
  controlLinkProcess_ = -1;
  controlOwner_ = -1;
  forwardedControlRows_.clear();
  forwardedControlMessage_.clear();
  if (control_row <= 0 || !LinkOrderActive()) return;
  // The same on every process: the list of all links.
  for (const std::unique_ptr<RiverLink>& link : *riverLinks.links) {
    for (const RiverLinkCell& cell : link->GetCells()) {
      if (cell.row != control_row || cell.col != control_column || cell.owner == link->rank) continue;
      controlLinkProcess_ = link->rank;
      controlOwner_ = cell.owner;
    }
  }
  if (controlLinkProcess_ < 0 || (rank != controlLinkProcess_ && rank != controlOwner_)) return;
  // Per file: a flag (a row was written), the row's date fields and its values.
  size_t size = 0;
  for (unsatzon_kernels::ControlPointFile file : kForwardedFiles) {
    const int32_t values = unsatzon_kernels::ControlPointValues(file, n_soil_layers, n_landuse_layers);
    // The 5 are the flag and four date fields. Files with 30, 12 and 8 values make a message of 35
    // + 17 + 13 = 65 values.
    size += 5 + static_cast<size_t>(values);
    // Only the link's process gets row buffers. SoilPassControlBuffer() recognises that process by
    // this list not being empty.
    if (rank != controlLinkProcess_) continue;
    ControlPointBuffer buffer;
    buffer.values = values;
    buffer.rows = 1;
    buffer.Allocate();
    forwardedControlRows_.push_back(std::move(buffer));
  }
  forwardedControlMessage_.assign(size, 0.0);
}

// On the process that computes the control cell for another owner, the soil pass is given the
// one-row buffers in place of the regular ones. They were added in the order of kForwardedFiles,
// so the index found there fits both lists. A file outside that list gives null on this process.
unsatzonmodellklasse::ControlPointBuffer* unsatzonmodellklasse::SoilPassControlBuffer(
    unsatzon_kernels::ControlPointFile file) {
  if (forwardedControlRows_.empty()) return ControlPointBufferOf(file);
  for (size_t i = 0; i < std::size(kForwardedFiles); ++i) {
    if (kForwardedFiles[i] == file) return &forwardedControlRows_[i];
  }
  return nullptr;
}

// The link's process sends and the owner receives; other processes return at once. Both must call
// it equally often, because the message goes out even when no row was written.
void unsatzonmodellklasse::ForwardControlRows() {
  if (controlLinkProcess_ < 0 || controlLinkProcess_ == controlOwner_) return;
  const parallel::Communicator& world = parallel::Communicator::World();
  double* message = forwardedControlMessage_.data();
  if (rank == controlLinkProcess_) {
    size_t at = 0;
    for (ControlPointBuffer& buffer : forwardedControlRows_) {
      const size_t width = 4 + static_cast<size_t>(buffer.values);
      // The flag is the number of buffered rows. When it is 0 the places behind it keep their
      // earlier content, which the owner ignores.
      message[at] = static_cast<double>(buffer.buffered);
      if (buffer.buffered > 0) std::copy_n(buffer.Row(1), width, message + at + 1);
      // Empties the buffer, which has room for a single row, for the next one.
      buffer.buffered = 0;
      at += 1 + width;
    }
    world.Send(message, forwardedControlMessage_.size(), controlOwner_, kForwardTag);
    return;
  }
  if (rank != controlOwner_) return;
  world.Receive(message, forwardedControlMessage_.size(), controlLinkProcess_, kForwardTag);
  size_t at = 0;
  for (unsatzon_kernels::ControlPointFile file : kForwardedFiles) {
    // The owner derives the widths from the same function and layer counts as
    // PrepareForwardedControlRows() did, which keeps its reading positions in line with the
    // sender's.
    const int32_t values = unsatzon_kernels::ControlPointValues(file, n_soil_layers, n_landuse_layers);
    const double* row = message + at + 1;
    ControlPointBuffer* buffer = ControlPointBufferOf(file);
    if (message[at] > 0 && buffer != nullptr) {
      // A full buffer goes to its file as the soil pass writes it.
      if (buffer->Full()) {
        const bool other = file == unsatzon_kernels::ControlPointFile::kOtherData;
        FlushFileBuffer(*buffer, file == unsatzon_kernels::ControlPointFile::kEtr ? 0 : 1,
                        other ? 6 * n_landuse_layers + 18 : 0);
      }
      // The four date fields travelled as doubles and become integers again here; the values start
      // behind them at row + 4.
      double* v = buffer->AppendRow(static_cast<int64_t>(row[0]), static_cast<int64_t>(row[1]),
                                    static_cast<int64_t>(row[2]), static_cast<int64_t>(row[3]));
      std::copy_n(row + 4, std::min(values, buffer->values), v);
    }
    // Advances past the file's part even if its row was not taken over, otherwise the next file
    // would be read from the wrong place.
    at += 5 + static_cast<size_t>(values);
  }
}

// Exchanges row pointers only, without copying values: until DetachLinkRow() the row above the
// first one and row 0 are the same memory. A second call must do nothing, because it would save
// the link row as the original row and lose the real one.
void unsatzonmodellklasse::AttachLinkRow() {
  if (savedGridRows_.empty() || linkRowAttached) return;
  const int32_t above = firstRow - 1;
  for (size_t i = 0; i < linkRowGrids_.size(); ++i) {
    double** grid = linkRowGrids_[i];
    savedGridRows_[i] = grid[above];
    grid[above] = grid[0];
  }
  for (size_t i = 0; i < linkRowStacks_.size(); ++i) {
    double*** stack = linkRowStacks_[i];
    savedStackRows_[i] = stack[above];
    stack[above] = stack[0];
  }
  linkRowAttached = true;
}

// Puts the saved pointers back with the same indices that AttachLinkRow() used, so the lists of
// grids and stacks must not change while the row is attached.
void unsatzonmodellklasse::DetachLinkRow() {
  if (!linkRowAttached) return;
  const int32_t above = firstRow - 1;
  for (size_t i = 0; i < linkRowGrids_.size(); ++i) linkRowGrids_[i][above] = savedGridRows_[i];
  for (size_t i = 0; i < linkRowStacks_.size(); ++i) linkRowStacks_[i][above] = savedStackRows_[i];
  linkRowAttached = false;
}

void unsatzonmodellklasse::FreeReinfiltration() {
  // Has to come before row 0 is restored. With firstRow 1 the row above is row 0 itself, and the
  // pointer saved for it is the link row's block; detaching afterwards would put that block back
  // into the grid.
  DetachLinkRow();
  // Every grid and stack, this zone's and the other modules', gets its own row 0 back: whoever frees
  // it then frees its own rows, never the link row's blocks. The application calls this before any
  // module releases its grids.
  for (size_t i = 0; i < linkRowGrids_.size(); ++i) linkRowGrids_[i][0] = ownGridRows0_[i];
  for (size_t i = 0; i < linkRowStacks_.size(); ++i) linkRowStacks_[i][0] = ownStackRows0_[i];
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity. The value blocks may go only now that no grid or stack points to them any more.
  std::vector<double*>().swap(ownGridRows0_);
  std::vector<double**>().swap(ownStackRows0_);
  std::vector<double**>().swap(linkRowGrids_);
  std::vector<double***>().swap(linkRowStacks_);
  std::vector<double*>().swap(savedGridRows_);
  std::vector<double**>().swap(savedStackRows_);
  std::vector<std::vector<double>>().swap(linkRowValues_);
  std::vector<std::vector<double*>>().swap(linkRowCellPointers_);
  std::vector<RiverLinkCell>().swap(linkRowCells_);
  std::vector<std::vector<double>>().swap(receiveBuffers_);
  std::vector<int64_t>().swap(receivePositions_);
  std::vector<std::vector<double>>().swap(sendBuffers_);
  std::vector<double>().swap(linkRowSnowInput_);
  exchanged_.clear();
  std::vector<ControlPointBuffer>().swap(forwardedControlRows_);
  std::vector<double>().swap(forwardedControlMessage_);
  // With these values a later ForwardControlRows() returns at once, and with valuesPerCell at 0
  // SendReinfiltrationCells() does so before it touches the link lists.
  controlLinkProcess_ = -1;
  controlOwner_ = -1;
  linkRowCellCount = 0;
  valuesPerCell = 0;
  linkRowGridCount = 0;
  linkRowStackCount = 0;
}
