// Exchange between processes on a 2000 x 2000 grid: one halo exchange and one gather to process 0,
// beside one pass over the cells of each process and one over the whole grid. Then the link-row
// exchange of the unsaturated zone on a basin of 1000 x 1000 cells with 1 % river cells (ten river
// links, each a whole column, their processes taken in turn): the records of every link cell sent to
// the link's process and back, against one soil sub-step of the process's share (six loam layers,
// the exchange included). Run under the MPI launcher on 2 processes or more, e.g. mpirun -np 4
// kalvo_exchange_bench (on one process nothing moves, and it refuses to run); times are the slowest
// process's, per iteration.
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "parallel/communicator.h"
#include "support/basin_builder.h"
#include "support/basin_process.h"
#include "support/shared_dir.h"
#include "support/synthetic_basin.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr int32_t kSide = 2000;
constexpr int kIterations = 20;

const parallel::Communicator& World() {
  return parallel::Communicator::World();
}

int Rank() {
  return World().Rank();
}

int Size() {
  return World().Size();
}

// The grid divided over the processes of the run, made once.
struct Domain {
  Domain()
      : basin(
            kSide, kSide, Size(), [](int32_t, int32_t) { return true; }, Rank()),
        process(basin, Rank(), nullptr) {
    grid = process.NewGrid(0);
    process.ForOwnCells([&](int32_t r, int32_t c) { grid[r][c] = r + 0.001 * c; });
    index = process.Add("bench_grid", grid);
  }
  SyntheticBasin basin;
  BasinProcess process;
  double** grid = nullptr;
  int32_t index = 0;
};

Domain& TheDomain() {
  static Domain domain;
  return domain;
}

