// Rules of the unsaturated zone's storage content section: value comparison and zone conversion.
#include "unsatzone/storage_kernels.h"

#include <algorithm>
#include <cmath>

namespace storage_kernels {

bool StoredValueAgrees(double stored, double current) {
  if (stored == 0) return current == 0;
  return std::fabs((stored - current) / stored) <= 1e-5;
}

bool MapsFinerZones(double ratio, int32_t storedZones, int32_t currentZones) {
  return ratio < 1 || currentZones < storedZones;
}

void ConvertStoredZones(const flow_time_zone_entry* storedQD, const flow_time_zone_entry* storedQI, int32_t m,
                        double ratio, flow_time_zone_entry* qd, flow_time_zone_entry* qi, int32_t M) {
  if (M < 1) return;
  if (MapsFinerZones(ratio, m, M)) {
    for (int32_t h = 1; h <= M; ++h) {
      for (flow_time_zone_entry* zone : {&qd[h], &qi[h]}) zone->n = zone->sx = zone->RelCellSum = 0;
    }
    double t = 0;
    for (int32_t j = 1; j <= m; ++j) {
      t += ratio;
      // A stored zone beyond the current ones arrives with the last of them: its water stays.
      const int32_t k = std::clamp(static_cast<int32_t>(std::ceil(t - 0.0001)), 1, M);
      const flow_time_zone_entry* stored[2] = {&storedQD[j], &storedQI[j]};
      flow_time_zone_entry* current[2] = {&qd[k], &qi[k]};
      for (int32_t x = 0; x < 2; ++x) {
        if (current[x]->n == 0) current[x]->n = stored[x]->n;
        current[x]->sx += stored[x]->sx;
        if (current[x]->RelCellSum == 0) current[x]->RelCellSum = stored[x]->RelCellSum;
      }
    }
    return;
  }
  for (int32_t h = 1; h <= M; ++h) {
    qd[h].n = qi[h].n;
    qd[h].sx = qi[h].sx = 0;
  }
  const int32_t r = static_cast<int32_t>(ratio);
  int32_t s = 0;
  for (int32_t j = 1; j <= m; ++j) {
    // Stored zones beyond the current ones arrive with the last of them.
    const int32_t from = std::min(s + 1, M);
    const int32_t u = std::max(from, std::min(s + r, M));
    double W = 0;
    for (int32_t h = from; h <= u; ++h) W += qi[h].n;
    if (W > 0) {
      for (int32_t h = from; h <= u; ++h) {
        qd[h].sx += qd[h].n / W * storedQD[j].sx;
        qi[h].sx += qi[h].n / W * storedQI[j].sx;
      }
    }
    s += r;
  }
}

}  // namespace storage_kernels
