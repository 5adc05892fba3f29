// Channel step kernel: translation through the sub-channels' buffers and two-storage retention.
#include "routing/channel_step_kernels.h"

#include <algorithm>
#include <cmath>

#include "routing/routing_units.h"
#include "routing/wq_table_kernels.h"

namespace {

// Half-life in days to the e-folding time of the decay.
constexpr double kChannelHalfLifeToLifetime = 1.442695041111;

double LargestOfSubintervals(const double* values, int32_t subint) {
  double largest = values[1];
  for (int32_t k = 2; k <= subint; ++k) largest = std::max(largest, values[k]);
  return largest;
}

int32_t ChannelRowOf(const ChannelStepSettings& s, double x) {
  return WqRowOf(x, s.timeStep, s.qMin, s.dLogQ, s.numIntervals);
}

}  // namespace

int32_t ChannelDelayOf(const ChannelStepSettings& settings, double x) {
  // A longer delay than that of row 1 would write into the next sub-channel's segment.
  return std::min(settings.delay[ChannelRowOf(settings, x)], settings.maxDelay);
}

void SetChannelAtRest(const ChannelStepSettings& settings, ChannelStepState& state, double x) {
  const int32_t d = ChannelDelayOf(settings, x);
  const int32_t subint = settings.subint;
  for (int32_t j = 1; j <= settings.subchannels; ++j) {
    for (int32_t k = 1; k <= subint; ++k) state.Qaus[j][k] = x;
    state.qvzuq[j] = 0;
    state.subchannelEnd[j] = subint + (settings.maxDelay + subint) * (j - 1) + d;
  }
}

namespace {

// Adds to total the water the storages of sub-channel j hold behind its outflows: outflow x
// a / (1 - a) of the main channel and x b / (1 - b) of the flood plains, by the flood-plain share
// of the outflow, one sub-interval after the other.
void AddStoredWater(const ChannelStepSettings& settings, const ChannelStepState& state, int32_t j,
                    double& total) {
  const double a = settings.mainFactor;
  const double b = settings.floodFactor;
  const double main = a < 1 ? a / (1 - a) : 0;
  const double flood = b < 1 ? b / (1 - b) : 0;
  const double g = state.qvzuq[j];
  for (int32_t k = 1; k <= settings.subint; ++k) total += state.Qaus[j][k] * ((1 - g) * main + g * flood);
}

double StoredWater(const ChannelStepSettings& settings, const ChannelStepState& state, int32_t j) {
  double water = 0;
  AddStoredWater(settings, state, j, water);
  return water;
}

// Adds to total the water in transit of sub-channel j, each element times its value of `values`
// (null: 1).
void AddWaterInTransit(const ChannelStepSettings& settings, const ChannelStepState& state,
                       const double* buffer, const double* values, int32_t j, double& total) {
  const int32_t first = (j - 1) * (settings.subint + settings.maxDelay) + settings.subint + 1;
  for (int32_t m = first; m <= state.subchannelEnd[j]; ++m)
    total += buffer[m] * (values != nullptr ? values[m] : 1);
}

}  // namespace

double ChannelContent(const ChannelStepSettings& settings, const ChannelStepState& state,
                      const double* buffer) {
  double total = 0;
  for (int32_t j = 1; j <= settings.subchannels; ++j) {
    AddWaterInTransit(settings, state, buffer, nullptr, j, total);
    AddStoredWater(settings, state, j, total);
  }
  return total / settings.subint;
}

double ChannelTracerContent(const ChannelStepSettings& settings, const ChannelStepState& state,
                            const double* buffer, const double* bufferT, int32_t t) {
  double total = 0;
  for (int32_t j = 1; j <= settings.subchannels; ++j) {
    AddWaterInTransit(settings, state, buffer, bufferT, j, total);
    if (!state.storedTracers.empty())
      total += StoredWater(settings, state, j) * state.storedTracers[state.TracerSlot(t, j)];
  }
  return total / settings.subint;
}

