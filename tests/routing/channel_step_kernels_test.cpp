// The channel step without a routing description: a channel at rest drains as its linear storages,
// exp(-t/k) of the main channel and of the flood plains (k in hours), a unit pulse leaves E d
// sub-intervals later through E sub-channels of delay d as the convolution of their responses
// (tests/fixtures/channel_step/reference.py), a unit pulse recedes in its sub-interval as a
// discrete linear reservoir, a constant inflow equal to the start state comes back unchanged
// without flood plains (and returns to it geometrically with them), the outflow volume equals the
// inflow volume also when the flood-plain share and the delay change with the discharge, and a
// change of the delay keeps the water in transit and its order of release.
#include "routing/channel_step_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace channel_step_kernels_test {

namespace {

// One channel with its buffers, state and scratch, laid out as the routing gives them.
class Channel {
 public:
  // E sub-channels of subint sub-intervals whose every row has delay d and flood-plain share f,
  // storage factors a and b, at rest with the discharge start.
  Channel(int subint, int d, int subchannels, double f, double a, double b, double start = 0, int tracers = 0,
          double timeStep = 60)
      : subint_(subint), tracers_(tracers) {
    delay_.assign(5, d);
    share_.assign(5, f);
    halfLife_.assign(static_cast<size_t>(tracers) + 1, 0.0);
    settings.subint = subint;
    settings.subchannels = subchannels;
    settings.maxDelay = d;
    settings.tracers = tracers;
    settings.mainFactor = a;
    settings.floodFactor = b;
    settings.timeStep = timeStep;
    settings.qMin = 0.1;
    settings.dLogQ = 0;  // one row
    settings.numIntervals = 0;
    Point();
    const size_t rows = static_cast<size_t>(tracers) + 1;
    const size_t length = static_cast<size_t>(subint + (subint + d) * subchannels) + 1;
    buffer_.assign(rows, std::vector<double>(length, 0.0));
    for (double& value : buffer_[0]) value = start;
    buffer_[0][0] = 0;
    flow_.assign(rows, std::vector<double>(static_cast<size_t>(subint) + 1, 0.0));
    decay_.assign(rows, 0.0);
    sums_.assign(rows, 0.0);
    const size_t n = static_cast<size_t>(subchannels) + 2;
    state.Qaus.assign(n, std::vector<double>(static_cast<size_t>(subint) + 2, 0.0));
    state.qvzuq.assign(n, 0.0);
    state.subchannelEnd.assign(n, 0);
    SetChannelAtRest(settings, state, start);
    state.SizeTracers(tracers);
  }

  // Rows by discharge (l/s/km2 about 278 x per mm): 1 below 10, 2 to 100, 3 to 1000, 4 above, with
  // the delays and flood-plain shares of rows 1..4; the largest delay is that of row 1. The
  // channel is set at rest again with the discharge start.
  void SetRows(const int (&delay)[5], const double (&share)[5], double start) {
    for (int r = 1; r <= 4; ++r) {
      delay_[r] = delay[r];
      share_[r] = share[r];
    }
    settings.qMin = 1;
    settings.dLogQ = std::log(10.0);
    settings.numIntervals = 3;
    SetChannelAtRest(settings, state, start);
  }

  void SetHalfLives(const std::vector<double>& halfLives) {
    halfLife_ = halfLives;
    Point();
  }

  // One step with the inflow in[k]; the outflow per sub-interval.
  std::vector<double> Step(const std::vector<double>& in, const std::vector<double>& concentrations = {}) {
    for (int k = 1; k <= subint_; ++k) {
      flow_[0][k] = in[k - 1];
      for (int t = 1; t <= tracers_; ++t) flow_[t][k] = concentrations[k - 1];
    }
    std::vector<double*> bufferRows, flowRows;
    for (auto& row : buffer_) bufferRows.push_back(row.data());
    for (auto& row : flow_) flowRows.push_back(row.data());
    ChannelStepArrays arrays;
    arrays.buffer = bufferRows.data();
    arrays.flow = flowRows.data();
    arrays.decay = decay_.data();
    arrays.sums = sums_.data();
    ChannelStep(settings, state, arrays);
    return std::vector<double>(flow_[0].begin() + 1, flow_[0].end());
  }

