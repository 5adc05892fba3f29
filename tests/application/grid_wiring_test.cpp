// The grids that the sub-models give each other: which module's water reaches which consumer, and
// the start-up check that ends a run whose consumer reads from a module that is switched off.
#include "application/grid_wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace grid_wiring_test {

using K = ModuleKind;

WiringState StateWith(std::initializer_list<ModuleKind> on, bool interceptionBeforeSnow = false) {
  WiringState state;
  for (ModuleKind kind : on) state.SetActive(kind, true);
  state.interceptionBeforeSnow = interceptionBeforeSnow;
  return state;
}

TEST(GridWiring, WaterFromAbovePassesTheActiveStagesInTheirOrder) {
  struct Case {
    const char* name;
    bool snow;
    bool interception;
    bool interceptionFirst;
    ModuleKind consumer;
    const char* grid;
    ModuleKind producer;
  };
  const Case cases[] = {
      // The soil and the lakes take the outflow of the lower of the two stages that run.
      {"both, interception first: soil", true, true, true, K::unsatzone, "snowcover_outflow", K::snow},
      {"both, snow first: soil", true, true, false, K::unsatzone, "throughfall0", K::interception},
      {"interception first, snow off: soil", false, true, true, K::unsatzone, "throughfall0",
       K::interception},
      {"snow first, interception off: soil", true, false, false, K::unsatzone, "snowcover_outflow", K::snow},
      {"neither: soil", false, false, false, K::unsatzone, "precipitation", K::meteo},
      {"both, interception first: lakes", true, true, true, K::routing, "snowcover_outflow", K::snow},
      {"neither: lakes", false, false, false, K::routing, "precipitation", K::meteo},
      // The snow takes the throughfall of an interception above it, else the precipitation.
      {"interception first: snow", true, true, true, K::snow, "throughfall0", K::interception},
      {"snow first: snow", true, true, false, K::snow, "precipitation", K::meteo},
      {"interception off: snow", true, false, false, K::snow, "precipitation", K::meteo},
      // The interception of method 1 or 2 takes the snow's outflow while the snow runs.
      {"snow first: interception", true, true, false, K::interception, "snowcover_outflow", K::snow},
      {"snow off: interception", false, true, false, K::interception, "precipitation", K::meteo},
      {"interception first: interception", true, true, true, K::interception, "precipitation", K::meteo},
      // The silting-up lies below both, as the soil does, and hands the soil what it lets through.
      {"both, interception first: silting-up", true, true, true, K::siltingUp, "snowcover_outflow", K::snow},
      {"both, snow first: silting-up", true, true, false, K::siltingUp, "throughfall0", K::interception},
      {"snow off: silting-up", false, true, true, K::siltingUp, "throughfall0", K::interception},
      {"neither: silting-up", false, false, false, K::siltingUp, "precipitation", K::meteo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WiringState state = StateWith({K::meteo, K::unsatzone, K::routing}, c.interceptionFirst);
    state.SetActive(K::snow, c.snow);
    state.SetActive(K::interception, c.interception);
    const GridLink link = WaterReaching(c.consumer, state);
    EXPECT_EQ(link.grid, c.grid);
    EXPECT_EQ(link.producer, c.producer);
    EXPECT_EQ(link.consumer, c.consumer);
    const bool changes = c.consumer == K::snow || c.consumer == K::siltingUp;
    EXPECT_EQ(link.use, changes ? GridUse::changes : GridUse::reads);
    if (c.consumer == K::siltingUp) {
      EXPECT_EQ(link.port, GridPort::siltingUpInputWater);
    }
  }
}

TEST(GridWiring, LinksOfARunHoldOnlyConsumersThatRunWithEveryLayer) {
  WiringState state = StateWith({K::meteo, K::evapotranspiration, K::unsatzone});
  state.landuseLayers = 2;
  const std::vector<GridLink> links = LinksOfRun(state);
  std::vector<std::string> read;
  for (const GridLink& link : links) read.push_back(SectionOf(link.consumer) + std::string(" ") + link.grid);
  // The evapotranspiration reads the radiation correction and the snow storage when they run.
  const std::vector<std::string> expected = {"unsatzon_model precipitation",
                                             "unsatzon_model pot_transpiration0",
                                             "unsatzon_model pot_transpiration1",
                                             "unsatzon_model pot_transpiration2",
                                             "unsatzon_model real_transpiration0",
                                             "unsatzon_model real_transpiration1",
                                             "unsatzon_model real_transpiration2",
                                             "unsatzon_model potential_evaporation",
                                             "unsatzon_model real_evaporation",
                                             "evapotranspiration radiation_correction",
                                             "evapotranspiration snowstorage_solid"};
  EXPECT_EQ(read, expected);
  // Each of them optional: the evapotranspiration works without them.
  for (const GridLink& link : links) {
    EXPECT_EQ(link.required, link.consumer == K::unsatzone) << link.grid;
  }
}

class GridWiringCheck : public testing::Test {
 protected:
  GridWiringCheck() : dir_("grid_wiring"), diag_(console_, "a.xml", 4) {}
  std::string Console() const { return ConsoleText(console_.str()); }
  // Checks the links of the run: with entry "" it starts without a word, else it ends with one
  // entry (the first link that fails, its text holding phrase once) that holds entry.
  void ExpectCheck(const WiringState& state, const char* entry, const char* phrase) {
    console_.str("");
    const int code = ThrownCode(console_, [&] { CheckLinks(LinksOfRun(state), state, &diag_); });
    if (*entry == '\0') {
      EXPECT_EQ(code, 0) << Console();
      EXPECT_EQ(Console(), "");
    } else {
      EXPECT_EQ(code, error_code::kGridMissing);
      EXPECT_NE(Console().find(entry), std::string::npos) << Console();
      const size_t first = Console().find(phrase);
      EXPECT_EQ(Console().find(phrase, first + 1), std::string::npos) << Console();
    }
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(GridWiringCheck, ConsumerOfASwitchedOffProducerEndsTheStartUpNamingBoth) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    bool interceptionFirst;
    const char* entry;  // "" when the run may start
    bool inputGrids = false;  // the grid list holds every grid
  };
  const Case cases[] = {
      {"soil without evapotranspiration",
       {K::meteo, K::unsatzone},
       false,
       "the module unsatzon_model reads the grid pot_transpiration0 of the module evapotranspiration, "
       "which is switched off (section [evapotranspiration])"},
      {"interception without evapotranspiration",
       {K::meteo, K::interception},
       false,
       "the module interception_model reads the grid pot_transpiration0 of the module "
       "evapotranspiration, which is switched off (section [evapotranspiration])"},
      {"snow without any precipitation",
       {K::snow, K::evapotranspiration},
       false,
       "the module snow_model reads the grid precipitation, which no meteorological variable and no "
       "standard grid gives"},
      {"soil without any precipitation",
       {K::unsatzone, K::evapotranspiration},
       false,
       "the module unsatzon_model reads the grid precipitation, which no meteorological variable"},
      {"silting-up without any precipitation",
       {K::siltingUp},
       false,
       "the module SiltingUpModel reads the grid precipitation, which no meteorological variable"},
      {"soil with evapotranspiration", {K::meteo, K::unsatzone, K::evapotranspiration}, false, ""},
      // Input grids of the same identifiers stand in for the evapotranspiration of an earlier run.
      {"soil on input grids of transpiration", {K::meteo, K::unsatzone}, false, "", true},
      // Optional links: the evapotranspiration works without the radiation correction and the snow.
      {"evapotranspiration alone", {K::evapotranspiration}, false, ""},
      // The lakes need their water only when the lake model runs, which says so itself.
      {"routing without precipitation", {K::routing}, false, ""},
      // A consumer that is switched off reads nothing.
      {"nothing but the meteorological input", {K::meteo}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WiringState state = StateWith(c.on, c.interceptionFirst);
    if (c.inputGrids) state.holds = [](const std::string&) { return true; };
    ExpectCheck(state, c.entry, "reads the grid");
  }
}

TEST_F(GridWiringCheck, SiltingUpTakesTheWaterBelowBothStagesAndTheSurfaceRoutingsWeights) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    bool interceptionFirst;
    std::vector<std::string> expected;  // grids the silting-up reads, in the order of the table
  };
  const Case cases[] = {
      {"snow and interception, interception first",
       {K::meteo, K::evapotranspiration, K::snow, K::interception, K::siltingUp},
       true,
       {"snowcover_outflow", "SurfaceRoutingWeights"}},
      {"snow and interception, snow first, surface routing on",
       {K::meteo, K::evapotranspiration, K::snow, K::interception, K::siltingUp, K::unsatzone,
        K::surfaceRouting},
       false,
       {"throughfall0", "SurfaceRoutingWeights"}},
      // The surface routing concentrates the soil's runoff: it runs with the soil.
      {"silting-up off",
       {K::meteo, K::evapotranspiration, K::snow, K::unsatzone, K::surfaceRouting},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WiringState state = StateWith(c.on, c.interceptionFirst);
    std::vector<std::string> read;
    for (const GridLink& link : LinksOfRun(state)) {
      if (link.consumer != K::siltingUp) continue;
      read.push_back(link.grid);
      // The water is required and changed (the sealed surface's runoff leaves it); the weights only
      // say whether the surface routing carries the surface water, so a run without it is whole.
      const bool water = link.port == GridPort::siltingUpInputWater;
      EXPECT_EQ(link.required, water) << link.grid;
      EXPECT_EQ(link.use, water ? GridUse::changes : GridUse::reads) << link.grid;
      if (!water) {
        EXPECT_EQ(link.port, GridPort::siltingUpSurfaceRouting);
      }
    }
    EXPECT_EQ(read, c.expected);
    // The surface routing switched off never stops the run.
    EXPECT_EQ(ThrownCode(console_, [&] { CheckLinks(LinksOfRun(state), state, &diag_); }), 0) << Console();
  }
}

TEST_F(GridWiringCheck, GlacierRadiationIsTheGlobalRadiationElseTheCorrectedOne) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    bool glacierRadiation;          // the glaciers melt with the radiation
    std::vector<std::string> held;  // grids of the grid list
    const char* grid;               // "" when the snow takes none
    ModuleKind producer;
    const char* entry;  // "" when the run may start
  };
  const Case cases[] = {
      {"global radiation interpolated",
       {K::meteo, K::snow},
       true,
       {"global_radiation"},
       "global_radiation",
       K::meteo,
       ""},
      // The interpolated radiation goes first, as the radiation correction's grid also exists.
      {"both",
       {K::meteo, K::snow, K::radiationCorrection},
       true,
       {"global_radiation", "Ieff_max"},
       "global_radiation",
       K::meteo,
       ""},
      {"radiation correction only",
       {K::meteo, K::snow, K::radiationCorrection},
       true,
       {"Ieff_max"},
       "Ieff_max",
       K::radiationCorrection,
       ""},
      {"an input grid of Ieff_max",
       {K::meteo, K::snow},
       true,
       {"Ieff_max"},
       "Ieff_max",
       K::radiationCorrection,
       ""},
      {"neither",
       {K::meteo, K::snow},
       true,
       {},
       "Ieff_max",
       K::radiationCorrection,
       "the module snow_model reads the grid Ieff_max of the module radiation_correction, which is switched "
       "off (section [radiation_correction])"},
      // Methods without radiation and a snow model switched off read none.
      {"degree-day glaciers", {K::meteo, K::snow}, false, {}, "", K::meteo, ""},
      {"snow off", {K::meteo}, true, {}, "", K::meteo, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WiringState state = StateWith(c.on);
    state.glacierRadiation = c.glacierRadiation;
    const std::vector<std::string> held = c.held;
    state.holds = [held](const std::string& grid) {
      return std::find(held.begin(), held.end(), grid) != held.end();
    };
    std::vector<GridLink> radiation;
    for (const GridLink& link : LinksOfRun(state)) {
      if (link.port == GridPort::snowGlacierRadiation) radiation.push_back(link);
    }
    if (*c.grid == '\0') {
      EXPECT_TRUE(radiation.empty());
    } else {
      ASSERT_EQ(radiation.size(), 1u);
      EXPECT_EQ(radiation[0].grid, c.grid);
      EXPECT_EQ(radiation[0].producer, c.producer);
      EXPECT_EQ(radiation[0].consumer, K::snow);
      EXPECT_EQ(radiation[0].use, GridUse::reads);
      EXPECT_TRUE(radiation[0].required);
    }
    const int code = ThrownCode(console_, [&] { CheckLinks(LinksOfRun(state), state, &diag_); });
    if (*c.entry == '\0') {
      EXPECT_EQ(code, 0) << Console();
    } else {
      EXPECT_EQ(code, error_code::kGridMissing);
      EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
    }
  }
}

