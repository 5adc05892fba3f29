// Two-dimensional multi-layer groundwater flow (section "groundwater_flow", required): the set-up of
// its layers, grids and start heads from "[groundwater_flow]", "[groundwater_tuning]" and
// "[lake_model]", the sub-step with the soil, the two head solvers of a layer and sub-step, the step
// output and the control-point file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/row_ordered_sums.h"
#include "groundwater/head_solver_kernels.h"

struct riverflow_table_entry;

class gwflowclass : public teilmodellklasse {
 public:
  // The zones are those of the unsaturated zone. result receives 0 or the code of the failure,
  // which is also thrown. Off in routing-only and response-unit mode.
  gwflowclass(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
              statistics_registry_entry* registry, int32_t registryCapacity,
              irrigation_table_entry* irrigationTable, const ZoneSet* zones = nullptr);
  ~gwflowclass() override;

  void DeleteModule() override;
  void SetSubSteps(int32_t number) override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  // The grid of tracer k's concentration in the layer that the fields' wells pump from (the lowest),
  // whose water the irrigation gives the fields; empty without the tracer.
  std::string WellWaterConcentrationGrid(int32_t k) const;

  // "[lake_model]": the lake flow control and initialisation method, checked against the pond grid.
  virtual void ReadLakeModelSection(const std::string& section);
  // The transmissivities of every layer's interfaces from the heads of the sub-step.
  virtual void CalcTransmissivities();
  // Appends the buffered rows of the control-point file and empties the buffer; nothing when empty.
  virtual void FlushControlPointFile();
  // The Darcy flows of every layer (m/s, towards the east and the south).
  virtual void CalcFlows();
  // The cells of this process whose head turned back beyond maxerror_allowed; their amplitude sum
  // and maximum go to amplitudeSum and amplitudeMaximum.
  virtual double CountOscillations(double** head, double** start, double** previous);
  // One sweep of the point iteration over layer's heads (method 1): the largest change that counts
  // towards convergence. The adaptive factors of the sweep go to adaptiveFactorSum and
  // adaptiveFactorCount (0 without adaptive relaxation).
  virtual double SolveSOR(int32_t layer);
  // The point iteration of layer over a sub-step: its fixed heads set and its cells prepared, sweeps
  // until the largest counted change over all processes is at most maxerror_allowed or maxiter
  // sweeps are done (at least one). Their number goes to iterationCount, the last largest change to
  // largestChange, the adaptive factors of the last sweep as with SolveSOR.
  virtual void SolvePointIteration(int32_t layer);
  // The bytes a sweep of the point iteration reads of the layer last prepared: the coefficients of
  // its cells and a row of heads per own row.
  size_t PointLayerBytes() const;
  // One pass of the line solver over layer's heads (method 2): the largest change.
  virtual double SolveLineIteration(int32_t layer);
  virtual void SetQgLink(double** Qg);
  virtual void SetRiverflowTable(riverflow_table_entry* table);
  virtual void BeginStep(const ModelDate& when, int32_t subStep);
  virtual void SolveGroundwater(const ModelDate& when, int32_t subStep);
  virtual void WriteGrids(const ModelDate& when, int32_t subStep);
  virtual void FlushBuffers();

  // Set by the application: the soil columns run and hold the top layer's water, so its tracer is
  // theirs (the layer's flows hand them their loads); without them the layer mixes its own tracer.
  bool soilColumnsHoldTopLayer = false;

  // A grid of the module's own, with its grid-list entry and its rows.
  struct OwnGrid {
    double** grid = nullptr;
    int32_t entry = 0;
    int32_t first = 1;
    int32_t last = 0;
  };

  // One aquifer layer: its input grids (borrowed) and its own grids.
  struct AquiferLayer {
    double** fixedHead = nullptr;           // "gw_boundary_fix_h_": a value other than nodata fixes the head
    double** fixedFlux = nullptr;           // "gw_boundary_fix_q_": above nodata a source in m/s
    double** thickness = nullptr;           // "aquifer_thickness_", m (layer 1: the soil column's depth)
    double** conductivityX = nullptr;       // "gw_k_x_", m/s
    double** conductivityY = nullptr;       // "gw_k_y_", m/s
    double** storage = nullptr;             // "gw_storage_coeff_"
    double** leakageCoefficient = nullptr;  // "gw_kolmation_" with the layer below; none for the last
    int32_t thicknessEntry = 0;

