// The re-infiltration exchange on 1, 2 and 3 processes: a basin of 6 x 4 cells with a river link of
// six cells down column 2 (subbasin 5, across every band boundary) and a short one of two cells in
// column 4 (subbasin 2). The links' cells are computed by their link's process in link order: the
// upper cells take from the river first, a link never takes more than its flow over the sub-steps,
// and every grid of every cell equals the run of the whole basin by one process (which every
// process makes for itself, its collectives alongside), for surface water interaction 2 and 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "support/basin_builder.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr double N = -9999;
constexpr int kRows = 6;
constexpr int kCols = 4;
constexpr int kSubSteps = 2;
constexpr double kLongFlow = 3e-5;  // m3/s in the long link's river: less than its cells could take
constexpr double kShortFlow = 1.0;  // in the short one's: more

double Zone(int32_t r, int32_t) {
  return r <= 2 ? 1 : r <= 4 ? 2 : 5;
}
double LinkOf(int32_t r, int32_t c) {
  if (c == 2) return 5;
  if (c == 4 && (r == 3 || r == 4)) return 2;
  return N;
}
bool River(int32_t r, int32_t c) {
  return LinkOf(r, c) > 0;
}

// The control point (row and column, "0 0" for none) with its files in cpDir.
std::string Section(int surfaceWater, const std::string& cpDir = "",
                    const std::string& controlPoint = "0 0") {
  std::vector<std::string> lines = unsat_section::Lines("", cpDir);
  lines[unsat_section::kSurfaceWater] = std::to_string(surfaceWater);
  lines[unsat_section::kControlPoint] = controlPoint;
  lines[6] = "1.2";  // the groundwater table at the bottom of the profile
  std::string text = "[unsatzon_model]\n1\n60\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n[lake_model]\n0\n[other]\n";
}

// The decomposition's lists: the long link handled by process 0, the short one by the last process.
struct Links {
  std::vector<std::unique_ptr<RiverLink>> links;
  std::vector<std::vector<RiverLinkCell>> ownCells;
  std::vector<std::vector<RiverLinkCell>> linkCells;
  // owner(r, c) and the handling process of each link; me the process that builds the lists.
  template <typename Owner>
  Links(Owner&& owner, int32_t longRank, int32_t shortRank, int32_t me, int32_t processes) {
    linkCells.assign(static_cast<size_t>(processes), {});
    const auto make = [&](int32_t id, int32_t handler, std::vector<std::pair<int32_t, int32_t>> cells) {
      auto link = std::make_unique<RiverLink>(id, handler);
      int32_t position = 0;
      for (const auto& [r, c] : cells) {
        link->AddCell(RiverLinkCell{r, c, id, owner(r, c), handler, 500.0 - 10 * r, position++});
      }
      links.push_back(std::move(link));
    };
    make(5, longRank, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}});
    make(2, shortRank, {{3, 4}, {4, 4}});
    for (const std::unique_ptr<RiverLink>& link : links) {
      for (const RiverLinkCell& cell : link->GetCells()) {
        if (cell.owner == me) {
          if (ownCells.size() <= static_cast<size_t>(link->rank)) ownCells.resize(link->rank + 1);
          ownCells[link->rank].push_back(cell);
        }
        if (cell.rank == me) linkCells[cell.owner].push_back(cell);
      }
    }
  }
  RiverLinkData Data() { return RiverLinkData{&links, &ownCells, &linkCells}; }
};

