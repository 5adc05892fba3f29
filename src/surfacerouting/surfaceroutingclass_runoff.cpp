// Surface routing: the flow-time zones, the runoff concentration of every time step (zones, linear
// storages, baseflow, total runoff), the statistics, the links with the unsaturated zone and the
// state section "[SurfaceRoutingModel]" of the storage content file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "gridio/zonalstatistic.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/storage_kernels.h"

namespace {

const char* const kNotLinked = " (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)";
const char* const kWithoutZones =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

}  // namespace

// Lets BuildFlowTimeZones fill maxzeit and the two zone tables from the flow time grid, then
// numbers the zones for the hand-over. The sizes come from maxzeit, so the numbering has to follow
// the build; WriteOutput, ConcentrateRunoff and the state section index their tables with the same
// maxzeit.
void surfaceroutingclass::InitFlowTimeZones() {
  const int32_t index = FindGrid("flow_times", true);
  flow_time_zones::BuildSettings settings;
  settings.flowTimes = flowTimes;
  settings.convertSeconds = false;
  if (index > 0) settings.flowTimesFile = gridList[index].fileName.value_or("flow_times");
  settings.validCell = [this](int32_t r, int32_t c) {
    // The column range is tested first, so OwnValidCell is asked only about columns inside the
    // row's extent.
    return c >= rowExtents[r].firstCol && c <= rowExtents[r].lastCol && OwnValidCell(r, c);
  };
  settings.distributionHeader = "Flow time distribution:\n";
  settings.withoutGrid = "flow time distribution will not be calculated (no flow time grid provided)\n";
  settings.logNotOpenedWithoutGrid = {"WARNING: ", "log-file ", " could not be opened"};
  settings.logNotOpened = {"WARNING:", "warning: error opening log-file ", ""};
  flow_time_zones::BuildFlowTimeZones(*this, settings, maxzeit, zoneFZT_QD, zoneFZT_QI);
  // Keys of the zones 0..maxzeit of every subbasin for the sums of the hand-over.
  zoneOffset_.assign(static_cast<size_t>(zoneCount) + 1, 0);
  zoneKeys_ = 0;
  // Subbasin s takes maxzeit[s] + 1 consecutive keys, the extra one being zone 0. With maxzeit 3
  // and 5 for two subbasins the offsets are 0 and 4 and zoneKeys_ ends at 10.
  for (int32_t s = 1; s <= zoneCount; ++s) {
    zoneOffset_[static_cast<size_t>(s)] = zoneKeys_;
    zoneKeys_ += static_cast<int32_t>(maxzeit[static_cast<size_t>(s)]) + 1;
  }
}

// Opens the statistics step that ConcentrateRunoff later closes with its records, and moves the
// flow time zones on by one step. With flowControl 0 only the time message is written.
void surfaceroutingclass::WriteOutput(const ModelDate& when, int32_t) {
  WriteTimeMessage(when, nullptr, nullptr);
  if (flowControl == 0) return;
  for (Statistic& statistic : statistics) {
    if (statistic.table) statistic.table->BeginZoneStep();
  }
  for (int32_t t = 1; t <= tracerCount; ++t) {
    if (tracerGrids[static_cast<size_t>(t)].statistic != nullptr) tracerGrids[static_cast<size_t>(t)].statistic->BeginZoneStep();
  }
  // The water (first index 0) and the tracers are shifted alike; shifting only one of them would
  // separate a load from the water that carries it.
  for (flow_time_zones::Zones* table : {&zoneFZT_QD, &zoneFZT_QI}) {
    for (auto& perTracer : *table) {
      for (size_t s = 1; s < perTracer.size(); ++s) {
        runoff_kernels::ShiftZones(perTracer[s].data(), static_cast<int32_t>(maxzeit[s]));
      }
    }
  }
}