// Times body on every process and reports the slowest, so that all processes agree.
template <typename Body>
void TimeCollective(benchmark::State& state, Body&& body) {
  for (auto _ : state) {
    World().Barrier();
    const double start = World().Seconds();
    body();
    state.SetIterationTime(World().MaximumOverAll(World().Seconds() - start));
  }
  state.counters["processes"] = Size();
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HaloExchange(benchmark::State& state) {
  Domain& domain = TheDomain();
  TimeCollective(state, [&] { domain.process.object.ExchangeHalo(domain.index); });
  int64_t haloCells = 0;
  for (const exchange_list_entry& e : domain.process.part.receives) haloCells += e.count;
  state.counters["halo_cells"] = static_cast<double>(haloCells);
}
BENCHMARK(BM_HaloExchange)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GatherGrid(benchmark::State& state) {
  Domain& domain = TheDomain();
  TimeCollective(state, [&] { domain.process.object.MPIGatherGrid(domain.index); });
  const double gathered =
      static_cast<double>(kSide) * kSide - static_cast<double>(domain.basin.processes[0].cells);
  state.counters["MB_per_s"] =
      benchmark::Counter(gathered * 8 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GatherGrid)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

// One pass of a simple per-cell update: over each process's own cells (Arg 0), or over the whole
// grid on every process (Arg 1), as the cell loops of the model run them.
void BM_CellPass(benchmark::State& state) {
  Domain& domain = TheDomain();
  const bool whole = state.range(0) == 1;
  const SyntheticBasin::Process& part = domain.process.part;
  const int32_t first = whole ? 1 : part.firstRow;
  const int32_t last = whole ? kSide : part.lastRow;
  std::unique_ptr<double[]> storage(new double[static_cast<size_t>(kSide + 1) * (kSide + 1)]());
  double* values = storage.get();
  TimeCollective(state, [&] {
#pragma omp parallel for schedule(runtime)
    for (int32_t r = first; r <= last; ++r) {
      double* row = values + static_cast<size_t>(r) * (kSide + 1);
      const int32_t c0 = whole ? 1 : part.extents[r].firstCol;
      const int32_t c1 = whole ? kSide : part.extents[r].lastCol;
      for (int32_t c = c0; c <= c1; ++c) {
        if (!whole && domain.process.object.mpiRegions[r][c] != domain.process.object.rank) continue;
        row[c] = 0.99 * row[c] + std::sqrt(static_cast<double>(c)) * 0.01;
      }
    }
    benchmark::DoNotOptimize(values[kSide]);
  });
}
BENCHMARK(BM_CellPass)
    ->ArgName("whole_grid")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The unsaturated zone over this process's share of a 1000 x 1000 basin in three subbasins (codes
// 1, 2, 5 by rows), with ten river links down columns 50, 150, .., 950 (1 % of the cells), the
// groundwater model's flag set and rivers that carry more than their cells take.
class LinkBasin {
 public:
  static constexpr int32_t kRows = 1000;
  static constexpr int32_t kCols = 1000;
  static constexpr int32_t kLinks = 10;
  static constexpr int kSubSteps = 2;

  static double Zone(int32_t r) { return r <= kRows / 3 ? 1 : r <= 2 * kRows / 3 ? 2 : 5; }
  static bool River(int32_t c) { return c % (kCols / kLinks) == kCols / kLinks / 2; }
  static int32_t LinkIndex(int32_t c) { return c / (kCols / kLinks); }
  static double LinkId(int32_t c) {
    static constexpr int32_t kCodes[] = {1, 2, 5};
    return kCodes[LinkIndex(c) % 3];
  }

  LinkBasin()
      : dir_(Rank(), "exchange_bench"),
        diag_(console_, "bench.xml", 0),
        basin_(
            kRows, kCols, Size(), [](int32_t, int32_t) { return true; }, Rank()),
        builder_(basin_, Rank()) {
    MakeLinks();
    if (Rank() == 0) {
      std::vector<std::string> lines = unsat_section::Lines("", "");
      lines[unsat_section::kSurfaceWater] = "2";
      lines[6] = "1.2";  // the groundwater table at the bottom of the profile
      std::string text = "[unsatzon_model]\n1\n60\n";
      for (const std::string& line : lines) text += line + "\n";
      std::ofstream("model.ctl.intern") << text << "\n[lake_model]\n0\n[other]\n";
    }
    World().Barrier();
    const auto riverGrid = [&](double inRiver) {
      return builder_.NewGrid([inRiver](int32_t, int32_t c) { return River(c) ? inRiver : 0.0; });
    };
    builder_.Register(1, "zone_grid", "zones.asc",
                      builder_.NewGrid([](int32_t r, int32_t) { return Zone(r); }));
    builder_.Register(2, "[elevation_model]", "dem.asc",
                      builder_.NewGrid([](int32_t r, int32_t) { return 600.0 - 0.1 * r; }));
    builder_.Add("zonegrid_soilmodel", builder_.gridList[1].grid);
    builder_.Add("MPIRegions", builder_.RegionsGrid());
    builder_.Add("MPIHelper", builder_.HelperGrid());
    for (const char* layered : kLayerOneGrids) builder_.Add(layered, builder_.FilledGrid(1));
    builder_.Add("root_depth1", builder_.FilledGrid(0.5));
    for (const char* et : kEvapotranspirationGrids) builder_.Add(et, builder_.FilledGrid(0.05));
    builder_.Add("slope_angle", builder_.FilledGrid(5));
    builder_.Add("soil_types", builder_.FilledGrid(1));
    builder_.Add("precipitation", builder_.FilledGrid(1));
    builder_.Add("aquifer_thickness_1", builder_.FilledGrid(10));
    builder_.Add("gw_storage_coeff_1", builder_.FilledGrid(0.1));
    builder_.Add("river_depth", riverGrid(0.3));
    builder_.Add("river_width", riverGrid(5));
    builder_.Add("kolmation", riverGrid(1e-6));
    builder_.Add("river_links", builder_.NewGrid([](int32_t, int32_t c) {
      return River(c) ? LinkId(c) : SyntheticBasin::kNodata;
    }));
    builder_.Add("river_infiltration", builder_.FilledGrid(0));
    builder_.Add("river_exfiltration", builder_.FilledGrid(0));
    AddLoamAndMeadow(soils_, landuses_, &diag_);
    FillThreeZones(zoneTable_, zoneLookup_, 1.0 / 3, 1.0 / 3, 1.0 / 3);
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 3, 5};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.subSteps = kSubSteps;
    context_.soilTable = soils_.data();
    context_.landuseTable = landuses_.data();
    int32_t result = 0;
    model = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_, 100,
                                                   nullptr, RiverLinkData{&links_, &ownCells_, &linkCells_});
    model->SetSubSteps(kSubSteps);
    model->groundwaterActive = true;
    model->riverflowTable.assign(4, riverflow_table_entry{});
    for (size_t p = 1; p <= 3; ++p) {
      model->riverflowTable[p].flowm3s = 1.0;
      model->riverflowTable[p].speed = 0.5;
    }
    model->soilColumnRiverTable = model->riverflowTable.data();
    valuesPerCell = model->prepareMPIReinfiltration();
  }
  ~LinkBasin() { model->FinishModel(false); }

  void SubStep(int64_t step) {
    model->CalcSubStep(ModelDate{2020, 7, 15, (step / kSubSteps) % 24, 0},
                       static_cast<int32_t>(step % kSubSteps) + 1);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinBuilder builder_;
  std::vector<std::unique_ptr<RiverLink>> links_;
  std::vector<std::vector<RiverLinkCell>> ownCells_;
  std::vector<std::vector<RiverLinkCell>> linkCells_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  zone_table_entry zoneTable_[4];
  std::vector<int32_t> zoneLookup_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model;
  int64_t valuesPerCell = 0;

 private:
  // The decomposition's lists: the cells of each link from the top, the links' processes in turn.
  void MakeLinks() {
    const int32_t me = Rank();
    linkCells_.assign(static_cast<size_t>(Size()), {});
    ownCells_.assign(static_cast<size_t>(Size()), {});
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!River(c)) continue;
      const int32_t id = static_cast<int32_t>(LinkId(c));
      const int32_t handler = LinkIndex(c) % Size();
      auto link = std::make_unique<RiverLink>(id, handler);
      for (int32_t r = 1; r <= kRows; ++r) {
        const RiverLinkCell cell{r, c, id, basin_.Owner(r, c), handler, 600.0 - 0.1 * r, r - 1};
        link->AddCell(cell);
        if (cell.owner == me) ownCells_[static_cast<size_t>(handler)].push_back(cell);
        if (handler == me) linkCells_[static_cast<size_t>(cell.owner)].push_back(cell);
      }
      links_.push_back(std::move(link));
    }
  }
};