    OwnGrid head;             // "gw_head_", band rows
    OwnGrid startHead;        // "gw_head_old_", band rows
    OwnGrid previousHead;     // "gw_head_old_old_", band rows
    OwnGrid iterateHead;      // "gw_head_old_old_" as well, own rows; with adaptive relaxation only
    OwnGrid transmissivityX;  // "gw_transmissivity_x_", band rows; between (r, c) and (r, c + 1)
    OwnGrid transmissivityY;  // "gw_transmissivity_y_", band rows; between (r, c) and (r + 1, c)
    OwnGrid flowX;            // "gw_flow_x_", band rows
    OwnGrid flowY;            // "gw_flow_y_", band rows
    OwnGrid balance;          // "gw_balance", own rows
    OwnGrid leakage;          // "gw_leakage_", own rows; m/s into the layer below
    OwnGrid upperLimit;       // "aquifer_upper_limit", band rows

    std::string headFile;
    std::string startHeadFile;  // the head file with "_old" before its last dot
    std::string flowXFile;
    std::string flowYFile;
    std::string balanceFile;
    int32_t headCode = 0;
    int32_t flowXCode = 0;
    int32_t flowYCode = 0;
    int32_t balanceCode = 0;
  };

  // The start-of-step head file name of a head file name: "_old" before the last dot, or appended.
  static std::string StartHeadFileName(const std::string& headFile);
  // The frozen-depth scaling that one line of "[groundwater_tuning]" sets, given the value before.
  static double TuningValue(const std::string& line, double before);

  // --- settings of "[groundwater_flow]" ---
  int32_t method = 0;  // 1 point iteration, 2 line solver, else heads stay
  int32_t maxiter = 0;
  double maxerror_allowed = 0;  // m
  double alpha = 1;
  double sorParameter = 1;
  int32_t adaptiveRelaxation = 0;  // 1: the sor-parameter was 0 or less
  int32_t layerCount = 0;
  int32_t controlRow = 0;  // 0 or less: no control point
  int32_t controlColumn = 0;
  std::string controlPointFile;
  int32_t usePondFlag = 0;
  int32_t pondGridFound = 0;
  double frozenDepthScaling = 1.0;
  int32_t lakeFlowControl = 0;
  int32_t lakeInitialisation = 0;

  // --- input grids of the other subsystems (borrowed) ---
  double** elevation = nullptr;
  double** groundwaterRecharge = nullptr;
  double** groundwaterDistance = nullptr;  // m, negative below the surface
  double** soilTypes = nullptr;
  double** baseflow = nullptr;
  double** irrigationAmounts = nullptr;  // "irrigation_amounts", mm per step; with irrigation only
  double** irrigationCodes = nullptr;    // "irrigation_codes"
  double** cellSizeX = nullptr;  // with "RelCellArea" only
  double** cellSizeY = nullptr;
  double** glacierFraction = nullptr;
  double** pondGrid = nullptr;  // "ponding_storage", mm, when the pond grid is used
  double** lakeCodes = nullptr;
  double** permafrostGrid = nullptr;
  double** frozenSoilGrid = nullptr;
  double** siltingUpStorage = nullptr;  // "SurfStorSiltingUp", mm
  int32_t distanceEntry = 0;
  int32_t baseflowEntry = 0;
  int32_t pondEntry = -1;
  int32_t permafrostEntry = -1;
  int32_t frozenSoilEntry = -1;

  std::vector<AquiferLayer> layers;  // 1..layerCount

  // --- solver bookkeeping ---
  double adaptiveFactorSum = 0;
  double adaptiveFactorCount = 0;
  int32_t iterationCount = 0;
  double largestChange = 0;  // of the last iteration, over all processes
  // The bytes of the core's own cache that the point iteration's sweeps on one thread may fill (2 MB
  // on this machine's cores, less what else the loop touches): a layer whose cells and heads
  // (PointLayerBytes) fit is swept one sweep at a time, a larger one in blocks of sweeps over a window
  // of rows of this size.
  size_t pointBlockBytes = size_t{1} << 20;
  // The oscillations of the last sub-step that wrote a report line (CountOscillations).
  int64_t oscillationCount = 0;
  double amplitudeSum = 0;
  double amplitudeMaximum = 0;