// Turns what zone 1 delivers into the runoff of every subbasin: direct runoff and interflow pass
// through a linear storage, baseflow and glacier runoff are added, and the tracers are mixed by
// flow. QBb, kelsqd and kelsqi are read without a null test, so they must be set before the first
// call; the glacier array may stay null.
void surfaceroutingclass::ConcentrateRunoff(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  // Called only for its checks: it throws when the runoff arrays are missing, before anything is
  // written to them.
  GetQg();
  const int32_t n = zoneCount;
  const int32_t tracers = tracerCount;
  // The zones of every process are summed into process 0's by the hand-over of each sub-step, so
  // process 0 alone holds what zone 1 delivers.
  const auto records = [&](StatisticKind kind) {
    // A statistic that is not switched on gives a null pointer, which setRecord takes as nothing
    // to do.
    return statistics[kind].table ? statistics[kind].zones.data() : nullptr;
  };
  // Writes a record whose valueSum divided by weightSum gives back the value: relative area 0.25
  // and value 4 give the weight 0.25 and the sum 1. On the other processes weight and sum are 0,
  // so they add nothing to process 0's record.
  const auto setRecord = [&](zone_table_entry* table, int32_t s, double value) {
    if (table == nullptr) return;
    const double area = rank == 0 ? zoneTable[s].relativeArea : 0;
    table[s].weightSum = area;
    table[s].weightedCount = area;
    table[s].valueSum = area * value;
  };
  // Picks row t of the array linked from outside, or of the module's own when no link was set. Row
  // 0 is the water, the rows above it the tracers.
  const auto row = [](double** link, std::vector<std::vector<double>>& own, int32_t t) {
    return link != nullptr ? link[t] : own[static_cast<size_t>(t)].data();
  };
  for (int32_t s = 1; s <= n; ++s) {
    // The other processes skip the storages but still clear their records, because they too reach
    // the EndZoneStepWithRecords calls below.
    if (rank != 0) {
      for (StatisticKind kind : {kDirectRunoff, kInterflow, kBaseflow, kTotalRunoff}) setRecord(records(kind), s, 0);
      continue;
    }
    // Bundles what differs between direct runoff and interflow so that one loop body serves both.
    // Zones, input and outflow are references, so writing through a copy of the struct still
    // changes the member arrays.
    struct Storage {
      flow_time_zones::Zones& zones;
      double** link;
      std::vector<std::vector<double>>& input;
      std::vector<std::vector<double>>& outflow;
      double k;
      StatisticKind kind;
    };
    for (Storage storage : {Storage{zoneFZT_QD, directRunoffLink, directRunoffInput, QDd, kelsqd[s], kDirectRunoff},
                            Storage{zoneFZT_QI, interflowLink, interflowInput, QIi, kelsqi[s], kInterflow}}) {
      for (int32_t t = 0; t <= tracers; ++t) {
        // The result goes into the linked array if there is one, so the module that owns it sees
        // the new inflow. Row 0 must be filled here before it is read as inflow below.
        row(storage.link, storage.input, t)[s] = runoff_kernels::ZoneRunoff(storage.zones[t][s][1]);
      }
      const runoff_kernels::LinearStorage linear = runoff_kernels::StorageOf(interval, storage.k, false);
      const double inflow = row(storage.link, storage.input, 0)[s];
      // The outflow of the last step is kept because the tracer mixing needs it beside the new
      // outflow q, and outflow[0][s] is overwritten at the end of this pass.
      const double old = storage.outflow[0][s];
      const double q = runoff_kernels::StorageOutflow(linear, inflow, old);
      for (int32_t t = 1; t <= tracers; ++t) {
        storage.outflow[t][s] = runoff_kernels::StorageConcentration(
            linear, inflow, row(storage.link, storage.input, t)[s], old, storage.outflow[t][s], q);
      }
      storage.outflow[0][s] = q;
      setRecord(records(storage.kind), s, q);
    }
    // The runoff of the glaciers passes no cell and joins the total runoff as it does without the
    // overland flow.
    Qg[0][s] = QDd[0][s] + QIi[0][s] + QBb[0][s] + (glacierRunoff != nullptr ? glacierRunoff[0][s] : 0);
    setRecord(records(kBaseflow), s, QBb[0][s]);
    setRecord(records(kTotalRunoff), s, Qg[0][s]);
  }
  // Closes the steps only after the records of the whole subbasin loop are set. The storage
  // statistic has no records from here and is closed by the plain EndZoneStep.
  for (StatisticKind kind : {kDirectRunoff, kInterflow, kTotalRunoff, kBaseflow}) {
    if (statistics[kind].table) statistics[kind].table->EndZoneStepWithRecords(when);
  }
  if (statistics[kStorage].table) statistics[kStorage].table->EndZoneStep(when, 1);
  for (int32_t t = 1; t <= tracers; ++t) {
    for (int32_t j = 1; j <= n; ++j) {
      const double glacier = glacierRunoff != nullptr ? glacierRunoff[0][j] : 0;
      const double flow = QBb[0][j] + QIi[0][j] + QDd[0][j] + glacier;
      // Mean of the component concentrations weighted by their flows. Baseflow 1, interflow 2 and
      // direct runoff 1 with concentrations 4, 1 and 2 and no glacier give (4 + 2 + 2) / 4 = 2.
      // Without flow the result is 0 instead of a division by zero, and the tracer rows of the
      // glacier array are read only where glacier water flows.
      Qg[t][j] = flow > 0 ? (QBb[0][j] * QBb[t][j] + QIi[0][j] * QIi[t][j] + QDd[0][j] * QDd[t][j] +
                             (glacier > 0 ? glacier * glacierRunoff[t][j] : 0)) /
                                flow
                          : 0;
    }
    // The concentration of every subbasin's total runoff (process 0 holds it; the others give empty
    // records), then the concentration of the water left on the surface.
    tracer_grid_entry& entry = tracerGrids[static_cast<size_t>(t)];
    if (entry.statistic != nullptr && entry.zoneTableCopy != nullptr) {
      const bool root = rank == 0;
      for (int32_t j = 1; j <= n; ++j) {
        zone_table_entry& record = entry.zoneTableCopy[j];
        // The weight is 1 and not the area, so the sum is the concentration itself.
        record.weightSum = root ? 1 : 0;
        record.valueSum = root ? Qg[t][j] : 0;
        record.weightedCount = root ? 1 : 0;
      }
      entry.statistic->EndZoneStepWithRecords(when);
    }
    GridFileObject::OutputGrid(tracerStorageConc[static_cast<size_t>(t)].index, 1, false);
  }
  // The plain grid holds level 0, which CalcCellFluxes copies from the stack; the stack is written
  // besides it. A grid without a positive index is left out of both.
  for (const ModuleGrid* grid : {&velocity, &flux}) {
    if (grid->index <= 0) continue;
    GridFileObject::OutputGrid(grid->index, 1, false);
    OutputStack(grid->index);
  }
}

