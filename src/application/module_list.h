// The modules of one model: owned in the order of their construction, with the orders in which the
// time loop and the end of the run treat them.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "common/model_date.h"
#include "framework/modelobject.h"

// Every kind of module, in the order of construction.
enum class ModuleKind : uint8_t {
  defaults,
  meteo,  // one per meteorological variable
  tracers,
  superposition,
  precipitationCorrection,
  radiationCorrection,
  evapotranspiration,
  snow,
  interception,
  siltingUp,
  unsatzone,
  surfaceRouting,
  irrigation,
  groundwater,
  routing,
  specialOutput,
  dataAssimilation,
};

// What the uniform operations do with one kind of module. The modules that take part in an
// operation are treated by ascending rank; modules of the same kind (the meteorological
// variables) in construction order, and at release in reverse construction order.
struct ModuleRoles {
  ModuleKind kind;
  int8_t stepRank;        // end dates and flushes of the time loop; -1: takes no part
  int8_t endFlushRank;    // flush at the end of the run; -1: takes no part
  int8_t tracerRank;      // frees its tracer grids before the modules release their data; -1: not
  int8_t releaseRank;     // release of the data at the end of the run
  bool setsEndDate;       // command 1 sets its end date to the current date
  bool writesState;       // an active one has started the storage content file when it is released
  bool outsidePreSpinUp;  // left out of the commands during the pre-spin-up
};

// The one list of module kinds; adding a module adds its row here and its construction.
// clang-format off
inline constexpr ModuleRoles kModuleRoles[] = {
    //  kind                                  step endFlush tracers release endDate state  preSpinUp
    {ModuleKind::defaults,                     12,  13,      -1,     16,     true,   false, false},
    {ModuleKind::meteo,                         0,   0,      -1,      0,     false,  false, false},
    {ModuleKind::tracers,                      -1,  -1,      -1,     13,     false,  false, false},
    {ModuleKind::superposition,                 2,   1,       5,     10,     true,   false, false},
    {ModuleKind::precipitationCorrection,      -1,  -1,      -1,     11,     false,  false, false},
    {ModuleKind::radiationCorrection,           1,  -1,      -1,      9,     true,   false, false},
    {ModuleKind::evapotranspiration,            3,   2,      -1,      8,     true,   false, false},
    {ModuleKind::snow,                          4,   3,       0,      7,     true,   true,  false},
    {ModuleKind::interception,                  5,   4,       1,      5,     true,   false, false},
    {ModuleKind::siltingUp,                     6,   6,       2,      3,     true,   false, false},
    {ModuleKind::unsatzone,                     8,   7,      -1,      2,     true,   true,  false},
    {ModuleKind::surfaceRouting,                9,   8,      -1,      4,     true,   true,  false},
    {ModuleKind::irrigation,                    7,   5,       3,      6,     true,   false, false},
    {ModuleKind::groundwater,                  10,   9,       4,     12,     true,   false, false},
    {ModuleKind::routing,                      11,  10,      -1,      1,     true,   true,  false},
    {ModuleKind::specialOutput,                13,  11,      -1,     14,     true,   false, false},
    {ModuleKind::dataAssimilation,             14,  12,       6,     15,     true,   false, true},
};
// clang-format on

constexpr bool RowsFollowKinds() {
  for (size_t i = 0; i < std::size(kModuleRoles); ++i) {
    if (static_cast<size_t>(kModuleRoles[i].kind) != i) return false;
  }
  return true;
}
static_assert(RowsFollowKinds(), "one row per module kind, in the order of the kinds");

class ModuleList {
 public:
  ModuleList() = default;
  ~ModuleList() { Clear(); }
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;

  // Takes a newly constructed module of a kind and returns it for the links and the time loop.
  template <class T>
  T* Own(ModuleKind kind, std::unique_ptr<T> module) {
    T* raw = module.get();
    Entry entry;
    entry.kind = kind;
    entry.module = std::move(module);
    if constexpr (requires(T & m) { m.FlushBuffers(ModelDate{}); }) {
      entry.flush = [raw](const ModelDate& d) { raw->FlushBuffers(d); };
    } else if constexpr (requires(T & m) { m.FlushBuffers(); }) {
      entry.flush = [raw](const ModelDate&) { raw->FlushBuffers(); };
    } else if constexpr (requires(T & m) { m.FlushAllStatistics(); }) {
      entry.flush = [raw](const ModelDate&) { raw->FlushAllStatistics(); };
    } else if constexpr (requires(T & m) { m.FlushAll(); }) {
      entry.flush = [raw](const ModelDate&) { raw->FlushAll(); };
    }
    // The unsaturated zone and the surface routing release their data in their own end-of-run
    // operations, which append to a storage content file that an earlier module started.
    if constexpr (requires(T & m) { m.FinishModel(true); }) {
      entry.release = [raw](bool append) { raw->FinishModel(append); };
    } else if constexpr (requires(T & m) { m.ReleaseModel(true); }) {
      entry.release = [raw](bool append) { raw->ReleaseModel(append); };
    } else {
      entry.release = [raw](bool) { raw->DeleteModule(); };
    }
    if constexpr (requires(T & m) {
                    m.FreeTracers();
                    m.GetFlowControl();
                  }) {
      entry.freeTracers = [raw] { raw->FreeTracers(); };
      entry.active = [raw] { return raw->GetFlowControl() != 0; };
    }
    entries.push_back(std::move(entry));
    return raw;
  }

  // Command 1: every module that keeps an end date ends with the current date.
  void SetEndDates(const ModelDate& date, bool preSpinUp);
  // Command 3: every module writes its buffered output.
  void FlushAll(const ModelDate& date, bool preSpinUp);
  // The end of the run: every module writes its buffered output, in the order of the end.
  void FlushAtEnd(const ModelDate& date);
  // End of the run: the meteorological variables release their data, the tracer grids are freed,
  // then every other module releases its data and writes its end-of-run state.
  void ReleaseAll();
  // Destroys the modules in reverse construction order.
  void Clear();

  static const ModuleRoles& RolesOf(ModuleKind kind) { return kModuleRoles[static_cast<size_t>(kind)]; }

 private:
  struct Entry {
    ModuleKind kind = ModuleKind::defaults;
    std::unique_ptr<modelobject> module;
    std::function<void(const ModelDate&)> flush;
    std::function<void(bool append)> release;
    std::function<void()> freeTracers;
    std::function<bool()> active;
  };

  void FreeTracers();
  // Positions of the entries that take part in an operation, by rank.
  std::vector<size_t> ByRank(int8_t ModuleRoles::*rank, bool reverseWithinKind) const;

  std::vector<Entry> entries;
};