// One unsaturated zone over a share of the basin, run for two sub-steps.
class ZoneRun {
 public:
  ZoneRun(const SyntheticBasin& basin, int32_t rank, bool regions, Links& links, DiagStream* diag,
          const std::string& section = "model.ctl.intern")
      : builder_(basin, rank) {
    const auto grid = [&](double (*value)(int32_t, int32_t)) {
      return builder_.NewGrid([&](int32_t r, int32_t c) { return value(r, c); });
    };
    builder_.Register(1, "zone_grid", "zones.asc", grid(Zone));
    builder_.Register(2, "[elevation_model]", "dem.asc",
                      builder_.NewGrid([](int32_t r, int32_t) { return 500.0 - 10 * r; }));
    builder_.Add("zonegrid_soilmodel", builder_.gridList[1].grid);
    if (regions) {
      builder_.Add("MPIRegions", builder_.RegionsGrid());
      builder_.Add("MPIHelper", builder_.HelperGrid());
    }
    for (const char* layered : kLayerOneGrids) builder_.Add(layered, builder_.FilledGrid(1));
    builder_.Add("root_depth1", builder_.FilledGrid(0.5));
    for (const char* et : kEvapotranspirationGrids) builder_.Add(et, builder_.FilledGrid(0.05));
    builder_.Add("slope_angle", builder_.FilledGrid(30));
    builder_.Add("soil_types", builder_.FilledGrid(1));
    builder_.Add("precipitation", builder_.NewGrid([](int32_t r, int32_t c) { return 0.5 * r + c; }));
    builder_.Add("aquifer_thickness_1", builder_.FilledGrid(10));
    builder_.Add("gw_storage_coeff_1", builder_.FilledGrid(0.1));
    builder_.Add("river_depth", builder_.NewGrid([](int32_t r, int32_t c) { return River(r, c) ? 0.3 : 0; }));
    builder_.Add("river_width", builder_.NewGrid([](int32_t r, int32_t c) { return River(r, c) ? 5 : 0; }));
    builder_.Add("kolmation", builder_.NewGrid([](int32_t r, int32_t c) { return River(r, c) ? 1e-6 : 0; }));
    builder_.Add("river_links", grid(LinkOf));
    builder_.Add("river_infiltration", builder_.FilledGrid(0));
    builder_.Add("river_exfiltration", builder_.FilledGrid(0));
    AddLoamAndMeadow(soils_, landuses_, diag);
    FillThreeZones(zoneTable_, zoneLookup_, 1.0 / 3, 1.0 / 3, 1.0 / 3);
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 3, 5};
    context_.preprocessedName = section;
    context_.settings.outputControl = 1;
    context_.subSteps = kSubSteps;
    context_.soilTable = soils_.data();
    context_.landuseTable = landuses_.data();
    int32_t result = 0;
    model = std::make_unique<unsatzonmodellklasse>(result, diag, "unsatzon_model", context_, registry_, 100,
                                                   nullptr, links.Data());
    model->SetSubSteps(kSubSteps);
    model->groundwaterActive = true;
    model->riverflowTable.assign(4, riverflow_table_entry{});
    model->riverflowTable[3].flowm3s = kLongFlow;
    model->riverflowTable[3].speed = 0.5;
    model->riverflowTable[2].flowm3s = kShortFlow;
    model->riverflowTable[2].speed = 0.5;
    model->soilColumnRiverTable = model->riverflowTable.data();
  }

  // The values of a cell after the run.
  std::vector<double> Cell(int32_t r, int32_t c) {
    std::vector<double> all;
    for (const char* identifier :
         {"directflow", "interflow", "baseflow", "groundwater_recharge", "total_infiltration",
          "river_infiltration", "river_exfiltration", "groundwater_level", "groundwater_distance",
          "SB_1_grid", "real_evaporation", "real_transpiration1", "Percolation"}) {
      const int32_t index = model->FindGrid(identifier, true);
      all.push_back(index > 0 ? model->gridList[index].grid[r][c] : -1.0);
    }
    for (const char* identifier : {"theta", "hydraulic_heads", "q_down"}) {
      double*** stack = model->gridList[model->FindGrid(identifier, true)].stack;
      for (int32_t k = 0; k <= model->n_soil_layers; ++k) all.push_back(stack[r][c][k]);
    }
    return all;
  }

  BasinBuilder builder_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  zone_table_entry zoneTable_[4];
  std::vector<int32_t> zoneLookup_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model;
};

class ReinfiltrationProcesses : public MpiTest {
 protected:
  ReinfiltrationProcesses()
      : dir_(rank, "unsatzon_reinfiltration"),
        diag_(console_, "d.xml", 4),
        whole_(kRows, kCols, 1, [](int32_t, int32_t) { return true; }),
        basin_(kRows, kCols, size, [](int32_t, int32_t) { return true; }) {}

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin whole_;
  SyntheticBasin basin_;
};

