// Kernel of one routing channel over one step: the translation of its inflow through each
// sub-channel's buffer by the delay of the table row of the discharge (the water in transit kept
// whole when the delay changes) and the retention in two parallel linear storages, the main
// channel and the flood plains. Plain arrays and numbers: no table, section or grid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// The channel's settings, built once per run from its water-level-discharge table.
struct ChannelStepSettings {
  int32_t subint = 1;       // sub-intervals per step
  int32_t subchannels = 0;  // whole sub-channels in series
  int32_t maxDelay = 0;     // the delay of row 1: a sub-channel's segment is subint + maxDelay long
  int32_t tracers = 0;
  double mainFactor = 0;   // exp(-T / k) of the main channel, T the step and k the constant in hours
  double floodFactor = 0;  // the same of the flood plains
  // The table, rows 1..numIntervals + 1: delay in sub-intervals and flood-plain share.
  const int32_t* delay = nullptr;
  const double* floodShare = nullptr;
  // The row of a discharge (WqRowOf): step in minutes, least specific discharge (l/s/km2), the
  // logarithmic step between rows and the number of intervals.
  double timeStep = 60;
  double qMin = 0;
  double dLogQ = 0;
  double numIntervals = 0;
  // Half-lives of tracers 1..tracers in days, 0 or below for a tracer that does not decay.
  const double* halfLife = nullptr;
};

// What a step carries to the next, per sub-channel j = 1..subchannels (elements 0 and
// subchannels + 1 unused).
struct ChannelStepState {
  // Index in the translation buffer of the last element of sub-channel j's water in transit.
  std::vector<int32_t> subchannelEnd;
  // Flood-plain share of sub-channel j's outflow in the previous step.
  std::vector<double> qvzuq;
  // Outflow of sub-channel j in sub-interval k (1..subint) of the previous step.
  std::vector<std::vector<double>> Qaus;
  // The concentration of tracer t in the water that the storages of sub-channel j hold (both
  // storages of all sub-intervals, mixed), at TracerSlot(t, j); empty without tracers.
  std::vector<double> storedTracers;
  size_t TracerSlot(int32_t t, int32_t j) const {
    return static_cast<size_t>(t - 1) * Qaus.size() + static_cast<size_t>(j);
  }
  // The storages' tracer concentrations for `tracers` tracers, 0 (the water's arrays sized first).
  void SizeTracers(int32_t tracers) {
    storedTracers.assign(static_cast<size_t>(std::max(tracers, 0)) * Qaus.size(), 0.0);
  }
};

// The channel's arrays, by tracer row 0 (water, mm per step) .. tracers (concentrations).
struct ChannelStepArrays {
  // The translation buffer, elements 1..subint + subchannels * (subint + maxDelay); sub-channel j
  // owns (j - 1) * S + 1 .. j * S + subint with S = subint + maxDelay.
  double* const* buffer = nullptr;
  // Sub-intervals 1..subint: the inflow, replaced by the outflow in row 0 (the tracer rows pass).
  double* const* flow = nullptr;
  // Scratch of tracers + 1 values each.
  double* decay = nullptr;
  double* sums = nullptr;
};

// The delay of the table row of discharge x (mm per step), at most the delay of row 1.
int32_t ChannelDelayOf(const ChannelStepSettings& settings, double x);

// Every sub-channel at rest with the constant discharge x (mm per step): its outflows x, no flood
// plains, its water in transit ending at the delay of x.
void SetChannelAtRest(const ChannelStepSettings& settings, ChannelStepState& state, double x);

// Routes the inflow in arrays.flow through sub-channels subchannels .. 1 (each one's outflow the
// next one's inflow) and leaves the channel's outflow there.
void ChannelStep(const ChannelStepSettings& settings, ChannelStepState& state, const ChannelStepArrays& arrays);

// The water that the channel holds after a step, in its flow's units (mm per step) times a step: of
// every sub-channel the buffer's water still in transit and what its main-channel and flood-plain
// storages release in the dry steps after it (one chain per sub-interval, each carrying a subint-th).
double ChannelContent(const ChannelStepSettings& settings, const ChannelStepState& state, const double* buffer);
// The load of tracer t (1..) that the channel holds in the same units (its water times the
// concentration): the buffer's water in transit at its concentrations (bufferT) and the storages'
// water at theirs.
double ChannelTracerContent(const ChannelStepSettings& settings, const ChannelStepState& state,
                            const double* buffer, const double* bufferT, int32_t t);