void surfaceroutingclass::FlushBuffers() {
  if (flowControl == 0) return;
  for (Statistic& statistic : statistics) {
    if (statistic.table) statistic.table->Flush();
  }
  for (int32_t t = 1; t <= tracerCount; ++t) {
    if (tracerGrids[static_cast<size_t>(t)].statistic != nullptr) tracerGrids[static_cast<size_t>(t)].statistic->Flush();
  }
}

// Hands out the module's own row pointers, not a copy. Callers get null when flowControl is 0 and
// must allow for that.
double** surfaceroutingclass::GetQg() {
  if (flowControl == 0) return nullptr;
  if (Qg.empty()) throw Fatal(diag, error_code::kRunoffArrayMissing, "Qg", kNotLinked);
  if (Qg[0] == nullptr) throw Fatal(diag, error_code::kRunoffArrayMissing, "Qg[0]", kNotLinked);
  return Qg.data();
}

// This setter and those below keep the pointer and copy nothing, so the array must outlive its use
// here. With flowControl 0 the call has no effect.
void surfaceroutingclass::SetBaseflowArray(double** array) {
  if (flowControl != 0) QBb = array;
}
void surfaceroutingclass::SetGlacierRunoffArray(double** array) {
  if (flowControl != 0) glacierRunoff = array;
}
// Unlike the baseflow and glacier arrays, this one and the direct runoff array are written by
// ConcentrateRunoff, which puts the delivery of zone 1 into them.
void surfaceroutingclass::SetInterflowArray(double** array) {
  if (flowControl != 0) interflowLink = array;
}
void surfaceroutingclass::SetDirectRunoffArray(double** array) {
  if (flowControl != 0) directRunoffLink = array;
}
// Indexed by subbasin number from 1, as the interflow constants are.
void surfaceroutingclass::SetDirectRunoffStorageConstants(double* constants) {
  if (flowControl != 0) kelsqd = constants;
}
void surfaceroutingclass::SetInterflowStorageConstants(double* constants) {
  if (flowControl != 0) kelsqi = constants;
}