TEST_F(ReinfiltrationProcesses, LinksInLinkOrderGiveTheOneProcessGrids) {
  for (int parameter : {2, 3}) {
    SCOPED_TRACE(parameter);
    if (rank == 0) WriteFile("model.ctl.intern", Section(parameter));
    MPI_Barrier(MPI_COMM_WORLD);
    // The whole basin on this process alone, every link its own.
    Links alone([&](int32_t, int32_t) { return rank; }, rank, rank, rank, size);
    std::vector<std::vector<double>> reference(static_cast<size_t>(kRows + 1) * (kCols + 1));
    {
      ZoneRun run(whole_, 0, false, alone, &diag_);
      ASSERT_GT(run.model->prepareMPIReinfiltration(), 0) << console_.str();
      for (int s = 1; s <= kSubSteps; ++s) run.model->CalcSubStep(ModelDate{2020, 7, 15, 6, 0}, s);
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c)
          reference[static_cast<size_t>(r * (kCols + 1) + c)] = run.Cell(r, c);
      }
      run.model->FinishModel(false);
    }

    Links links([&](int32_t r, int32_t c) { return basin_.Owner(r, c); }, 0, size - 1, rank, size);
    ZoneRun run(basin_, rank, true, links, &diag_);
    unsatzonmodellklasse& m = *run.model;
    const int64_t values = m.prepareMPIReinfiltration();
    EXPECT_GT(values, 0);
    // Every process counts the same record.
    int64_t highest = 0;
    MPI_Allreduce(&values, &highest, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
    EXPECT_EQ(values, highest);
    EXPECT_EQ(m.linkRowCellCount, (rank == 0 ? 6 : 0) + (rank == size - 1 ? 2 : 0));
    // A halo row above the band comes back after the pass.
    double** zones = m.gridList[1].grid;
    double* above = m.firstRow > 1 ? zones[m.firstRow - 1] : nullptr;
    std::vector<double> exchanged;
    for (int s = 1; s <= kSubSteps; ++s) {
      const double before = m.riverflowTable[3].exchangeMean;
      m.CalcSubStep(ModelDate{2020, 7, 15, 6, 0}, s);
      EXPECT_FALSE(m.linkRowAttached);
      if (m.firstRow > 1) {
        EXPECT_EQ(zones[m.firstRow - 1], above);
      }
      exchanged.push_back(m.riverflowTable[3].exchangeMean - before);
    }
    for (int32_t r = m.firstRow; r <= m.lastRow; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        if (basin_.Owner(r, c) != rank) continue;
        const std::vector<double> mine = run.Cell(r, c);
        const std::vector<double>& theirs = reference[static_cast<size_t>(r * (kCols + 1) + c)];
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t i = 0; i < mine.size(); ++i)
          EXPECT_EQ(mine[i], theirs[i]) << r << "," << c << " value " << i;
      }
    }
    // The long link took exactly what its river carried in each sub-step, the first cell first.
    for (int s = 0; s < kSubSteps; ++s) {
      double total = 0;
      MPI_Allreduce(&exchanged[static_cast<size_t>(s)], &total, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_NEAR(total, kLongFlow / kSubSteps / kSubSteps, 1e-18) << s;
      EXPECT_LE(total, kLongFlow / kSubSteps / kSubSteps * (1 + 1e-12)) << s;
    }
    const std::vector<double>& top = reference[static_cast<size_t>(1 * (kCols + 1) + 2)];
    const std::vector<double>& bottom = reference[static_cast<size_t>(6 * (kCols + 1) + 2)];
    EXPECT_GT(top[5], 0);
    EXPECT_EQ(bottom[5], 0);
    // The short link's river carries more than both its cells take: both take.
    EXPECT_GT(reference[static_cast<size_t>(3 * (kCols + 1) + 4)][5], 0);
    EXPECT_GT(reference[static_cast<size_t>(4 * (kCols + 1) + 4)][5], 0);
    m.FinishModel(false);
  }
}

// The control cell (2, 2) is a cell of the long link, which process 0 computes for the process that
// owns the cell (the band of the top rows): the soil pass's detail rows reach the owner's files, which equal
// those of the whole basin on one process, every row of every sub-step present.
TEST_F(ReinfiltrationProcesses, ControlCellOfALinkReachesItsOwnersFiles) {
  // Every process runs the whole basin alone, its collectives alongside, in a directory of its own.
  const std::string alone = "alone" + std::to_string(rank) + "/";
  std::filesystem::create_directories(alone);
  WriteFile(alone + "model.ctl.intern", Section(2, alone, "2 2"));
  if (rank == 0) {
    std::filesystem::create_directories("split");
    WriteFile("split.ctl.intern", Section(2, "split/", "2 2"));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  {
    Links links([&](int32_t, int32_t) { return rank; }, rank, rank, rank, size);
    ZoneRun run(whole_, 0, false, links, &diag_, alone + "model.ctl.intern");
    ASSERT_GT(run.model->prepareMPIReinfiltration(), 0) << console_.str();
    for (int s = 1; s <= kSubSteps; ++s) run.model->CalcSubStep(ModelDate{2020, 7, 15, 6 + s, 0}, s);
    run.model->FlushBuffers();
    run.model->FinishModel(false);
  }
  {
    Links links([&](int32_t r, int32_t c) { return basin_.Owner(r, c); }, 0, size - 1, rank, size);
    ZoneRun run(basin_, rank, true, links, &diag_, "split.ctl.intern");
    ASSERT_GT(run.model->prepareMPIReinfiltration(), 0) << console_.str();
    for (int s = 1; s <= kSubSteps; ++s) run.model->CalcSubStep(ModelDate{2020, 7, 15, 6 + s, 0}, s);
    run.model->FlushBuffers();
    run.model->FinishModel(false);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  // Without "MPIRegions" process 0 holds the control cell of the whole basin: its files are the
  // reference.
  for (const char* file : {"other.txt", "etr.txt", "interflow.txt", "theta.txt", "qbottom.txt"}) {
    if (rank != 0) break;
    SCOPED_TRACE(file);
    const std::string expected = ReadFile(alone + file);
    // The first line, then one row per sub-step.
    EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 1 + kSubSteps) << expected;
    EXPECT_EQ(ReadFile(std::string("split/") + file), expected);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
