// The rules of the snow step that every cell applies after its snow physics, and the passes of
// the snow slides and the glacier storages: plain functions over the values of one cell or over
// whole grids, without sections, grid lists or processes, so that tests call them with a table of
// cases and threads call them for different cells at once.
#pragma once

#include <cstdint>

namespace snow_step {

// Snow water equivalent (mm) up to which a cell counts as snow-free for the snow days, the snow
// age and the albedo after the step.
inline constexpr double kSnowFreeEquivalent = 5.0;
// Snow water equivalent (mm) up to which the albedo before the step is the land use's.
inline constexpr double kBareAlbedoEquivalent = 2.5;
// Input water (mm) above which a cold step resets the snow age.
inline constexpr double kFreshSnowInput = 1.0;
// Difference (mm) between the solid storage and the snow layers above which the layers follow
// the redistribution.
inline constexpr double kLayerFollowThreshold = 0.0005;

// The value of a monthly table (entries 0 December .. 13 January) on day of month, with
// monthLength the length of month: from the middle of one month to the middle of the next.
double MonthlyValueOfDay(const double (&table)[14], int64_t day, int64_t month, int32_t monthLength);

// Glacier fraction of a cell from its glacier grid value: clamped to 0..1 (nodata gives 0).
double GlacierFraction(double value);

// Albedo of a snow cover of the given age (days) at air temperature (°C).
double SnowAlbedo(double minimum, double maximum, double age, double airTemperature);

// The storages after melt: melt = min(solid, potential) goes from the solid to the liquid storage,
// and the liquid water beyond the holding capacity (solid * CWH) leaves the cover. outflow and
// meltOutflow are set only when water leaves (meltOutflow only when it melted); returns the melt.
double MeltBookkeeping(double& solid, double& liquid, double potential, double CWH, double& outflow,
                       double& meltOutflow);

// Snow days of the step and the new snow age (days) from the snow water equivalent after the
// step (mm), the air temperature (°C), the input water (mm) and the rain/snow threshold.
struct SnowAgeRule {
  double T0R = 0;
  double transzone = 0;
  double stepsPerDay = 1;
};
void UpdateSnowDaysAndAge(const SnowAgeRule& rule, double equivalent, double airTemperature, double inputWater,
                          double& snowDays, double& snowAge);

// Permafrost of one cell for one step: snow-free and snow-cover days, thaw depth (m) and the root
// depth of land-use layer 1 (m) that the thaw depth limits. A cell whose thaw coefficient or thaw
// depth is nodata is left alone.
struct PermafrostRule {
  double maxSnowFreeEquivalent = 0;  // mm
  double minSnowAgeRefreeze = 0;     // days
  double stepsPerDay = 1;
  double nodata = -9999;
};
void PermafrostStep(const PermafrostRule& rule, double equivalent, double thawCoefficient, double& snowFreeDays,
                    double& snowCoverDays, double& thawDepth, double& rootDepth);

// Tracer of the snow cover before the snow step: decay (a factor of 1 for no decay), then the
// input water P (mm) at concentration inflow mixed in. An evaporating tracer is held as a
// concentration of the storage (mm), any other as a load.
double TracerBeforeSnow(double stored, bool evaporating, double decay, double storage, double P, double inflow);
// Tracer leaving with the outflow O (mm) of a cover that held W = O + liquid + solid (mm): a load
// tracer gives off its share O / W, limited to O * maxConcentration when that is above 0 (at or
// below 0 no limit), and keeps the rest; returns the outflow concentration (0 without outflow).
// An evaporating tracer leaves at its stored concentration.
double TracerAfterSnow(double& stored, bool evaporating, double maxConcentration, double O, double W);

// One tracer of the glacier part (share g of the cell) over one step. The snow and firn on it held
// the water before (mm) and hold after; melt (mm) left them, iceMelt (mm) came from the ice. A load
// tracer is held over the whole cell: it decays, takes g x P x inflow and gives off the share
// melt / (after + melt), or all of it with the ice's melt when no snow or firn is left, limited to
// g x water x maxConcentration when that is above 0. An evaporating tracer is held as the
// concentration of the snow and firn (mixed as TracerBeforeSnow) and leaves at it. Returns the load
// given off (mg/l x mm over the cell).
struct GlacierPartStep {
  double g = 0, P = 0, before = 0, after = 0, melt = 0, iceMelt = 0;
};
double GlacierPartTracer(double& held, bool evaporating, double decay, double maxConcentration, double inflow,
                         const GlacierPartStep& water);

// The layers of a cell's snow layer stacks (levels 1..n) that a dump reports: inconsistentSolid
// is the first layer k < n with solid water above 0 over a layer k + 1 without any, emptyLiquid the
// first layer k < n with liquid water but no solid water; 0 when there is none.
struct LayerDefects {
  int32_t inconsistentSolid = 0;
  int32_t emptyLiquid = 0;
  bool Any() const { return inconsistentSolid > 0 || emptyLiquid > 0; }
};
LayerDefects FindLayerDefects(const double* solid, const double* liquid, int32_t n);

// Name of the dump file of the cell (rows and columns as in the grid file, 1 the first).
// Returns false when it would not fit into size characters.
bool DumpFileName(char* buffer, int32_t size, int32_t rank, const LayerDefects& defects, int32_t row, int32_t col,
                  int64_t year, int64_t month, int64_t day, int64_t hour);

// One linear storage of the glacier runoff for one step: outflow Q (mm per step over the glacier
// part) with recession constant k (hours) and step length h (hours) takes the mean melt M over the
// subbasin spread on the glacier share a of the subbasin. A share of 0 or less empties it.
double GlacierStorageStep(double Q, double M, double a, double h, double k);
// The water that the storage of outflow Q (mm per step over the glacier part) holds after the step:
// what it releases in the dry steps after it, Q exp(-h / k) / (1 - exp(-h / k)); 0 without a
// recession constant above 0.
double GlacierStorageContent(double Q, double h, double k);

// The outflow Q of a glacier storage when the annual update changes the glacier share of its
// subbasin from oldShare to newShare: the storage keeps its water (Q * share, mm per step over the
// subbasin), so that the new area neither makes nor loses any. Without a share before or after it
// stays as it is (a storage without a glacier share is emptied by its next step).
double GlacierStorageForNewShare(double Q, double oldShare, double newShare);

// The annual glacier update is due in the step of the evaluation date that ends at midnight (whole
// minutes: the minute of the step plus the shift of the interval end, plus the hours).
bool AnnualUpdateDue(int64_t minute, int64_t hour, int64_t day, int64_t month, int32_t evaluationDay,
                     int32_t evaluationMonth, double minToIntEnd);

// The snow slides on the whole domain (rows 1..nrows, columns 1..ncols). The on-glacier storages
// and the glacier fraction grid may be null.
struct SlideGrids {
  int32_t nrows = 0;
  int32_t ncols = 0;
  double nodata = -9999;
  double minSlideSlope = 30;
  double slideMassFrac = 0.01;
  double* const* zone = nullptr;
  double* const* slope = nullptr;
  double* const* share[5] = {};  // 1..4: north, west, east, south
  double* const* maxDeposition = nullptr;
  double* const* orderRow = nullptr;
  double* const* orderCol = nullptr;
  double* const* glacier = nullptr;
  double** total = nullptr;
  double** liquid = nullptr;
  double** solid = nullptr;
  double** glacierTotal = nullptr;
  double** glacierLiquid = nullptr;
  double** glacierSolid = nullptr;
  double** inputMass = nullptr;
  double** mobileMass = nullptr;
  double** deposition = nullptr;
  // Loads that slide with the snow (mg/l x mm over a cell), per tracer 0..loadCount-1: mobileLoad
  // holds the load that each cell released at the start (SlideShares) and arrivedLoad, 0 at the
  // start, what arrived in the cell at the end (deposited there or left mobile in it).
  int32_t loadCount = 0;
  double** const* mobileLoad = nullptr;
  double** const* arrivedLoad = nullptr;
};
// The shares of a cell's snow water outside the glacier part and on it that slide off this step.
struct SlideShare {
  double cover = 0;
  double glacier = 0;
};
SlideShare SlideShares(const SlideGrids& grids, int32_t r, int32_t c);
// Reset, slides in elevation order, and the merge of what arrived into the storages; the loads
// follow the water that carries them.
void Redistribute(const SlideGrids& grids);

}  // namespace snow_step