  std::vector<double> Quiet() const { return std::vector<double>(static_cast<size_t>(subint_), 0.0); }

  // The water in the channel (the kernel's ChannelContent), in sub-interval values: what waits in
  // the translation buffer of every sub-channel and what its two storages hold.
  double Content() const { return ChannelContent(settings, state, buffer_[0].data()) * subint_; }

  double Buffer(int t, int m) const { return buffer_[t][m]; }
  // The load of tracer t in the channel, in sub-interval values as Content().
  double Load(int t) const {
    return ChannelTracerContent(settings, state, buffer_[0].data(), buffer_[static_cast<size_t>(t)].data(),
                                t) *
           subint_;
  }
  // The outflow's concentrations of tracer t after the last step.
  std::vector<double> Concentrations(int t) const {
    return std::vector<double>(flow_[static_cast<size_t>(t)].begin() + 1,
                               flow_[static_cast<size_t>(t)].end());
  }

  ChannelStepSettings settings;
  ChannelStepState state;

 private:
  void Point() {
    settings.delay = delay_.data();
    settings.floodShare = share_.data();
    settings.halfLife = halfLife_.data();
  }

  int subint_;
  int tracers_;
  std::vector<int32_t> delay_;
  std::vector<double> share_, halfLife_, decay_, sums_;
  std::vector<std::vector<double>> buffer_, flow_;
};

TEST(ChannelStep, ChannelAtRestDrainsAsItsLinearStoragesWithTheirConstantsInHours) {
  struct Case {
    const char* name;
    double stepMinutes;
    double kMain, kFlood;  // h
    double floodPart;      // flood-plain share of the outflow at the start
    int subchannels;
  };
  const Case cases[] = {
      {"main channel, k 2 h, hourly", 60, 2, 10, 0, 1},
      {"main channel, k 0.5 h, hourly", 60, 0.5, 10, 0, 1},
      {"both storages, a quarter on the flood plains", 60, 2, 10, 0.25, 1},
      {"15-minute steps, k 3 h and 24 h", 15, 3, 24, 0.6, 1},
      {"two sub-channels in series", 60, 2, 10, 0, 2},
  };
  const double q = 2.5;  // mm per step at rest, every sub-interval
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double T = c.stepMinutes / 60;
    const double a = std::exp(-T / c.kMain);
    Channel channel(4, 0, c.subchannels, 0, a, std::exp(-T / c.kFlood), q, 0, c.stepMinutes);
    for (int j = 1; j <= c.subchannels; ++j) channel.state.qvzuq[j] = c.floodPart;
    for (int n = 1; n <= 30; ++n) {
      const double t = n * T;  // hours since the inflow stopped
      double expected = q * ((1 - c.floodPart) * std::exp(-t / c.kMain) + c.floodPart * std::exp(-t / c.kFlood));
      // Sub-channel 1 also drains what sub-channel 2 gives it: a discrete Nash cascade of two.
      if (c.subchannels == 2) expected = q * std::pow(a, n) * (1 + n * (1 - a));
      for (double value : channel.Step(channel.Quiet())) EXPECT_NEAR(value, expected, 1e-13 * q) << "step " << n;
    }
  }
}

