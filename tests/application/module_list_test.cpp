// The orders in which the end of a run flushes the modules, frees their tracers, releases them and
// lets them create or append to the storage content file, shown by stub modules that log each call.
#include "application/module_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A module that logs its flush, tracer release and release under its name.
class StubModule : public modelobject {
 public:
  // The flow control value matters only for routing and the unsaturated zone, where Build passes
  // it on; the other stubs keep 1.
  StubModule(Log& log, std::string label, int32_t flowControl = 1)
      : log_(log), label_(std::move(label)), flowControl_(flowControl) {}
  void FlushBuffers() { log_.push_back("flush " + label_); }
  void FreeTracers() { log_.push_back("tracers " + label_); }
  int32_t GetFlowControl() { return flowControl_; }
  // Only logs the call. The object itself belongs to the list after Own and is destroyed through
  // its unique_ptr.
  void DeleteModule() override { log_.push_back("release " + label_); }

 protected:
  // The stubs of one list write to the same log, which makes the order across modules visible. The
  // tests declare the log before the list so that it outlives the stubs.
  Log& log_;
  std::string label_;
  int32_t flowControl_;
};

// The unsaturated zone and the surface routing release through their end-of-run operations,
// which learn whether the storage content file exists already.
class StubSoil : public StubModule {
 public:
  using StubModule::StubModule;
  // Logs "finish" and not "release", so a call of the plain DeleteModule in its place would show
  // up as a different line.
  void FinishModel(bool append) { log_.push_back("finish " + label_ + (append ? " append" : " create")); }
};
class StubSurface : public StubModule {
 public:
  using StubModule::StubModule;
  // Uses the same wording as StubSoil although the operation has another name, so that one prefix
  // selects the lines of both.
  void ReleaseModel(bool append) { log_.push_back("finish " + label_ + (append ? " append" : " create")); }
};
class StubDefaults : public modelobject {
 public:
  // The defaults have their own flush operation for all statistics and no tracers, so this stub
  // does not build on StubModule.
  explicit StubDefaults(Log& log) : log_(log) {}
  void FlushAllStatistics() { log_.push_back("flush defaults"); }
  void DeleteModule() override { log_.push_back("release defaults"); }

 private:
  Log& log_;
};

// Every module kind in the order of construction; routing and unsaturated zone on or off.
void Build(ModuleList& list, Log& log, int32_t routingOn, int32_t soilOn) {
  // The orders expected below differ from this one, so a list that simply walked through its
  // modules as they were added would fail.
  list.Own(ModuleKind::defaults, std::make_unique<StubDefaults>(log));
  list.Own(ModuleKind::meteo, std::make_unique<StubModule>(log, "temperature"));
  // A second module of the same kind shows the order within a kind: flushed first to last,
  // released last to first.
  list.Own(ModuleKind::meteo, std::make_unique<StubModule>(log, "precipitation"));
  list.Own(ModuleKind::tracers, std::make_unique<StubModule>(log, "tracers"));
  list.Own(ModuleKind::superposition, std::make_unique<StubModule>(log, "superposition"));
  list.Own(ModuleKind::precipitationCorrection,
           std::make_unique<StubModule>(log, "precipitation-correction"));
  list.Own(ModuleKind::radiationCorrection, std::make_unique<StubModule>(log, "radiation"));
  list.Own(ModuleKind::evapotranspiration, std::make_unique<StubModule>(log, "evapotranspiration"));
  list.Own(ModuleKind::snow, std::make_unique<StubModule>(log, "snow"));
  list.Own(ModuleKind::interception, std::make_unique<StubModule>(log, "interception"));
  list.Own(ModuleKind::siltingUp, std::make_unique<StubModule>(log, "silting-up"));
  // This value and the one for routing decide who creates the storage content file.
  list.Own(ModuleKind::unsatzone, std::make_unique<StubSoil>(log, "unsatzone", soilOn));
  list.Own(ModuleKind::surfaceRouting, std::make_unique<StubSurface>(log, "surface-routing"));
  list.Own(ModuleKind::irrigation, std::make_unique<StubModule>(log, "irrigation"));
  list.Own(ModuleKind::groundwater, std::make_unique<StubModule>(log, "groundwater"));
  list.Own(ModuleKind::routing, std::make_unique<StubModule>(log, "routing", routingOn));
  list.Own(ModuleKind::specialOutput, std::make_unique<StubModule>(log, "special-output"));
  list.Own(ModuleKind::dataAssimilation, std::make_unique<StubModule>(log, "data-assimilation"));
}