TEST_F(GridWiringCheck, CanopyAirTemperatureIsTheCorrectedElseTheInterpolatedOne) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    std::vector<std::string> held;  // grids of the grid list
    const char* grid;
    ModuleKind producer;
    const char* entry;  // "" when the run may start
  };
  const Case cases[] = {
      {"all three",
       {K::meteo, K::interception, K::radiationCorrection},
       {"corr_temperature", "temperature", "temperature_14"},
       "corr_temperature",
       K::radiationCorrection,
       ""},
      {"interpolated and 14 h",
       {K::meteo, K::interception},
       {"temperature", "temperature_14"},
       "temperature",
       K::meteo,
       ""},
      {"14 h only", {K::meteo, K::interception}, {"temperature_14"}, "temperature_14", K::meteo, ""},
      // The precipitation alone does not stand for a temperature of the meteorological input.
      {"none",
       {K::meteo, K::interception},
       {},
       "temperature_14",
       K::meteo,
       "the module interception_model reads the grid temperature_14, which no meteorological variable and no "
       "standard grid gives"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    WiringState state = StateWith(c.on);
    state.SetActive(K::evapotranspiration, true);
    state.canopyAirTemperature = true;
    const std::vector<std::string> held = c.held;
    state.holds = [held](const std::string& grid) {
      return std::find(held.begin(), held.end(), grid) != held.end();
    };
    std::vector<GridLink> temperature;
    for (const GridLink& link : LinksOfRun(state)) {
      if (link.port == GridPort::interceptionAirTemperature) temperature.push_back(link);
    }
    ASSERT_EQ(temperature.size(), 1u);
    EXPECT_EQ(temperature[0].grid, c.grid);
    EXPECT_EQ(temperature[0].producer, c.producer);
    EXPECT_EQ(temperature[0].consumer, K::interception);
    const int code = ThrownCode(console_, [&] { CheckLinks(LinksOfRun(state), state, &diag_); });
    if (*c.entry == '\0') {
      EXPECT_EQ(code, 0) << Console();
    } else {
      EXPECT_EQ(code, error_code::kGridMissing);
      EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
    }
  }
  // Without snow in the canopy the interception reads no air temperature.
  const WiringState plain = StateWith({K::meteo, K::interception});
  for (const GridLink& link : LinksOfRun(plain)) EXPECT_NE(link.port, GridPort::interceptionAirTemperature);
}

