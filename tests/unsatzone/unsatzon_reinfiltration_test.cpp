// The re-infiltration exchange on one process: the river cells E and F of the soil band form one
// link of subbasin 5. Parameters 0 and 1 set nothing up; 2 without links moves nothing; an exchange
// without computation leaves every value unchanged and shows the link cells in the link row; the
// cell procedure's grids all travel; the link's cells take from the river in link order and never
// more than it carries in the sub-step; tracers with links end with 1150.
#include <gtest/gtest.h>
#include <omp.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/soil_band.h"
#include "support/thrown_code.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace unsatzon_reinfiltration_test {

namespace {

using namespace soil_band;

// The decomposition's lists for one process holding every link.
struct BandLinks {
  // The three lists belong to this struct, and Data() hands out only their addresses. The struct
  // therefore has to outlive the band that was built from it; the tests declare it before the
  // band, so it is destroyed after the band.
  std::vector<std::unique_ptr<RiverLink>> links;
  std::vector<std::vector<RiverLinkCell>> ownCells;
  std::vector<std::vector<RiverLinkCell>> linkCells;
  // The pointers are non-null even when the lists are empty, so a default-constructed BandLinks
  // means "a decomposition with no links", which differs from passing no BandLinks at all.
  RiverLinkData Data() { return RiverLinkData{&links, &ownCells, &linkCells}; }
};
// One link of subbasin 5 with its cells in the given order (highest first).
std::unique_ptr<BandLinks> OneLink(std::vector<Cell> cells) {
  // The struct lives on the heap, so the addresses given out by Data() stay valid when the
  // returned pointer is moved or assigned.
  auto l = std::make_unique<BandLinks>();
  auto link = std::make_unique<RiverLink>(5, 0);
  int32_t position = 0;
  // The position counts up from 0 in the order of the argument: {kE, kF} gives E position 0 and F
  // position 1, {kF, kE} the reverse. This order, not the place in the grid, decides who takes
  // water first.
  for (const Cell& cell : cells) link->AddCell(RiverLinkCell{cell.r, cell.c, 5, 0, 0, 500, position++});
  // With a single process, the cells it owns and the cells of the link are the same list. Both
  // copies have to be taken before the link is moved into the links vector, because the local
  // pointer is empty afterwards.
  l->ownCells = {link->GetCells()};
  l->linkCells = {link->GetCells()};
  l->links.push_back(std::move(link));
  return l;
}

// Every value of every grid and stack of the grid list over the band, bit for bit.
std::vector<uint64_t> Everything(SoilBand& band) {
  // The values are compared as bit patterns because a comparison of doubles would call 0.0 and
  // -0.0 equal and a NaN different from itself. Two snapshots match only if the same grids exist
  // and each value is identical in every bit.
  std::vector<uint64_t> all;
  const unsatzonmodellklasse& m = *band.model_;
  for (int32_t i = 1; i < modelobject::kGridListSize; ++i) {
    const grid_list_entry& entry = m.gridList[i];
    // Rows and columns start at 1, so the link row, which is row 0, stays outside the snapshot.
    // Attaching or releasing that row cannot by itself make two snapshots differ.
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (entry.grid != nullptr) all.push_back(std::bit_cast<uint64_t>(entry.grid[r][c]));
        if (entry.stack == nullptr) continue;
        // The upper bound is inclusive: a stack has n_soil_layers + 1 levels, and level 0 counts
        // as well.
        for (int k = 0; k <= m.n_soil_layers; ++k)
          all.push_back(std::bit_cast<uint64_t>(entry.stack[r][c][k]));
      }
    }
  }
  return all;
}

// Fixture that keeps the thread count found at the start and puts it back at the end, since one
// test sets its own number of threads and later tests in the same program would otherwise inherit
// it.
class ReinfiltrationTest : public testing::Test {
 public:
  ReinfiltrationTest() : threads_(omp_get_max_threads()), dir_("unsatzon_reinfiltration") {}
  ~ReinfiltrationTest() override { omp_set_num_threads(threads_); }