TEST(ChannelStep, PulseThroughSubchannelsIsTheConvolutionOfTheirResponses) {
  // From tests/fixtures/channel_step/reference.py: a unit pulse in the first sub-interval leaves in
  // sub-interval lane of step first, delayed by E d sub-intervals, and from there on gives the E-fold
  // convolution of one sub-channel's response.
  struct Case {
    int subint, delay, subchannels;
    double floodShare, kMain, kFlood, stepHours;
    int first, lane;
    double out[6];
  };
  const Case cases[] = {
      {4, 3, 1, 0.0, 2.0, 10.0, 1.0, 0, 3,
       {0.39346934028736658, 0.23865121854119109, 0.14474928102301249, 0.08779487691181713,
        0.053250284612713888, 0.032297930256034856}},
      {4, 2, 3, 0.3, 2.0, 10.0, 1.0, 1, 2,
       {0.028088174485907516, 0.053469789635449072, 0.068496269862957843, 0.073944419659509736,
        0.072797319553600165, 0.067918605080239974}},
      {2, 1, 4, 0.5, 0.5, 6.0, 1.0, 2, 0,
       {0.067171240668251975, 0.065172116921363821, 0.056919037989611836, 0.053135347380006734,
        0.051417254840570768, 0.050024652391171889}},
      {1, 0, 2, 0.2, 3.0, 24.0, 0.25, 0, 0,
       {0.0043608838519376822, 0.0080434630699935845, 0.011128150868662728, 0.013686839436341545,
        0.015783748454803601, 0.017476192405090164}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "subint " << c.subint << ", delay " << c.delay << ", E " << c.subchannels);
    Channel channel(c.subint, c.delay, c.subchannels, c.floodShare, std::exp(-c.stepHours / c.kMain),
                    std::exp(-c.stepHours / c.kFlood), 0, 0, c.stepHours * 60);
    double total = 0;
    for (int n = 0; n < c.first + 6; ++n) {
      std::vector<double> in = channel.Quiet();
      if (n == 0) in[0] = 1;
      const std::vector<double> out = channel.Step(in);
      for (int k = 0; k < c.subint; ++k) {
        const double expected = k == c.lane && n >= c.first ? c.out[n - c.first] : 0;
        EXPECT_NEAR(out[k], expected, 1e-14) << "step " << n << ", sub-interval " << k;
        total += out[k];
      }
    }
    EXPECT_GT(total, 0);
  }
}

TEST(ChannelStep, UnitPulseLeavesAfterItsDelayAndRecedesAsALinearReservoir) {
  struct Case {
    int delay;
    int firstStep;  // 0-based step in which the pulse reaches the outlet
    int lane;       // its sub-interval there, 0-based
  };
  const double a = 0.6;
  for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{5, 1, 1}, Case{7, 1, 3}}) {
    Channel channel(4, c.delay, 1, 0, a, 0.9);
    for (int n = 0; n < 40; ++n) {
      const std::vector<double> out = channel.Step(n == 0 ? std::vector<double>{1, 0, 0, 0} : channel.Quiet());
      for (int k = 0; k < 4; ++k) {
        const bool lane = k == c.lane && n >= c.firstStep;
        const double expected = lane ? (1 - a) * std::pow(a, n - c.firstStep) : 0;
        EXPECT_NEAR(out[k], expected, 1e-12) << "delay " << c.delay << ", step " << n << ", sub-interval " << k;
      }
    }
  }
}

TEST(ChannelStep, ConstantInflowEqualToTheStartStateComesBackUnchanged) {
  const double a = 0.6, b = 0.9, q = 2.5;
  // Without flood plains the channel at rest returns its inflow in every step.
  Channel still(4, 2, 1, 0, a, b, q);
  for (int n = 1; n <= 6; ++n) {
    for (double value : still.Step(std::vector<double>(4, q))) EXPECT_NEAR(value, q, 1e-12) << "step " << n;
  }
  // With flood plains the channel starts with its whole outflow in the main channel: the first step
  // gives i (1 + f (a - b)), then each storage returns to its share f of the inflow at its own rate.
  const double f = 0.3;
  Channel flooding(4, 2, 1, f, a, b, q);
  for (int n = 1; n <= 8; ++n) {
    const double expected = q + f * q * (std::pow(a, n) - std::pow(b, n));
    for (double value : flooding.Step(std::vector<double>(4, q)))
      EXPECT_NEAR(value, expected, 1e-12) << "step " << n;
  }
}