// The values and arrays that the modules keep outside the grid list go through the same table:
// which producer gives them, and whether a consumer without its producer may start.
TEST_F(GridWiringCheck, ValuesAndArraysNameTheirProducerAndStopAConsumerThatNeedsThem) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    bool interceptionFirst;
    bool inputGrids;
    const char* entry;  // "" when the run may start
  };
  const Case cases[] = {
      // The surface routing concentrates the soil's runoff with the soil's constants: without the
      // soil it has neither, and no input grid stands in for an array.
      {"surface routing without the soil",
       {K::meteo, K::surfaceRouting},
       false,
       false,
       "the module SurfaceRoutingModel reads the array QBb of the module unsatzon_model, which is switched "
       "off (section [unsatzon_model])"},
      {"surface routing without the soil, on input grids",
       {K::meteo, K::surfaceRouting},
       false,
       true,
       "the module SurfaceRoutingModel reads the array QBb of the module unsatzon_model"},
      {"surface routing with the soil",
       {K::meteo, K::evapotranspiration, K::unsatzone, K::surfaceRouting},
       false,
       false,
       ""},
      // The irrigation says itself that it needs the routing (its own code); the routing runs on
      // a former run's runoff; the canopy splits at the snow model's defaults; the silting-up's
      // tracers and surface storage are optional.
      {"irrigation without the routing", {K::meteo, K::irrigation}, false, false, ""},
      {"routing without a runoff source", {K::routing, K::irrigation, K::groundwater}, false, false, ""},
      {"canopy in front of the snow, snow off",
       {K::meteo, K::evapotranspiration, K::interception},
       true,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WiringState state = StateWith(c.on, c.interceptionFirst);
    state.tracers = 2;
    if (c.inputGrids) state.holds = [](const std::string&) { return true; };
    ExpectCheck(state, c.entry, "reads the");
  }
}