// Per iteration: the exchange alone (the link cells to their links' processes and back, without a
// soil pass between) as the time, and one soil sub-step (the exchange within it) beside it; the ratio
// of the two is the exchange's share of the sub-step.
void BM_LinkRowExchange(benchmark::State& state) {
  LinkBasin basin;
  int64_t step = 0;
  basin.SubStep(step++);  // touches every page
  double exchange = 0;
  double subStep = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    World().Barrier();
    double start = World().Seconds();
    basin.model->SendReinfiltrationCells();
    basin.model->ReturnReinfiltrationCells();
    const double took = World().MaximumOverAll(World().Seconds() - start);
    World().Barrier();
    start = World().Seconds();
    basin.SubStep(step++);
    subStep += World().MaximumOverAll(World().Seconds() - start);
    exchange += took;
    ++passes;
    state.SetIterationTime(took);
  }
  int64_t cells = basin.model->linkRowCellCount;
  MPI_Allreduce(MPI_IN_PLACE, &cells, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  state.counters["processes"] = Size();
  state.counters["link_cells"] = static_cast<double>(cells);
  state.counters["values_per_cell"] = static_cast<double>(basin.valuesPerCell);
  state.counters["substep_ms"] = 1e3 * subStep / static_cast<double>(passes);
  state.counters["exchange_percent_of_substep"] = 100 * exchange / subStep;
}
BENCHMARK(BM_LinkRowExchange)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processes other than 0 run every benchmark in step with process 0 but report nothing.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  parallel::StartProcesses(argc, argv);
  if (Size() < 2) {
    std::fprintf(stderr, "kalvo_exchange_bench: run it on 2 processes or more (mpirun -np 2 ...)\n");
    parallel::EndProcesses();
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (Rank() == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  parallel::EndProcesses();
  return 0;
}