TEST(ChannelStep, OutflowVolumeEqualsInflowVolume) {
  Channel channel(4, 3, 1, 0.3, 0.6, 0.9);
  double in = 0, out = 0;
  for (int n = 0; n < 400; ++n) {
    std::vector<double> inflow(4, 0.0);
    if (n < 150) {
      for (int k = 0; k < 4; ++k) inflow[k] = 1 + std::sin(0.37 * n + k) * std::sin(0.37 * n + k) * 5;
    }
    for (double value : inflow) in += value;
    for (double value : channel.Step(inflow)) out += value;
  }
  EXPECT_NEAR(out, in, 1e-9 * in);
}

TEST(ChannelStep, ChangingFloodPlainShareAndDelayKeepTheVolume) {
  // The start state 0.001 is at rest in row 1 (no flood-plain share).
  struct Case {
    double a, b;
    double share[5];  // flood-plain share of rows 1..4
    int delay[5];     // delay of rows 1..4
    int shape;        // 0 rising and falling ramp, 1 square pulses, 2 noisy
  };
  const Case cases[] = {
      {0.6, 0.95, {0, 0, 0.2, 0.5, 0.8}, {0, 2, 2, 2, 2}, 0},  // slow flood plains, fixed delay
      {0.95, 0.3, {0, 0, 0.3, 0.6, 0.9}, {0, 2, 2, 2, 2}, 1},  // fast flood plains
      {0.5, 0.97, {0, 0, 0.1, 0.7, 0.7}, {0, 3, 3, 3, 3}, 2},
      {0.7, 0.9, {0, 0, 0.4, 0.6, 0.8}, {0, 5, 3, 1, 0}, 0},  // the delay shrinks with the discharge
      {0.8, 0.97, {0, 0, 0.5, 0.5, 0.9}, {0, 0, 0, 0, 0}, 2},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    Channel channel(4, c.delay[1], 1, 0, c.a, c.b, 0.001);
    channel.SetRows(c.delay, c.share, 0.001);
    double in = 0, out = 0;
    for (int step = 0; step < 900; ++step) {
      std::vector<double> inflow(4, 0.001);
      for (int k = 0; k < 4 && step < 120; ++k) {
        const double x = step + 0.25 * k;
        if (c.shape == 0) inflow[k] += 8 * (x < 60 ? x / 60 : (120 - x) / 60);
        if (c.shape == 1) inflow[k] += (step / 10) % 2 == 0 ? 6 : 0.05;
        if (c.shape == 2) inflow[k] += 4 * std::pow(std::sin(0.37 * x) * std::sin(0.11 * x + k), 2);
      }
      for (double value : inflow) in += value;
      for (double value : channel.Step(inflow)) out += value;
    }
    // Back at the start state, the outflow matches the inflow.
    EXPECT_NEAR(out, in, 1e-9 * in) << "case " << n;
  }
}

// A tracer passes the translation and leaves the storages at the concentration of their water:
// what enters (inflow x concentration) is what left plus what the channel holds, to round-off, also
// while the flood-plain share changes, for a tracer without a half-life too (its translation kept
// no load before: the factor was 0).
TEST(ChannelStep, TracerLoadClosesThroughTranslationAndBothStorages) {
  struct Case {
    int subint, delay, subchannels;
    double f, a, b;
  };
  const Case cases[] = {
      {4, 3, 1, 0.0, 0.6, 0.9},
      {4, 3, 2, 0.3, 0.6, 0.9},
      {2, 0, 1, 0.5, 0.8, 0.95},
      {3, 5, 3, 0.2, 0.0, 0.7},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    Channel channel(c.subint, c.delay, c.subchannels, c.f, c.a, c.b, 0.5, 1);
    double in = 0, out = 0, held = 0;
    for (int step = 0; step < 60; ++step) {
      std::vector<double> inflow(static_cast<size_t>(c.subint)), concentration(static_cast<size_t>(c.subint));
      for (int k = 0; k < c.subint; ++k) {
        inflow[k] = 0.5 + 3 * std::pow(std::sin(0.3 * step + k), 2);
        concentration[k] = step < 30 ? 1 + std::cos(0.7 * step + k) : 0;
        in += inflow[k] * concentration[k];
      }
      const std::vector<double> water = channel.Step(inflow, concentration);
      const std::vector<double> leaving = channel.Concentrations(1);
      for (int k = 0; k < c.subint; ++k) out += water[k] * leaving[k];
      // Halfway the channel holds a good part of what came in; at the end it has drained.
      if (step == 29) {
        held = channel.Load(1);
        EXPECT_NEAR(out + held, in, 1e-12 * in) << "case " << n;
        EXPECT_GT(held, 0.01 * in) << "case " << n;
      }
    }
    EXPECT_NEAR(out + channel.Load(1), in, 1e-12 * in) << "case " << n << " held " << held;
  }
}

