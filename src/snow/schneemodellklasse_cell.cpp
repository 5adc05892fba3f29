// Snow model: the snow of one cell for one call over the cell kernels, the seasonal factors and
// the vapour pressure over ice.
#include "common/calendar.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_cell_kernels.h"

namespace {

// Hands the cell kernel's changes of the solid storage on to the cell's snow layers.
class CellLayers final : public snow_cell::SnowLayerSink {
 public:
  // The object borrows the model by reference for one kernel call; SnowCellStepWith builds it on
  // the stack with its glacier flag as skip_, so it must not be kept after that call returns.
  CellLayers(schneemodellklasse& model, int32_t row, int32_t col, bool skip)
      : model_(model), row_(row), col_(col), skip_(skip) {}
  // Adds the cell and the skip flag that the kernel does not know, and passes weight, amount and
  // temperature on unchanged. A negative amount takes snow out of the layers, as
  // DynamicGlacierCell does for melt.
  void Change(double weight, double amount, double airTemperature) override {
    model_.AddToSnowLayers(row_, col_, skip_, weight, amount, airTemperature);
  }

 private:
  schneemodellklasse& model_;
  int32_t row_;
  int32_t col_;
  bool skip_;
};

// The absent value stands in for a missing grid alone. A nodata value stored in an existing grid
// is returned as it is, so the kernel has to cope with it.
double CellValue(double** grid, int32_t row, int32_t col, double absent) {
  return grid != nullptr ? grid[row][col] : absent;
}

}  // namespace

// Gathers the settings that are the same for all cells. layersBound and the sink pointer in
// SnowCellStepWith both come from soilSnowLayersActive, so the kernel is told about layers exactly
// when it receives a sink; keep the two in step.
snow_cell::SnowParameters schneemodellklasse::CellParameters() const {
  snow_cell::SnowParameters parameters;
  parameters.method = snowMethod;
  parameters.T0R = T0R;
  parameters.transzone = transzone;
  parameters.T0 = T0;
  parameters.CRFR = CRFR;
  parameters.EnBalScaling = EnBalScaling;
  parameters.LWINcorr = LWINcorr;
  parameters.LWOUTcorr = LWOUTcorr;
  parameters.heatTransfer = layerTemperatureMode;
  parameters.layersBound = soilSnowLayersActive;
  return parameters;
}

// Takes the members as they stand at the moment of the call, so the seasonal melt factor and the
// wind and interval values must be set for the step before this runs.
snow_cell::SnowStepValues schneemodellklasse::CellStepValues() const {
  snow_cell::SnowStepValues step;
  step.meltFactor = seasonalMeltFactor;
  step.degreeDayFactor = degreeDayFactor;
  step.windMeltConstant = windMeltConstant;
  step.windMeltCoefficient = windMeltCoefficient;
  step.stepsPerDay = stepsPerDay;
  step.interval = interval;
  return step;
}

// Builds both structures anew on each call. A loop over many cells can build them once and call
// SnowCellStepWith, as SnowModelPotential does with its stored copies; these have to be rebuilt
// when a setting or step value changes.
double schneemodellklasse::SnowCellStep(double airTemperature, double weight, double canopyUnload,
                                        int32_t row, int32_t col, bool glacier, double& solid, double& liquid,
                                        double& total, double& snowTemperature, double& surfaceTemperatureK,
                                        double& snowEvaporation, double& energyBalanceValue,
                                        double& snowShare) {
  return SnowCellStepWith(CellParameters(), CellStepValues(), airTemperature, weight, canopyUnload, row, col,
                          glacier, solid, liquid, total, snowTemperature, surfaceTemperatureK, snowEvaporation,
                          energyBalanceValue, snowShare);
}