// --- the state section ---

void surfaceroutingclass::WriteStorageContent(bool append) {
  // The file name comes from ReadStorageContent, which keeps it even when it reads nothing. An
  // empty maxzeit means there are no zones to save.
  if (flowControl == 0 || storageFileName.empty() || maxzeit.empty()) return;
  std::string path = storageFileName;
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* out = std::fopen(path.c_str(), append ? "a" : "w");
  if (out == nullptr) {
    Report(diag, "WARNING: ", "error opening storage content file ", path,
           " for writing: the state of the surface routing is not saved");
    return;
  }
  const int32_t n = zoneCount;
  // ReadStoredSection reads these lines in exactly this order, so a change here needs the same
  // change there. The text in parentheses is for people; the reader skips it to the end of the
  // line.
  std::fprintf(out, "[SurfaceRoutingModel]\n");
  std::fprintf(out, "%d (number of subasins)\n", n);
  std::fprintf(out, "%d (number of tracers)\n", tracerCount);
  // Every digit, so that a run continued from the file equals an unbroken one.
  for (int32_t t = 0; t <= tracerCount; ++t) {
    std::fprintf(out, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int32_t z = 1; z <= n; ++z) {
      const int32_t zones = static_cast<int32_t>(maxzeit[static_cast<size_t>(z)]);
      std::fprintf(out, "%d %d (zone %d and maxzeit)\n", z, zones, z);
      // Zone 0 is not stored; the reader starts at zone 1 too.
      for (int32_t k = 1; k <= zones; ++k) {
        const flow_time_zone_entry& qd = zoneFZT_QD[t][z][k];
        const flow_time_zone_entry& qi = zoneFZT_QI[t][z][k];
        std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", qd.n,
                     qd.sx, qd.zonenwert, qd.rel, qd.RelCellSum);
        std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", qi.n,
                     qi.sx, qi.zonenwert, qi.rel, qi.RelCellSum);
      }
      // The last outflows belong to the state because the next step's storage equation starts from
      // them. Qg is not saved, since ConcentrateRunoff forms it anew.
      std::fprintf(out, "%.17g (QDd[%d][%d])\n", QDd[static_cast<size_t>(t)][z], t, z);
      std::fprintf(out, "%.17g (QIi[%d][%d])\n", QIi[static_cast<size_t>(t)][z], t, z);
    }
  }
  std::fprintf(out, "\n");
  // The error flag has to be read before fclose, after which the stream may not be touched. In the
  // condition below fclose stands first so that the file is closed even when writing has already
  // failed.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) {
    Report(diag, "WARNING: ", "error writing storage content file ", path,
           ": the state of the surface routing may be incomplete");
  }
}

[[noreturn]] void surfaceroutingclass::StorageMismatch(const std::string& description, double control,
                                                      double stored) {
  throw Fatal(diag, error_code::kStorageFileContent, "error in storage file content reading ", description,
              ":\nvalue in actual control is:   ", control, "\nbut value in storage file is: ", stored,
              "\nKalvo throws...");
}

// Consumes the rest of the line with its newline, or stops at the end of the file.
void surfaceroutingclass::SkipStoredLine() {
  int c;
  while ((c = std::fgetc(storageFile)) != EOF && c != '\n') {
  }
}

// Leading blanks and line ends are skipped by the %lf conversion, and the position stays right
// behind the number. Several numbers of one line can thus be read by successive calls, with
// SkipStoredLine after the last.
double surfaceroutingclass::ReadStoredNumber(const std::string& description) {
  double value = 0;
  if (storageFile == nullptr || std::fscanf(storageFile, "%lf", &value) != 1) {
    throw Fatal(diag, error_code::kStorageFileContent, "error in storage file content reading ", description,
                ": the value is missing or unreadable in section [SurfaceRoutingModel] of ", storageFileName);
  }
  return value;
}

// Leaves the comparison to StoredValueAgrees, while the expect helper of ReadStoredSection demands
// equality.
void surfaceroutingclass::CheckStorageValue(const double* control, const std::string& description) {
  const double stored = ReadStoredNumber(description);
  if (!storage_kernels::StoredValueAgrees(stored, *control)) StorageMismatch(description, *control, stored);
}