TEST(GridWiring, ValueAndArrayLinksComeFromTheModulesThatRun) {
  struct Case {
    const char* name;
    std::initializer_list<ModuleKind> on;
    bool interceptionFirst;
    GridPort port;
    const char* item;  // "" when the run has no such link
    ModuleKind producer;
    LinkKind kind;
    int32_t count;  // links at the port
  };
  const Case cases[] = {
      {"runoff to the routing from the surface routing",
       {K::unsatzone, K::surfaceRouting, K::routing},
       false,
       GridPort::routingDischarge,
       "Qg",
       K::surfaceRouting,
       LinkKind::array,
       1},
      {"runoff to the routing from the soil",
       {K::unsatzone, K::routing},
       false,
       GridPort::routingDischarge,
       "Qg",
       K::unsatzone,
       LinkKind::array,
       1},
      {"routing off: no runoff link",
       {K::unsatzone},
       false,
       GridPort::routingDischarge,
       "",
       K::unsatzone,
       LinkKind::array,
       0},
      {"rain/snow threshold to a canopy in front of the snow",
       {K::snow, K::interception},
       true,
       GridPort::interceptionRainSnowThreshold,
       "T0R",
       K::snow,
       LinkKind::value,
       1},
      {"interception behind the snow splits nothing",
       {K::snow, K::interception},
       false,
       GridPort::interceptionRainSnowThreshold,
       "",
       K::snow,
       LinkKind::value,
       0},
      {"surface storage kept while the silting-up runs",
       {K::siltingUp, K::surfaceRouting},
       false,
       GridPort::surfaceRoutingKeepsSurfaceWater,
       "surface storage",
       K::siltingUp,
       LinkKind::value,
       1},
      {"the routing's releases to the irrigation",
       {K::routing, K::irrigation},
       false,
       GridPort::irrigationReleases,
       "abfrel",
       K::routing,
       LinkKind::array,
       1},
      {"the soil's river flow to the groundwater",
       {K::unsatzone, K::groundwater},
       false,
       GridPort::groundwaterRiverflowTable,
       "riverflow table",
       K::unsatzone,
       LinkKind::array,
       1},
      {"the slides' runoff into the soil's",
       {K::unsatzone, K::snow},
       false,
       GridPort::snowRunoff,
       "Qg",
       K::unsatzone,
       LinkKind::array,
       1},
      // One per tracer, with its number.
      {"tracer inflow from the silting-up",
       {K::siltingUp, K::unsatzone},
       false,
       GridPort::unsatzoneSiltingUpTracerInflow,
       "concflux_tracer_2_SiltingUpModel",
       K::siltingUp,
       LinkKind::grid,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WiringState state = StateWith(c.on, c.interceptionFirst);
    state.tracers = 2;
    std::vector<GridLink> at;
    for (const GridLink& link : LinksOfRun(state)) {
      if (link.port == c.port) at.push_back(link);
    }
    ASSERT_EQ(static_cast<int32_t>(at.size()), c.count);
    if (at.empty()) continue;
    const GridLink& last = at.back();
    EXPECT_EQ(last.grid, c.item);
    EXPECT_EQ(last.producer, c.producer);
    EXPECT_EQ(last.kind, c.kind);
    if (c.port == GridPort::unsatzoneSiltingUpTracerInflow) {
      EXPECT_EQ(at.front().tracer, 1);
      EXPECT_EQ(last.tracer, 2);
    }
  }
}

}  // namespace grid_wiring_test