// Copies the cell's grids into the kernel's input, runs the kernel on a local state and copies the
// state back through the references. A caller that passes evaporationComputed learns whether
// snowEvaporation was computed by this call or is still the value that came in.
double schneemodellklasse::SnowCellStepWith(const snow_cell::SnowParameters& parameters,
                                            const snow_cell::SnowStepValues& step, double airTemperature,
                                            double weight, double canopyUnload, int32_t row, int32_t col,
                                            bool glacier, double& solid, double& liquid, double& total,
                                            double& snowTemperature, double& surfaceTemperatureK,
                                            double& snowEvaporation, double& energyBalanceValue,
                                            double& snowShare, bool* evaporationComputed) {
  snow_cell::SnowCellInput input;
  input.temperature = airTemperature;
  input.weight = weight;
  input.canopyUnload = canopyUnload;
  input.glacier = glacier;
  input.inputWater = CellValue(inputWaterGrid, row, col, 0);
  input.snowfall = CellValue(snowFraction.grid, row, col, 0);
  input.rainfall = CellValue(rainFraction.grid, row, col, 0);
  input.depositionIndex = CellValue(depositionIndexGrid, row, col, 0);
  // Both grids must exist and both values be positive: a lake cell whose ponding is 0 counts as
  // land here.
  input.openWater = lakeSwitch != 0 && lakeCodeGrid != nullptr && pondingGrid != nullptr &&
                    lakeCodeGrid[row][col] > 0 && pondingGrid[row][col] > 0;
  input.wind = CellValue(windGrid, row, col, 0);
  input.vapourPressure = CellValue(vaporPressureGrid, row, col, 0);
  // Halves the distance of the correction from 1: a correction of 0.6 gives (0.6 + 1) / 2 = 0.8,
  // and 1 gives 1. Without the grid the default of the input structure stays.
  if (radiationCorrectionGrid != nullptr) input.radiationFactor = (radiationCorrectionGrid[row][col] + 1) / 2;
  // The index methods read none of the energy balance's values.
  if (snow_cell::UsesEnergyBalance(parameters.method)) {
    input.albedo = CellValue(albedoGrid, row, col, 0);
    input.radiation = CellValue(radiationGrid, row, col, 0);
    input.humidity = CellValue(humidityGrid, row, col, 0);
    input.cloudiness = CellValue(cloudinessGrid, row, col, 0);
    input.elevation = CellValue(elevationGrid, row, col, 0);
    // A cell without a given surface temperature computes its own.
    if (surfaceTemperatureGrid != nullptr && surfaceTemperatureGrid[row][col] > nodata + 1) {
      input.surfaceTemperatureGiven = true;
      input.surfaceTemperature = surfaceTemperatureGrid[row][col];
    }
    // The flag tells the kernel that the value was supplied, so a supplied 0 differs from no grid
    // at all.
    if (canopyLongwaveGrid != nullptr) {
      input.canopyLongwaveGiven = true;
      input.canopyLongwave = canopyLongwaveGrid[row][col];
    }
  }

  // The initialisers follow the field order of SnowCellState, so a reordered field would silently
  // swap values of the same type.
  snow_cell::SnowCellState state{
      solid, liquid, total, snowTemperature, surfaceTemperatureK, snowEvaporation, energyBalanceValue, false};
  CellLayers layers(*this, row, col, glacier);
  const double melt = snow_cell::CellStep(parameters, step, input, state,
                                          soilSnowLayersActive ? &layers : nullptr, snowShare);
  solid = state.solid;
  liquid = state.liquid;
  total = state.total;
  snowTemperature = state.snowTemperature;
  surfaceTemperatureK = state.surfaceTemperature;
  snowEvaporation = state.snowEvaporation;
  energyBalanceValue = state.energyBalance;
  if (evaporationComputed != nullptr) *evaporationComputed = state.evaporationComputed;
  // A glacier call leaves the cell's water, snowfall and rainfall untouched, because the same
  // cell's call for its other cover has already stored them.
  if (!glacier) {
    if (inputWaterGrid != nullptr) inputWaterGrid[row][col] = input.inputWater;
    if (snowFraction.grid != nullptr) snowFraction.grid[row][col] = input.snowfall;
    if (rainFraction.grid != nullptr) rainFraction.grid[row][col] = input.rainfall;
  }
  return melt;
}

// The current year matters because a leap day shifts the later dates: 1 March is day 60 of a
// common year and day 61 of a leap year. The two radiation factors below work the same way with
// their own limits.
double schneemodellklasse::SeasonalMeltFactor(int64_t day, int64_t month) {
  return snow_cell::SeasonalValue(RMFMIN, RMFMAX, calendar::DayOfYear(day, month, currentYear));
}

double schneemodellklasse::SeasonalIceRadiationFactor(int64_t day, int64_t month) {
  return snow_cell::SeasonalValue(Aice_min, Aice_max, calendar::DayOfYear(day, month, currentYear));
}

double schneemodellklasse::SeasonalSnowRadiationFactor(int64_t day, int64_t month) {
  return snow_cell::SeasonalValue(Asnow_min, Asnow_max, calendar::DayOfYear(day, month, currentYear));
}

double schneemodellklasse::SaturationVapourPressureIce(double temperature) {
  return snow_cell::SaturationVapourPressureIce(temperature);
}