  // Builds the options of a band whose re-infiltration parameter is surfaceWater. A null links
  // pointer leaves the default link data in place; otherwise the options hold addresses into
  // *links, which the caller has to keep alive.
  BandOptions Options(int surfaceWater, BandLinks* links) {
    BandOptions o;
    o.surfaceWater = surfaceWater;
    o.groundwater = true;
    // The same subbasin code that OneLink gives its link; the two have to agree for cell F to lie
    // on that link.
    o.riverLinkF = 5;
    if (links != nullptr) o.links = links->Data();
    return o;
  }
  int threads_;
  ScratchDir dir_;
  std::ostringstream console_;
};

TEST_F(ReinfiltrationTest, BelowTwoOrWithoutLinksNothingTravels) {
  // Parameters 0 and 1 come with a real link, so the parameter alone has to stop the exchange.
  // Parameter 2 would allow it, so there the missing link has to.
  for (int parameter : {0, 1, 2}) {
    SCOPED_TRACE(parameter);
    std::unique_ptr<BandLinks> links = OneLink({kE, kF});
    if (parameter == 2) links = std::make_unique<BandLinks>();  // no "river_links" cell: no link
    SoilBand band(console_, Options(parameter, links.get()));
    unsatzonmodellklasse& m = *band.model_;
    EXPECT_EQ(m.prepareMPIReinfiltration(), 0);
    EXPECT_EQ(m.valuesPerCell, 0);
    EXPECT_EQ(m.linkRowCellCount, 0);
    // A null row pointer at index 0 shows that no link row was attached, for a stack and for a
    // plain grid.
    EXPECT_EQ(band.Stack("theta")[0], nullptr);
    EXPECT_EQ(band.Grid("zone_grid")[0], nullptr);
    EXPECT_FALSE(m.linkRowAttached);
  }
}

TEST_F(ReinfiltrationTest, AnExchangeWithoutComputationChangesNothing) {
  std::unique_ptr<BandLinks> links = OneLink({kE, kF});
  BandOptions o = Options(2, links.get());
  o.extraGrids = {{"PermafrostThawDepth", 5}, {"gw_head_1", 480}, {"RelCellArea", 1}, {"Max_Pumping", 0}};
  SoilBand band(console_, o);
  unsatzonmodellklasse& m = *band.model_;
  // Taken before the preparation, so the first comparison covers the preparation alone and the
  // last one the whole way to the link row and back. A grid added to the list in between would
  // also show, as a longer snapshot.
  const std::vector<uint64_t> before = Everything(band);
  const int64_t values = m.prepareMPIReinfiltration();
  // Every existing grid once, each soil stack with its levels 0..6.
  int64_t expected = 0;
  for (const unsatzonmodellklasse::ExchangedItem& item : m.ExchangedSet()) {
    // An item with a stack counts 7 values, a plain grid 1, and an item whose grid does not exist
    // in this run 0. Two grids, one stack and one absent grid would thus give 2 + 7 + 0 = 9 values
    // per cell.
    expected += item.stack != nullptr ? 7 : item.grid != nullptr ? 1 : 0;
  }
  EXPECT_EQ(values, expected);
  EXPECT_EQ(m.linkRowCellCount, 2);
  EXPECT_EQ(Everything(band), before);

  m.SendReinfiltrationCells();
  // This has to be an ASSERT: without an attached row the reads of row 0 below would go through a
  // null pointer.
  ASSERT_TRUE(m.linkRowAttached);
  // Row 0 (row first - 1 of the band) holds E and F in link order, every grid and stack.
  for (const char* grid :
       {"zone_grid", "river_links", "precipitation", "soil_types", "PermafrostThawDepth"}) {
    // Columns of the link row count from 0 and equal the position in the link, unlike the band's
    // own columns, which start at 1. E therefore stands in column 0 and F in column 1.
    EXPECT_EQ(band.Grid(grid)[0][0], band.Grid(grid)[kE.r][kE.c]) << grid;
    EXPECT_EQ(band.Grid(grid)[0][1], band.Grid(grid)[kF.r][kF.c]) << grid;
  }
  for (int k = 0; k <= 6; ++k) EXPECT_EQ(band.Stack("theta")[0][1][k], band.Stack("theta")[kF.r][kF.c][k]);
  // Nothing was computed between sending and returning, so copying the cells back has to reproduce
  // the snapshot exactly. Row 0 is detached again by this call.
  m.ReturnReinfiltrationCells();
  EXPECT_FALSE(m.linkRowAttached);
  EXPECT_EQ(Everything(band), before);
}