  // The control-point rows held until they are written: per row the date (year, month, day, hour,
  // minute) and six values per layer, row k at 5 k and 6 layerCount k. Their memory grows as rows
  // are recorded, up to the capacity's rows, and is kept for the rows after a flush.
  std::vector<int64_t> controlPointDates;
  std::vector<double> controlPointValues;
  int64_t controlPointCapacity = 0;  // rows; 0 where no control-point file is written
  int64_t controlPointFill = 0;
  // Rows a buffer of 2097152 bytes holds for layers layers.
  static int64_t ControlPointCapacity(int32_t layers);
  RowOrderedSums adaptiveFactors;  // factor and count per row of the last sweep

  // One tracer in the aquifer: per layer its store of concentrations with its zone table, statistic
  // and file names; the flux grid takes the mixed concentrations of the layer being computed. The top
  // layer's water is that of the soil columns' saturated layers: its store is their concentration,
  // which the soil columns write, and it holds no load of its own.
  struct TracerLayer {
    std::vector<zone_table_entry> zones;  // 0..zoneCount, the statistic's accumulators
    std::unique_ptr<zonalstatistic> statistic;
    std::string statisticsFile;
    std::string gridFile;
    OwnGrid store;  // "concstor_tracer_<k>_layer_<l>_groundwater_flow", band rows
    // The load that the layer's flows do not explain (what left or came in at the fixed heads and
    // the wells, and with the water its heads stored beyond its flows), summed over the step's
    // sub-steps per cell, and its statistic (the basin's sum every step).
    OwnGrid boundaryLoad;
    std::vector<zone_table_entry> boundaryZones;
    std::unique_ptr<zonalstatistic> boundaryStatistic;
    std::string boundaryFile;
  };
  struct AquiferTracer {
    bool radioactive = false;
    double decayPerSubStep = 1;  // kept here: the shared tracer entry serves every module
    std::vector<TracerLayer> layers;  // 1..layerCount
    OwnGrid flux;                     // "concflux_tracer_<k>_groundwater_flow", band rows
    // The load the top layer's flows brought each cell in the last sub-step (concentration x mm over
    // the cell; negative where they took more than they brought): the soil columns, which hold the
    // top layer's water in their saturated layers, take it in the next sub-step with the water.
    // "concload_tracer_<k>_layer_1_groundwater_flow", band rows.
    OwnGrid topLoad;
  };
  std::vector<AquiferTracer> aquiferTracers;  // 1..tracerCount

  double** Qg = nullptr;                             // not owned, not read
  riverflow_table_entry* riverflowTable = nullptr;  // not owned, not read

 protected:
  // Construction that keeps an active module instead of refusing it, for the tests of what is
  // built of it.
  struct KeepActive {};
  gwflowclass(KeepActive, int32_t& result, DiagStream* diag, const std::string& sectionName,
              const RunContext& context, const ZoneSet* zones = nullptr);

 private:
  void Build();
  void ReadSection();
  void ReadPondFlag();
  void ReadLayerFiles();
  void ReadTuning();
  // The look-ups of the grids of other subsystems, all in one place.
  void TakeInputGrids();
  void CheckAquiferData();
  // Nodata or a head beyond any ground at a cell of the aquifer in the start heads read from file
  // ends the construction on every process. Collective.
  void CheckStartHeads(int32_t l, double** head, const std::string& file);
  void SetSoilDepthAsLayerOneThickness();
  void MakeOwnGrids();
  void MakeStartHeads(AquiferLayer& layer);
  void MakeLayerGrids(int32_t l);
  int32_t NextEntry();
  OwnGrid& Register(OwnGrid& own, const std::string& fileName, const std::string& identifier, int32_t code);
  void FreeOwnGrids();