TEST(ChannelStep, OutflowCarriesTheConcentrationOfTheStoredWater) {
  // At rest with 2 mm per sub-interval of water without tracer, one step at concentration 0.8: the
  // main channel (a = 0.6, no delay, no flood plains) holds 2 a / (1 - a) per sub-interval and
  // lets 2 leave, so the new water mixes with the old to (1 - a) x 0.8 = 0.32; a uniform
  // concentration stays uniform.
  Channel channel(2, 0, 1, 0, 0.6, 0.9, 2, 1);
  channel.Step({2, 2}, {0.8, 0.8});
  for (double c : channel.Concentrations(1)) EXPECT_DOUBLE_EQ(c, 0.4 * 0.8);
  for (int step = 0; step < 80; ++step) channel.Step({2, 2}, {0.8, 0.8});
  for (double c : channel.Concentrations(1)) EXPECT_NEAR(c, 0.8, 1e-12);
}

TEST(ChannelStep, ChangingDelayKeepsTheWaterInTransit) {
  struct Case {
    const char* name;
    int delay[5];  // delay of rows 1..4
    double share[5];
    int subchannels;
    int shape;  // 0 rising and falling ramp, 1 square pulses between rows 1 and 4, 2 noisy
  };
  const Case cases[] = {
      {"shrinks and grows by 1", {0, 2, 1, 1, 1}, {0, 0, 0, 0, 0}, 1, 0},
      {"shrinks and grows by 3", {0, 4, 1, 1, 1}, {0, 0, 0, 0, 0}, 1, 1},
      {"by more than a step's sub-intervals", {0, 7, 1, 1, 1}, {0, 0, 0.3, 0.3, 0.3}, 1, 1},
      {"to 0 and back", {0, 3, 0, 0, 0}, {0, 0, 0, 0, 0}, 1, 1},
      {"by one row at a time", {0, 5, 3, 1, 0}, {0, 0, 0.2, 0.5, 0.8}, 1, 0},
      {"back and forth", {0, 6, 4, 2, 0}, {0, 0, 0.4, 0.6, 0.8}, 1, 2},
      {"three sub-channels", {0, 4, 2, 1, 0}, {0, 0, 0.3, 0.6, 0.6}, 3, 2},
  };
  for (const Case& c : cases) {
    Channel channel(4, c.delay[1], c.subchannels, 0, 0.7, 0.9, 0.01);
    channel.SetRows(c.delay, c.share, 0.01);
    const double start = channel.Content();
    double in = 0, out = 0, worst = 0;
    for (int step = 0; step < 60; ++step) {
      std::vector<double> inflow(4, 0.01);
      for (int k = 0; k < 4; ++k) {
        const double x = step + 0.25 * k;
        if (c.shape == 0) inflow[k] += 8 * (x < 20 ? x / 20 : std::max(0.0, (40 - x) / 20));
        if (c.shape == 1) inflow[k] += step % 4 < 2 ? 6 : 0;
        if (c.shape == 2) inflow[k] += 4 * std::pow(std::sin(0.37 * x) * std::sin(0.11 * x + k), 2);
      }
      for (double value : inflow) in += value;
      for (double value : channel.Step(inflow)) out += value;
      // Nothing is lost or made in any step: what came in left the channel or is still in it.
      worst = std::max(worst, std::abs(out + channel.Content() - start - in) / in);
    }
    EXPECT_LT(worst, 1e-9) << c.name;
  }
}