// The grids and stacks that the soil column of a cell reads or writes: each one that exists in the
// run travels with the cell.
TEST_F(ReinfiltrationTest, EveryGridOfTheCellTravels) {
  std::unique_ptr<BandLinks> links = OneLink({kE, kF});
  BandOptions o = Options(2, links.get());
  // The list names grids of the cell procedure whether or not this run has them; names that are
  // absent are skipped below. A new grid used by the soil column belongs here too, or the test
  // cannot notice that it stays behind.
  const char* const kCellGrids[] = {"[elevation_model]",
                                    "zone_grid",
                                    "zonegrid_soilmodel",
                                    "albedo",
                                    "clay_depth",
                                    "baseflow",
                                    "drainage_distance",
                                    "drainage_level",
                                    "ETR2ETP",
                                    "potential_evaporation",
                                    "real_evaporation",
                                    "frozenSoilInGroundwater",
                                    "gw_kolmation_1",
                                    "gw_1_colmation_frozen",
                                    "gw_1_colmation_unfrozen",
                                    "river_exfiltration",
                                    "river_infiltration",
                                    "groundwater_level",
                                    "groundwater_recharge",
                                    "groundwater_distance",
                                    "Theta_in_GWLEVEL",
                                    "MasterHydrologicResponseUnits",
                                    "ice_firn",
                                    "infiltration_excess",
                                    "total_infiltration",
                                    "irrigation_amounts",
                                    "irrigation_codes",
                                    "kolmation",
                                    "lake_codes",
                                    "macropore_infiltration",
                                    "max_ponding_storage",
                                    "MPIRegions",
                                    "precipitation",
                                    "Percolation",
                                    "ponding_storage",
                                    "rain_fraction",
                                    "drainage_flow",
                                    "SurfStorSiltingUp",
                                    "directflow",
                                    "interflow",
                                    "HeatFlux_Lower_Boundary_Condition",
                                    "melt_from_snowcover",
                                    "river_depth",
                                    "river_links",
                                    "river_width",
                                    "ROOTgrid",
                                    "SurfaceEvaporationResistance",
                                    "RelCellArea",
                                    "SBHIGH_grid",
                                    "SB_1_grid",
                                    "SB_2_grid",
                                    "snowstorage_liquid",
                                    "snowstorage_solid",
                                    "soil_types",
                                    "snow_storage_total",
                                    "number_of_substeps",
                                    "temperature",
                                    "tangens_beta",
                                    "ThawDepthTMod",
                                    "MeanThetaInRootZone",
                                    "T_Lower_Boundary_Condition",
                                    "Capillar_Uprise",
                                    "aquifer_thickness_1",
                                    "upperIndexSnow",
                                    "PermafrostThawDepth",
                                    "gw_head_1",
                                    "pot_transpiration0",
                                    "real_transpiration0",
                                    "landuse1",
                                    "pot_transpiration1",
                                    "real_transpiration1",
                                    "vegetation_coverage_degree1",
                                    "root_depth1",
                                    "leaf_area_index1",
                                    "SurfaceCanopyResistance1",
                                    "SurfaceIntercepResistance1",
                                    "RoughnessLength1",
                                    "landuse2",
                                    "pot_transpiration2",
                                    "real_transpiration2",
                                    "vegetation_coverage_degree2",
                                    "root_depth2",
                                    "leaf_area_index2",
                                    "SurfaceCanopyResistance2",
                                    "SurfaceIntercepResistance2",
                                    "RoughnessLength2"};
  const char* const kCellStacks[] = {"theta",
                                     "hydraulic_heads",
                                     "geodetic_heads",
                                     "q_down",
                                     "Soil_Temperature_Stack",
                                     "Soil_SE_Stack",
                                     "ExcessIceFactor",
                                     "SnowWaterEquivalentSolid",
                                     "SnowWaterEquivalentLiquid",
                                     "Temperature_Stack_Snow",
                                     "theta_Snow",
                                     "hydraulic_heads_Snow",
                                     "geodetic_height_Snow",
                                     "q_down_Snow",
                                     "SnowLayerThickness",
                                     "SnowDensity"};
  // Further grids of the list are requested explicitly, so that they exist and are checked instead
  // of being skipped. They have to be added before the band is constructed from the options.
  for (const char* grid : {"PermafrostThawDepth", "gw_head_1", "RelCellArea", "MasterHydrologicResponseUnits",
                           "lake_codes", "irrigation_codes", "gw_kolmation_1", "gw_1_colmation_frozen",
                           "gw_1_colmation_unfrozen", "HeatFlux_Lower_Boundary_Condition", "rain_fraction",
                           "snowstorage_liquid", "snow_storage_total", "melt_from_snowcover", "temperature",
                           "T_Lower_Boundary_Condition", "aquifer_thickness_1", "frozenSoilInGroundwater"}) {
    o.extraGrids.emplace_back(grid, 1);
  }
  SoilBand band(console_, o);
  unsatzonmodellklasse& m = *band.model_;
  const std::vector<unsatzonmodellklasse::ExchangedItem> set = m.ExchangedSet();
  // Compares addresses, not names, so a grid counts as travelling only if the exchanged item
  // points at the very memory that the grid list holds. The null checks keep an absent item from
  // matching the argument that was left null.
  const auto travels = [&](double** grid, double*** stack) {
    for (const unsatzonmodellklasse::ExchangedItem& item : set) {
      if ((grid != nullptr && item.grid == grid) || (stack != nullptr && item.stack == stack)) return true;
    }
    return false;
  };
  int present = 0;
  for (const char* identifier : kCellGrids) {
    const int32_t index = m.FindGrid(identifier, true);
    // An index of 0 or less means the identifier is not in the list. Such a grid has nothing to
    // send and is not counted as present.
    if (index <= 0 || m.gridList[index].grid == nullptr) continue;
    ++present;
    EXPECT_TRUE(travels(m.gridList[index].grid, nullptr)) << identifier;
  }
  for (const char* identifier : kCellStacks) {
    const int32_t index = m.FindGrid(identifier, true);
    if (index <= 0 || m.gridList[index].stack == nullptr) continue;
    ++present;
    EXPECT_TRUE(travels(nullptr, m.gridList[index].stack)) << identifier;
  }
  // Guards against an empty success: if most names were skipped as absent, the checks above would
  // pass without testing anything. At least 71 of the 102 names have to exist.
  EXPECT_GT(present, 70);
}