  // The sub-step (gwflowclass_step.cpp).
  void CalcLeakage(int32_t l);
  void InitSubStepHeads(int32_t l);
  void CalcLayerTransmissivities(int32_t l);
  void CalcLayerFlows(int32_t l);
  void CalcBalances(int32_t l, double dt);
  void SetNodataHeads(int32_t l);
  // The tracers (gwflowclass_tracers.cpp).
  void MakeAquiferTracer(int32_t k, statistics_registry_entry* registry, int32_t capacity);
  void FreeAquiferTracers();
  void DecayTracers(int32_t l, int32_t r, int32_t c);
  void StoreMixedConcentrations(int32_t l);
  void MakeBoundaryStatistic(int32_t k, int32_t l, statistics_registry_entry* registry, int32_t capacity);
  void WriteBoundaryLoads(const ModelDate& when);
  bool ReportDue(int64_t minute, int64_t hour) const;
  // The control point (gwflowclass_output.cpp).
  bool ControlCellHere() const;
  void CreateControlPointFile();
  void RecordControlPoint();

  // Inline: the cell passes of every sub-step ask them for each cell.
  bool ValidCell(int32_t r, int32_t c) const {
    if (r < firstRow || r > lastRow) return false;
    if (c < rowExtents[r].firstCol || c > rowExtents[r].lastCol) return false;
    return zoneGrid[r][c] != nodata && (mpiRegions == nullptr || mpiRegions[r][c] == rank);
  }
  bool ActiveCell(int32_t r, int32_t c) const { return ValidCell(r, c) && GlacierFraction(r, c) < 1; }
  // The same for a cell of the own rows' extents, which the cell passes visit: no bounds to test.
  bool OwnActiveCell(int32_t r, int32_t c) const { return OwnValidCell(r, c) && GlacierFraction(r, c) < 1; }
  double GlacierFraction(int32_t r, int32_t c) const {
    if (glacierFraction == nullptr) return 0;
    return std::clamp(glacierFraction[r][c], 0.0, 1.0);
  }
  double CellDx(int32_t r, int32_t c) const { return cellSizeX != nullptr ? cellSizeX[r][c] : cellsize; }
  double CellDy(int32_t r, int32_t c) const { return cellSizeY != nullptr ? cellSizeY[r][c] : cellsize; }
  int32_t BandFirst() const { return firstRow > 1 ? firstRow - 1 : firstRow; }
  int32_t BandLast() const { return lastRow < nrows ? lastRow + 1 : lastRow; }
  double SubStepSeconds() const { return 60 * interval / subSteps; }
  // The rate (m/s) at which the wells of a field watered from groundwater take the step's irrigation
  // out of the lowest layer, which holds the water they pump: 0 in any other cell and layer.
  // Inline: the cell passes ask it for every cell of every layer, and only the lowest has wells.
  double PumpingRate(const AquiferLayer& layer, int32_t r, int32_t c) const {
    if (irrigationAmounts == nullptr || &layer != &layers[layerCount]) return 0;
    return WellPumpingRate(r, c);
  }
  // The same for the lowest layer with irrigation.
  double WellPumpingRate(int32_t r, int32_t c) const;
  // What enters a cell of the layer besides its flows (m/s): the fixed flux less what the wells take.
  double CellSource(const AquiferLayer& layer, int32_t r, int32_t c) const {
    const double q = layer.fixedFlux[r][c];
    return (q != nodata ? q : 0) - PumpingRate(layer, r, c);
  }