TEST(ChannelStep, ChangingDelayReleasesTheWaterInTransitInItsOrder) {
  // Without retention the outflow is the translated inflow. Row 1 (below 0.036 mm) has delay 3,
  // row 2 (to 0.36 mm) delay 1, rows 3 and 4 delay 0; the channel starts empty.
  Channel channel(4, 3, 1, 0, 0, 0, 0, 1);
  channel.SetRows({0, 3, 1, 0, 0}, {0, 0, 0, 0, 0}, 0);
  channel.SetHalfLives({0, 1e12});  // the buffered concentrations keep their value
  struct Case {
    double in[4];
    double out[4];
  };
  const Case steps[] = {
      // Delay 3: the first sub-interval leaves at the step's end, the others wait.
      {{0.01, 0.02, 0.03, 0.01}, {0, 0, 0, 0.01}},
      // Delay 1: the waiting 0.03 and 0.01 leave with the 0.02 before them, then the new water.
      {{0.2, 0.2, 0.2, 0.2}, {0.06, 0.2, 0.2, 0.2}},
      // Delay 0: the waiting 0.2 leaves with the first sub-interval.
      {{1, 1, 1, 1}, {1.2, 1, 1, 1}},
      // Delay 3 again: nothing waits, the new water leaves 3 sub-intervals later.
      {{0.01, 0.01, 0.01, 0.01}, {0, 0, 0, 0.01}},
      {{0, 0, 0, 0}, {0.01, 0.01, 0.01, 0}},
      // Delay 1, then 3: the water in transit keeps its release time, the added elements are empty.
      {{0.1, 0.2, 0.3, 0.35}, {0, 0.1, 0.2, 0.3}},
      {{0.01, 0.01, 0.01, 0.01}, {0.35, 0, 0, 0.01}},
  };
  for (size_t n = 0; n < std::size(steps); ++n) {
    const std::vector<double> out =
        channel.Step(std::vector<double>(steps[n].in, steps[n].in + 4), {1, 2, 3, 4});
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], steps[n].out[k], 1e-14) << "step " << n << ", " << k;
    if (n == 1) {
      // The water that left first carries the mixed concentration of the 0.02, 0.03 and 0.01 of
      // sub-intervals 2, 3 and 4: (0.02 * 2 + 0.03 * 3 + 0.01 * 4) / 0.06.
      EXPECT_NEAR(channel.Buffer(1, 1), 0.17 / 0.06, 1e-9);
    }
  }
}

TEST(ChannelStep, ChannelAtRestEndsItsWaterInTransitAtTheDelayOfItsDischarge) {
  // Rows 1..4 with delays 5, 3, 1, 0; segments of 4 + 5 elements.
  Channel channel(4, 5, 3, 0, 0.5, 0.5);
  struct Case {
    double x;  // mm per step
    int delay;
  };
  for (const Case& c : {Case{0.001, 5}, Case{0.1, 3}, Case{1, 1}, Case{10, 0}}) {
    channel.SetRows({0, 5, 3, 1, 0}, {0, 0, 0, 0, 0}, c.x);
    EXPECT_EQ(ChannelDelayOf(channel.settings, c.x), c.delay) << c.x;
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(channel.state.subchannelEnd[j], 4 + 9 * (j - 1) + c.delay) << c.x << ", sub-channel " << j;
      EXPECT_EQ(channel.state.Qaus[j][4], c.x);
      EXPECT_EQ(channel.state.qvzuq[j], 0);
    }
  }
}

}  // namespace

}  // namespace channel_step_kernels_test
