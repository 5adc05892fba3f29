// The dynamic glaciers between their annual updates: a glacier cell keeps two snow covers (the
// snow outside the glacier and the snow on its glacier part), its firn in layers, and a mass
// balance. Plain functions over the values of one cell, without grids, sections or processes, so
// that tests call them with a table of cases and threads call them for different cells at once.
#pragma once

#include <cstdint>

#include "snow/glacier_melt_kernels.h"

namespace dynamic_glacier {

// Glacier methods of the dynamic model: 11 temperature index, 12 with a radiation term, 13 the
// radiation term for ice and firn and the snow model's own method for the snow.
inline constexpr int32_t kDynamicTemperatureIndex = 11;
inline constexpr int32_t kDynamicRadiationIndex = 12;
inline constexpr int32_t kDynamicSnowModelMelt = 13;

inline bool IsDynamic(int32_t method) { return method > 10; }

// The firn of a new glacier cell at elevation (m): every layer 1..f holds max(0, (elevation -
// firnBase) * perLayer), level 0 the sum, which is returned.
double SeedFirnColumn(double* levels, int32_t f, double elevation, double firnBase, double perLayer);

// Takes r (mm) from the firn layers 1..f from the top down: a nodata layer counts 0, a layer that
// cannot give all of r is emptied and the deficit passes to the next. Level 0 becomes the sum of
// the layers (0 without layers). Returns the deficit left after layer f (to be melted from ice).
double TakeFromFirn(double* levels, int32_t f, double r, double nodata);

// The snow melt on the glacier part by its potential (mm): S = min(solid, potential) goes from the
// solid to the liquid storage; liquid beyond solid * CWH leaves as outflow (0 otherwise). Returns S.
double GlacierSnowBookkeeping(double& solid, double& liquid, double potential, double CWH, double& outflow);

// The two snow covers of a glacier cell with the temperature-index methods (11, 12): both take the
// full input water of the cell; each melts by its potential (the cell's cover only when it held
// snow before the step, the glacier's likewise). Fills the partition, the cover melt and outflows.
struct CoverInput {
  double inputWater = 0;            // P (mm)
  double temperature = 0;           // T (°C)
  double radiation = 0;             // Ieff (radiation methods)
  double previousTotal = 0;         // "snow_storage_total" of the previous step (mm)
  double previousGlacierTotal = 0;  // "TotalSnowStorage_onGlacier" of the previous step (mm)
};
struct CoverMelt {
  double snowfall = 0;         // s * P
  double rainfall = 0;         // (1 - s) * P
  double snowMelt = 0;         // melt of the cell's cover
  double outflow = 0;          // water leaving the cell's cover
  double meltOutflow = 0;      // the same when its snow melted
  double glacierSnowMelt = 0;  // S: melt of the snow on the glacier part
  double glacierOutflow = 0;   // "SnowMelt_onGlacier": water leaving the snow on the glacier part
};
CoverMelt BothCoversStep(const glacier_melt::GlacierMeltParameters& p, const CoverInput& in, double& solid,
                         double& liquid, double& glacierSolid, double& glacierLiquid);

// Ice and firn of the cell once the snow on its glacier part is gone (glacierSolid 0 or less) and T
// is above T0, reduced by the snow melt S of the glacier part: with firn (level 0 above 0) the firn
// melt F is taken from the layers and reported as firn melt as far as they hold it, the deficit as
// ice melt (together F); without firn the ice melts and the layers are only summed. iceMelt and firnMelt receive the melts of the step.
struct IceAndFirnInput {
  double temperature = 0;
  double radiation = 0;
  double debris = -9999;  // value of the debris grid, nodata without one
  double glacierSolid = 0;
  double S = 0;
};
void IceAndFirnStep(const glacier_melt::GlacierMeltParameters& p, const IceAndFirnInput& in, double* firn,
                    int32_t f, double& iceMelt, double& firnMelt);

// Mass balance of a glacier cell for one step (mm): snowfall + rainfall - snow melt leaving the
// glacier's snow - firn melt - ice melt, with slides + mobile + deposition - input, less the snow
// evaporation of the glacier part.
struct MassBalanceTerms {
  double snowfall = 0;
  double rainfall = 0;
  double glacierSnowOutflow = 0;  // "SnowMelt_onGlacier"
  double firnMelt = 0;
  double iceMelt = 0;
  bool slides = false;
  double mobileMass = 0;
  double deposition = 0;
  double inputMass = 0;
  bool evaporation = false;
  double glacierEvaporation = 0;  // "SnowEvaporation_onGlacier"
};
double MassBalanceIncrement(const MassBalanceTerms& t);

}  // namespace dynamic_glacier