  // The line solver (gwflowclass_solvers.cpp).
  struct Piece {
    int32_t row = 0;
    int32_t first = 0;
    int32_t last = -1;
    int32_t westOwner = -1;  // the process of the run's part before, -1 when it begins here
    int32_t eastOwner = -1;  // the process of the run's part after, -1 when it ends here
    size_t offset = 0;       // of its equations in the piece store
  };
  int32_t Owner(int32_t r, int32_t c) const;
  void SetFixedHeads(AquiferLayer& layer, bool pointIteration);
  // What the sweeps of layer l read of each cell and never change, once its fixed heads are set.
  void PreparePointCells(int32_t l);
  // The cells open on every side among the prepared cells of segment (2 (r - firstRow) + colour) of
  // pointCells_, taken two by two into pointPairs_ from pointRowBegin_[segment] / 2 on; the others
  // stay at the segment's begin (the last of an odd number of open cells after them). The segment's
  // ends go to pointCellEnd_ and pointPairEnd_.
  void PairCellsOpenOnEverySide(size_t segment);
  // One sweep of the point iteration over layer l, its cells prepared (SolveSOR without the set-up).
  double PointIterationSweep(int32_t l);
  void MarkHaloRows();
  // The cells of colour (0: r + c even) in row r swept once: the largest change of the row that
  // counts towards convergence.
  // The cells of one colour of row r in the point iteration (pointCells_[begin, end) and the pairs
  // pointPairs_[pairBegin, pairEnd)) and the rows of grid h that a sweep of them reads: the row itself
  // and those north and south of it (the edge row beyond the grid).
  struct PointSweepRow {
    size_t begin;
    size_t end;
    size_t pairBegin;  // the pairs of the row's cells open on every side: pointPairs_[pairBegin, pairEnd)
    size_t pairEnd;
    double* heads;
    const double* north;
    const double* south;
  };
  PointSweepRow PointSweepRowOf(double** h, int32_t r, int32_t colour) const;
  double SweepRow(AquiferLayer& layer, int32_t r, int32_t colour);
  // The same for a row that reads the start heads (alpha below 1 or a start head not finite) or with
  // adaptive relaxation.
  double SweepRowWithStartHeads(AquiferLayer& layer, int32_t r, int32_t colour);
  // The sweeps of a sub-step on one thread (SolvePointIteration): one at a time when the layer fits
  // pointBlockBytes, else several in one pass over the rows.
  void SweepsInBlocks(AquiferLayer& layer);
  bool LineNeighbour(int32_t r, int32_t c, int32_t nr, int32_t nc) const;
  void ClassifyRow(const AquiferLayer& layer, int32_t r, head_solver::LineCell* kinds, uint8_t* joinsEast) const;
  head_solver::LineEquation LineEquationAt(const AquiferLayer& layer, int32_t r, int32_t c, double dt,
                                           const head_solver::Run& run) const;
  bool RunIsOwn(int32_t r, const head_solver::Run& run) const;
  double LineRow(AquiferLayer& layer, int32_t r, double dt, int32_t thread);
  double SolveSplitRuns(AquiferLayer& layer, double dt);
  void PrepareWorkArrays();

  // The cells of the point iteration's sweeps (PreparePointCells): those of own row r and colour k
  // (r + c even: 0) at [pointRowBegin_[2 (r - firstRow) + k], pointRowBegin_[2 (r - firstRow) + k + 1]).
  std::vector<head_solver::PointCellCoefficients> pointCells_;
  std::vector<head_solver::PointCellCrossing> pointCrossings_;  // at the same places as pointCells_
  std::vector<size_t> pointRowBegin_;
  // The cells of the rows that the sweeps take without the start heads (pointRowImplicit_) open on
  // every side, two by two (PairCellsOpenOnEverySide): those of segment k at [pointRowBegin_[k] / 2,
  // pointPairEnd_[k]), and the other cells of the segment at [pointRowBegin_[k], pointCellEnd_[k]).
  std::vector<head_solver::PointCellPair> pointPairs_;
  std::vector<head_solver::PointCellCrossing> pointPairCrossings_;  // two per pair
  std::vector<size_t> pointCellEnd_;
  std::vector<size_t> pointPairEnd_;
  std::vector<char> pointRowImplicit_;  // per own row: alpha = 1 and every neighbour's start head finite
  std::vector<double> pointEdgeRow_;    // stands for the rows beyond the grid's edge
  std::vector<double> rowChange_;          // largest change per row of the last pass
  std::vector<char> haloRows_;             // per own row: its colour 1 waits for the halo (MarkHaloRows)
  std::vector<double> sweepChange_;        // the same of the point iteration's sweeps, two by turns
  std::vector<double> blockChanges_;       // the same of each sweep of a block (SweepsInBlocks)
  std::vector<double> blockStart_;         // the heads of the own rows' extents at the start of a block
  std::vector<char> rowSplit_;             // rows with a run that another process continues
  std::vector<std::vector<double>> work_;  // per thread: sub, diag, super, rhs, x of a row
  std::vector<std::vector<head_solver::LineCell>> kinds_;  // per thread
  std::vector<std::vector<uint8_t>> joins_;                // per thread
  std::vector<Piece> pieces_;
  std::vector<double> pieceStore_;  // sub, diag, super, rhs, x of every piece's cells
  std::vector<head_solver::EliminatedEquation> forwardMessages_;
  std::vector<double> backwardMessages_;
  int32_t lastEntry_ = 0;
  RowOrderedSums oscillations_;  // count and amplitude sum per row
  std::vector<double> rowAmplitudeMaximum_;
};