TEST_F(ReinfiltrationTest, CellsTakeFromTheRiverInLinkOrder) {
  struct Order {
    std::vector<Cell> cells;
    Cell first, second;
  };
  // The same two cells run in both orders. If the result followed the column or the row loop
  // instead of the link order, one of the two runs would fail.
  for (const Order& order : {Order{{kE, kF}, kE, kF}, Order{{kF, kE}, kF, kE}}) {
    SCOPED_TRACE(order.first.c);
    std::unique_ptr<BandLinks> links = OneLink(order.cells);
    SoilBand band(console_, Options(2, links.get()));
    unsatzonmodellklasse& m = *band.model_;
    // Little water in the river of subbasin 5: 1e-5 m3/s in each of the two sub-steps, less than
    // either cell could take.
    std::vector<riverflow_table_entry> rivers(4, riverflow_table_entry{});
    // The flow is divided by the number of sub-steps: 2e-5 m3/s over two sub-steps leaves 1e-5
    // m3/s for each. Index 3 is the table position of subbasin 5, not its code.
    rivers[3].flowm3s = 2e-5;
    rivers[3].speed = 0.5;
    m.soilColumnRiverTable = rivers.data();
    m.riverflowTable = rivers;
    ASSERT_GT(m.prepareMPIReinfiltration(), 0);
    // The assignment above copied the entries, so the model's table and the local vector are
    // separate memory. The soil columns have to work on the model's own table, because the
    // exchange is read from there below.
    m.soilColumnRiverTable = m.riverflowTable.data();
    // Several threads make the test stricter: the order within the link has to hold even when the
    // cells of the band are computed in parallel.
    omp_set_num_threads(3);
    for (int s = 1; s <= 2; ++s) {
      SCOPED_TRACE(s);
      // The mean grows over the sub-steps, so each sub-step is judged by its increase: 5e-6 after
      // the first, 1e-5 in total after the second.
      const double meanBefore = m.riverflowTable[3].exchangeMean;
      m.CalcSubStep(ModelDate{2020, 7, 15, 6, 0}, s);
      EXPECT_FALSE(m.linkRowAttached);
      // The upper cell takes the whole sub-step's water, the lower one nothing.
      double** in = band.Grid("river_infiltration");
      // 1e-5 m3/s spread over a cell of 100 m by 100 m is 1e-9 m/s; over a sub-step of 1800 s that
      // makes 1.8e-6 m, or 0.0018 mm.
      EXPECT_NEAR(in[order.first.r][order.first.c], 1e-5 / (100 * 100) * 1800 * 1000, 1e-12);
      // Compared with exactly 0: once the first cell has used up the sub-step's water, not even a
      // rounding remainder may reach the second.
      EXPECT_EQ(in[order.second.r][order.second.c], 0);
      // The exchange of the sub-step, averaged over the two: never more than flowm3s / S.
      EXPECT_NEAR(m.riverflowTable[3].exchangeMean - meanBefore, 1e-5 / 2, 1e-17);
      // The upper side is held tighter than the check before: it allows only about 5e-18 above
      // 5e-6, against 1e-17 there. Taking more than the river carries would create water.
      EXPECT_LE(m.riverflowTable[3].exchangeMean - meanBefore, 1e-5 / 2 * (1 + 1e-12));
      // Averaging moves the exchange into the mean and clears it, so the next sub-step starts from
      // 0 and does not count this water twice.
      EXPECT_EQ(m.riverflowTable[3].exchange, 0);
    }
    // The other cells were computed in their rows as before.
    EXPECT_GT(band.Grid("real_transpiration1")[kD.r][kD.c], 0);
  }
}

TEST_F(ReinfiltrationTest, TracersWithRiverLinksEndWith1150) {
  std::unique_ptr<BandLinks> links = OneLink({kE, kF});
  SoilBand band(console_, Options(3, links.get()));
  // Only the count is set, without any tracer data, so the stop depends on the count together with
  // the existing link.
  band.model_->tracerCount = 1;
  EXPECT_EQ(ThrownCode(console_, [&] { band.model_->prepareMPIReinfiltration(); }), 1150);
  EXPECT_NE(console_.str().find("prepareMPIReinfiltration() doesn't allow tracers yet"), std::string::npos)
      << console_.str();
  // Without links the same tracers are no reason to stop.
  std::unique_ptr<BandLinks> none = std::make_unique<BandLinks>();
  // Same parameter and same tracer count as above, with empty link lists as the only difference;
  // this shows that the error needs both tracers and links.
  SoilBand plain(console_, Options(3, none.get()));
  plain.model_->tracerCount = 1;
  EXPECT_EQ(plain.model_->prepareMPIReinfiltration(), 0);
}

}  // namespace

}  // namespace unsatzon_reinfiltration_test