Log WithPrefix(const Log& log, const std::string& prefix) {
  Log selected;
  for (const std::string& line : log) {
    // A line shorter than the prefix compares as unequal and is left out. The rest of each
    // matching line is kept, in the order of the log.
    if (line.compare(0, prefix.size(), prefix) == 0) selected.push_back(line.substr(prefix.size()));
  }
  return selected;
}

TEST(ModuleListEnd, FlushesInTheOrderOfTheEndOfTheRun) {
  Log log;
  ModuleList list;
  Build(list, log, 1, 1);
  list.FlushAtEnd(ModelDate{});
  // The whole log is compared, so an extra or repeated call fails as well. Radiation,
  // precipitation correction and the tracers module are not flushed here.
  EXPECT_EQ(log, (Log{"flush temperature", "flush precipitation", "flush superposition",
                      "flush evapotranspiration", "flush snow", "flush interception", "flush irrigation",
                      "flush silting-up", "flush unsatzone", "flush surface-routing", "flush groundwater",
                      "flush routing", "flush special-output", "flush data-assimilation", "flush defaults"}));
}

TEST(ModuleListEnd, CommandThreeFlushesInTheOrderOfTheStep) {
  Log log;
  ModuleList list;
  Build(list, log, 1, 1);
  list.FlushAll(ModelDate{}, false);
  // Differs from the end of the run in three places: radiation is flushed too, silting-up comes
  // before irrigation, and the defaults come before the special output and the data assimilation.
  EXPECT_EQ(log, (Log{"flush temperature", "flush precipitation", "flush radiation", "flush superposition",
                      "flush evapotranspiration", "flush snow", "flush interception", "flush silting-up",
                      "flush irrigation", "flush unsatzone", "flush surface-routing", "flush groundwater",
                      "flush routing", "flush defaults", "flush special-output", "flush data-assimilation"}));
}

TEST(ModuleListEnd, FreesTracersThenReleasesInOrder) {
  Log log;
  ModuleList list;
  Build(list, log, 1, 1);
  list.ReleaseAll();
  // The variables first (last to first), then every tracer grid, then the sub-models.
  EXPECT_EQ(Log(log.begin(), log.begin() + 2), (Log{"release precipitation", "release temperature"}));
  // The seven tracer lines are entries 2 to 8 of the log. They come before any sub-model is
  // released, because a module must still exist when its tracer grids are freed.
  EXPECT_EQ(Log(log.begin() + 2, log.begin() + 9),
            (Log{"tracers snow", "tracers interception", "tracers silting-up", "tracers irrigation",
                 "tracers groundwater", "tracers superposition", "tracers data-assimilation"}));
  // The remaining 16 entries. Routing goes first, then the unsaturated zone and the surface
  // routing, the order on which create or append depends. The defaults go last, after every module
  // that might still use them.
  EXPECT_EQ(Log(log.begin() + 9, log.end()),
            (Log{"release routing", "finish unsatzone append", "release silting-up",
                 "finish surface-routing append", "release interception", "release irrigation",
                 "release snow", "release evapotranspiration", "release radiation", "release superposition",
                 "release precipitation-correction", "release groundwater", "release tracers",
                 "release special-output", "release data-assimilation", "release defaults"}));
}

TEST(ModuleListEnd, TheFirstActiveStateWriterCreatesTheStorageFile) {
  struct Case {
    int32_t routing;
    int32_t soil;
    const char* soilFinish;
    const char* surfaceFinish;
  };
  // The file exists as soon as an active module has written to it, in the order routing,
  // unsaturated zone, surface routing. With 0 and 1 the unsaturated zone creates it and the
  // surface routing appends. With 0 and 0 the unsaturated zone is told to create but is not
  // active, so the surface routing is told to create as well.
  const Case cases[] = {
      {1, 1, "unsatzone append", "surface-routing append"},
      {0, 1, "unsatzone create", "surface-routing append"},
      {1, 0, "unsatzone append", "surface-routing append"},
      {0, 0, "unsatzone create", "surface-routing create"},
  };
  for (const Case& c : cases) {
    Log log;
    ModuleList list;
    Build(list, log, c.routing, c.soil);
    list.ReleaseAll();
    // Both operations are called in all four cases, also for an inactive unsaturated zone; only
    // their argument changes.
    EXPECT_EQ(WithPrefix(log, "finish "), (Log{c.soilFinish, c.surfaceFinish})) << c.routing << " " << c.soil;
  }
}

}  // namespace