void surfaceroutingclass::ReadStorageContent(const std::string& name, int32_t readSwitch) {
  if (flowControl == 0 || name.empty()) return;
  // Kept before the switch is looked at, because WriteStorageContent needs the name also in runs
  // that start without a stored state.
  storageFileName = name;
  // These switch values leave the state as it is; any other value reads the file.
  if (readSwitch == 0 || readSwitch == 2 || readSwitch == 4) return;
  std::string path = name;
  // Reading looks in the directory of the initial state, writing in the default output directory,
  // so the same name can mean two files.
  AddDefaultPath(initialStateDirectory, path);
  storageFile = std::fopen(path.c_str(), "rt");
  if (storageFile == nullptr) {
    Report(diag, "WARNING: ", "error opening storage content file ", path, kWithoutZones);
    return;
  }
  // Holds a reference to the member storageFile, so the file is closed and the member set back to
  // null also when a mismatch throws out of ReadStoredSection.
  struct CloseOnExit {
    FILE*& file;
    ~CloseOnExit() {
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
  } closeOnExit{storageFile};
  ReadStoredSection(path);
}

// Finds the section and loads zones and outflows over the present ones. A missing section gives
// only a warning and changes nothing, but a count that differs from the model's ends in Fatal.
// InitFlowTimeZones must have run, since maxzeit and the zone tables are used here.
void surfaceroutingclass::ReadStoredSection(const std::string& path) {
  std::vector<char> line(kFileNameLimit + 1, '\0');
  bool found = false;
  while (std::fgets(line.data(), static_cast<int>(line.size()), storageFile) != nullptr) {
    if (std::strstr(line.data(), "SurfaceRoutingModel") != nullptr) {
      found = true;
      break;
    }
  }
  if (!found) {
    Report(diag, "WARNING: ", "error locking for the section [", "SurfaceRoutingModel", "] in ", path, kWithoutZones);
    return;
  }
  // A whole number compared with the model's.
  const auto expect = [&](double control, const char* description) {
    // Exact comparison is right here: the writer prints these as integers, and a double holds any
    // 32-bit integer exactly.
    const double stored = ReadStoredNumber(description);
    if (stored != control) StorageMismatch(description, control, stored);
  };
  const int32_t n = zoneCount;
  expect(n, "number of subbasins");
  SkipStoredLine();
  expect(tracerCount, "number of tracers");
  SkipStoredLine();
  const auto readZone = [&](flow_time_zone_entry& zone, const char* description) {
    const int got = std::fscanf(storageFile, "%lf %lf %lf %lf %lf", &zone.n, &zone.sx, &zone.zonenwert, &zone.rel,
                                &zone.RelCellSum);
    // At the end of the file fscanf returns a negative number; it is reported as 0 fields read.
    if (got != 5) StorageMismatch(description, 5, got < 0 ? 0 : got);
    SkipStoredLine();
  };
  for (int32_t t = 0; t <= tracerCount; ++t) {
    expect(t, "actual tracers(0=runoff)");
    SkipStoredLine();
    for (int32_t z = 1; z <= n; ++z) {
      // Subbasin number and zone count stand on one line, so the line is skipped only after the
      // second of them.
      expect(z, "actual zone");
      const int32_t zones = static_cast<int32_t>(maxzeit[static_cast<size_t>(z)]);
      // A flow time grid that gives another number of zones than in the run that wrote the file
      // stops the run here, before zones could be read into the wrong places.
      expect(zones, "maxzeit of actual subbasin");
      SkipStoredLine();
      for (int32_t k = 1; k <= zones; ++k) {
        // The two tables alternate zone by zone, as they were written.
        readZone(zoneFZT_QD[t][z][k], "number of fields for zonal statistics QD");
        readZone(zoneFZT_QI[t][z][k], "number of fields for zonal statistics QI");
      }
      // Becomes the old outflow of the first step in ConcentrateRunoff.
      QDd[static_cast<size_t>(t)][z] = ReadStoredNumber("QDd");
      SkipStoredLine();
      QIi[static_cast<size_t>(t)][z] = ReadStoredNumber("QIi");
      SkipStoredLine();
    }
  }
}