void ChannelStep(const ChannelStepSettings& settings, ChannelStepState& state, const ChannelStepArrays& arrays) {
  const int32_t subint = settings.subint;
  const int32_t tracers = settings.tracers;
  const int32_t S = subint + settings.maxDelay;
  double* const* buffer = arrays.buffer;
  double* B = buffer[0];
  double* const* flow = arrays.flow;
  double* decay = arrays.decay;
  double* sums = arrays.sums;
  for (int32_t j = settings.subchannels; j >= 1; --j) {
    const int32_t d = ChannelDelayOf(settings, LargestOfSubintervals(flow[0], subint));
    for (int32_t t = 1; t <= tracers; ++t) {
      const double h = settings.halfLife[t];
      // A tracer without a half-life does not decay.
      decay[t] =
          h > 0 ? std::exp(-(d * settings.timeStep / subint / 60 / 24) / (h * kChannelHalfLifeToLifetime))
                : 1;
    }
    const int32_t s = subint + 1 + (j - 1) * S + d;
    const int32_t e = state.subchannelEnd[j];
    // The water in transit waits in the elements after the read window up to e. A change of the
    // delay keeps all of it and its order of release: when the delay has shrunk, the water beyond
    // the new delay leaves with the last element still in transit (with the first sub-interval of
    // this step when the delay is now 0); when it has grown, the water in transit keeps its release
    // times and the added elements start empty.
    double moved = 0;
    if (s <= e) {
      for (int32_t t = 1; t <= tracers; ++t) sums[t] = 0;
      for (int32_t m = s; m <= e; ++m) {
        for (int32_t t = 1; t <= tracers; ++t) {
          double* Bt = buffer[t];
          sums[t] = routing_units::MixConcentrations(sums[t], Bt[m], moved, B[m]);
          Bt[m] = 0;
        }
        moved += B[m];
        B[m] = 0;
      }
    }
    for (int32_t m = e + 1; m <= s - 1; ++m) {
      B[m] = 0;
      for (int32_t t = 1; t <= tracers; ++t) buffer[t][m] = 0;
    }
    for (int32_t m = s; m <= s + subint - 1; ++m) {
      const int32_t k = m - s + 1;
      B[m] = flow[0][k];
      for (int32_t t = 1; t <= tracers; ++t) buffer[t][m] = flow[t][k];
    }
    if (s <= e) {
      const int32_t last = d > 0 ? s - 1 : s;
      for (int32_t t = 1; t <= tracers; ++t) {
        double* Bt = buffer[t];
        Bt[last] = routing_units::MixConcentrations(Bt[last], sums[t], B[last], moved);
      }
      B[last] += moved;
    }
    for (int32_t i = (j - 1) * S + 1; i <= j * S; ++i) B[i] = B[i + subint];
    for (int32_t t = 1; t <= tracers; ++t) {
      double* Bt = buffer[t];
      for (int32_t i = (j - 1) * S + 1; i <= j * S; ++i) Bt[i] = Bt[i + subint] * decay[t];
    }
    state.subchannelEnd[j] = s - 1;

    const double* in = B + (j - 1) * S;
    const double f = settings.floodShare[ChannelRowOf(settings, LargestOfSubintervals(in, subint))];
    // g is the flood-plain share of the previous outflow, so that each storage drains its own water;
    // carrying the share of the inflow instead would move water between the storages whenever the
    // share changes and lose or make water.
    const double g = state.qvzuq[j];
    const double a = settings.mainFactor;
    const double b = settings.floodFactor;
    std::vector<double>& previous = state.Qaus[j];
    // The tracers: the storages of the sub-channel hold their water mixed, and it leaves at the
    // concentration of what they held and what the translation brought (the concentrations of the
    // buffer's elements the water left), so that the load closes whatever the shares do.
    const bool carried = tracers > 0 && !state.storedTracers.empty();
    const double heldBefore = carried ? StoredWater(settings, state, j) : 0.0;
    for (int32_t t = 1; carried && t <= tracers; ++t) {
      double load = heldBefore * state.storedTracers[state.TracerSlot(t, j)];
      for (int32_t k = 1; k <= subint; ++k) load += in[k] * buffer[t][(j - 1) * S + k];
      sums[t] = load;
    }
    double outSum = 0;
    double floodSum = 0;
    for (int32_t k = 1; k <= subint; ++k) {
      const double i = in[k];
      const double q = previous[k];
      const double flood = f * i * (1 - b) + g * q * b;
      const double out = (1 - f) * i * (1 - a) + (1 - g) * q * a + flood;
      flow[0][k] = out;
      previous[k] = out;
      outSum += out;
      floodSum += flood;
    }
    if (carried) {
      state.qvzuq[j] = outSum != 0 ? floodSum / outSum : f;
      const double heldAfter = StoredWater(settings, state, j);
      for (int32_t t = 1; t <= tracers; ++t) {
        const double water = heldAfter + outSum;
        const double c = water > 0 ? sums[t] / water : 0.0;
        state.storedTracers[state.TracerSlot(t, j)] = c;
        for (int32_t k = 1; k <= subint; ++k) flow[t][k] = c;
      }
    }
    state.qvzuq[j] = outSum != 0 ? floodSum / outSum : f;
  }
}
