// The routing kernel on one description (subbasin 2 with the channel of subbasin 1) whose table
// the tests set: a unit pulse leaves its delay later and recedes in its sub-interval as a discrete
// linear reservoir, a constant inflow equal to the start state comes back unchanged without flood
// plains (and returns to it geometrically with them), the outlet volume equals the inflow volume also
// when the flood-plain share and the delay change with the discharge, a change of the delay keeps the
// water in transit and its order of release, irrigation with a demand without area takes nothing, and
// the helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "routing/routing_units.h"
#include "routing/routingclass.h"

namespace {

constexpr int kSubint = 4;

class RoutingKernel : public testing::Test {
 protected:
  RoutingKernel() : diag_(console_, "kernel.xml", 4) {
    context_.preprocessedName = "none.ctl";
    zoneTable_[0] = {0, 0, 0, 2.0, 0};
    zoneTable_[1] = {0, 0, 1, 0.5, 0};
    zoneTable_[2] = {0, 0, 2, 0.5, 0};
    zones_ = ZoneSet{lookup_, zoneTable_, 2, 2};
    abfrel0_ = {2.0, 0.5, 0.5};
    abfrel1_ = {1.0, 1.0, 1.0};
    abfrelRows_[0] = abfrel0_.data();
    abfrelRows_[1] = abfrel1_.data();
  }

  // One "OL" channel of E sub-channels whose every row has delay d, flood-plain share f and storage
  // factors a and b.
  void Build(int tracers, int d, double f, double a, double b, double start = 0, int subchannels = 1) {
    tracers_ = tracers;
    RoutingDescriptionShared shared;
    shared.context = &context_;
    shared.zones = &zones_;
    shared.numSubbasins = 2;
    shared.timeStep = 60;
    shared.tracerCount = tracers;
    shared.abfrel = abfrelRows_;
    shared.codeToPosition = lookup_;
    shared.largestZoneCode = 2;
    shared.subint = kSubint;
    shared.qMin = 0.1;
    shared.qMax = 1000;
    shared.numIntervals = 10;
    RoutingElementCounts counts;
    counts.tributaries = 1;
    int32_t result = 0;
    routing_ = std::make_unique<routingclass>(result, &diag_, shared, 1, 1.0, 1.0, counts, 2);
    ASSERT_EQ(result, 0);
    const double values[10] = {2, 10, 4, 20, 50, 25, 10, 0.002, 3000, 1.0};
    const int32_t joined[1] = {0};
    routing_->SetChannelParams(1, 1, joined, values, 1);
    routing_->DistributeChannelAreas();
    wq_table_entry& table = routing_->wqtab[1];
    for (size_t r = 1; r < table.delta.size(); ++r) {
      table.delta[r] = d;
      table.floodShare[r] = f;
    }
    table.numSubchannels = subchannels;
    table.numStorageElements = (kSubint + d) * subchannels;
    const size_t n = static_cast<size_t>(subchannels) + 2;
    table.Qaus.assign(n, std::vector<double>(kSubint + 2, 0.0));
    table.qvzuq.assign(n, 0.0);
    table.subchannelEnd.assign(n, 0);
    routing_->kMain[1] = a;
    routing_->kFlood[1] = b;

    const size_t rows = static_cast<size_t>(tracers) + 1;
    flow_.assign(rows, std::vector<double>(4, 0.0));
    perSubinterval_.assign(rows, std::vector<std::vector<double>>(kSubint + 1, std::vector<double>(4, 0.0)));
    flowRows_.clear();
    subintervalRows_.assign(rows, std::vector<double*>(kSubint + 1));
    subintervalTracers_.clear();
    buffers_.assign(rows, std::vector<double*>(4, nullptr));
    bufferRows_.clear();
    for (size_t t = 0; t < rows; ++t) {
      flowRows_.push_back(flow_[t].data());
      for (int k = 0; k <= kSubint; ++k) subintervalRows_[t][k] = perSubinterval_[t][k].data();
      subintervalTracers_.push_back(subintervalRows_[t].data());
      bufferRows_.push_back(buffers_[t].data());
    }
    flow_[0][1] = start;
    routing_->AttachFlowArrays(flowRows_.data(), subintervalTracers_.data(), bufferRows_.data(), nullptr, columns_);
    routing_->InitChannelStates();
  }

  // One step with inflow in[k] from subbasin 1 and no own runoff; returns the outlet per sub-interval
  // as the channel's depth (divided by the channel's share of the area).
  std::vector<double> Step(const std::vector<double>& in, int64_t month = -9999) {
    for (int k = 1; k <= kSubint; ++k) {
      perSubinterval_[0][k][1] = in[k - 1];
      perSubinterval_[0][k][2] = 0;
    }
    routing_->Route(-9999, month, -9999, -9999, -9999);
    std::vector<double> out(kSubint);
    for (int k = 1; k <= kSubint; ++k) out[k - 1] = perSubinterval_[0][k][2] / routing_->channelArea[1];
    return out;
  }

  // Rows by discharge (l/s/km2 about 278 x per mm): 1 below 10, 2 to 100, 3 to 1000, 4 above, with
  // the delays and flood-plain shares of rows 1..4; the largest delay is that of row 1.
  void SetRows(const int (&delay)[5], const double (&share)[5]) {
    routing_->qMin[1] = 1;
    routing_->dLogQ[1] = std::log(10.0);
    routing_->numIntervals[1] = 3;
    wq_table_entry& table = routing_->wqtab[1];
    for (int r = 1; r <= 4; ++r) {
      table.delta[r] = delay[r];
      table.floodShare[r] = share[r];
    }
    routing_->InitChannelStates();
  }

  // The water in the channel: what waits in the translation buffer of every sub-channel (the
  // elements after its read window up to its end) and what the main-channel and flood-plain
  // storages hold; each storage keeps k/(1-k) times its share of the last outflow.
  double ChannelContent() const {
    const wq_table_entry& table = routing_->wqtab[1];
    const double* buffer = routing_->translationBuffer[0][1];
    const int segment = kSubint + table.delta[1];
    const double a = routing_->kMain[1], b = routing_->kFlood[1];
    double content = 0;
    for (int j = 1; j <= static_cast<int>(table.numSubchannels); ++j) {
      for (int m = (j - 1) * segment + kSubint + 1; m <= table.subchannelEnd[j]; ++m) content += buffer[m];
      const double g = table.qvzuq[j];
      for (int k = 1; k <= kSubint; ++k)
        content += table.Qaus[j][k] * ((1 - g) * a / (1 - a) + g * b / (1 - b));
    }
    return content;
  }

  std::ostringstream console_;
  DiagStream diag_;
  RunContext context_;
  zone_table_entry zoneTable_[3] = {};
  int32_t lookup_[3] = {0, 1, 2};
  int32_t columns_[4] = {};
  ZoneSet zones_;
  std::vector<double> abfrel0_, abfrel1_;
  double* abfrelRows_[2] = {};
  int tracers_ = 0;
  std::unique_ptr<routingclass> routing_;
  std::vector<std::vector<double>> flow_;
  std::vector<std::vector<std::vector<double>>> perSubinterval_;
  std::vector<double*> flowRows_;
  std::vector<std::vector<double*>> subintervalRows_;
  std::vector<double**> subintervalTracers_;
  std::vector<std::vector<double*>> buffers_;
  std::vector<double**> bufferRows_;
};

TEST_F(RoutingKernel, UnitPulseLeavesAfterItsDelayAndRecedesAsALinearReservoir) {
  struct Case {
    int delay;
    int firstStep;  // 0-based step in which the pulse reaches the outlet
    int lane;       // its sub-interval there, 0-based
  };
  const double a = 0.6;
  for (const Case& c : {Case{0, 0, 0}, Case{2, 0, 2}, Case{5, 1, 1}, Case{7, 1, 3}}) {
    Build(0, c.delay, 0, a, 0.9);
    for (int n = 0; n < 40; ++n) {
      const std::vector<double> out = Step(n == 0 ? std::vector<double>{1, 0, 0, 0} : std::vector<double>(4, 0.0));
      for (int k = 0; k < kSubint; ++k) {
        const bool lane = k == c.lane && n >= c.firstStep;
        const double expected = lane ? (1 - a) * std::pow(a, n - c.firstStep) : 0;
        EXPECT_NEAR(out[k], expected, 1e-12) << "delay " << c.delay << ", step " << n << ", sub-interval " << k;
      }
    }
  }
}

TEST_F(RoutingKernel, ConstantInflowEqualToTheStartStateComesBackUnchanged) {
  const double a = 0.6, b = 0.9, q = 2.5;
  // Without flood plains the channel at rest returns its inflow in every step.
  Build(0, 2, 0, a, b, q);
  for (int n = 1; n <= 6; ++n) {
    for (double value : Step(std::vector<double>(4, q))) EXPECT_NEAR(value, q, 1e-12) << "step " << n;
  }
  // With flood plains the channel starts with its whole outflow in the main channel: the first step
  // gives i (1 + f (a - b)), then each storage returns to its share f of the inflow at its own rate.
  const double f = 0.3;
  Build(0, 2, f, a, b, q);
  for (int n = 1; n <= 8; ++n) {
    const double expected = q + f * q * (std::pow(a, n) - std::pow(b, n));
    for (double value : Step(std::vector<double>(4, q))) EXPECT_NEAR(value, expected, 1e-12) << "step " << n;
  }
}

TEST_F(RoutingKernel, OutletVolumeEqualsInflowVolume) {
  Build(0, 3, 0.3, 0.6, 0.9);
  double in = 0, out = 0;
  for (int n = 0; n < 400; ++n) {
    std::vector<double> inflow(4, 0.0);
    if (n < 150) {
      for (int k = 0; k < kSubint; ++k) inflow[k] = 1 + std::sin(0.37 * n + k) * std::sin(0.37 * n + k) * 5;
    }
    for (double value : inflow) in += value;
    for (double value : Step(inflow)) out += value;
  }
  EXPECT_NEAR(out, in, 1e-9 * in);
}

TEST_F(RoutingKernel, ChangingFloodPlainShareAndDelayKeepTheVolume) {
  // Rows by discharge (l/s/km2 about 278 x per mm): 1 below 10, 2 to 100, 3 to 1000, 4 above; the
  // start state 0.001 is at rest in row 1 (no flood-plain share).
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
    Build(0, c.delay[1], 0, c.a, c.b, 0.001);
    SetRows(c.delay, c.share);
    double in = 0, out = 0;
    for (int step = 0; step < 900; ++step) {
      std::vector<double> inflow(4, 0.001);
      for (int k = 0; k < kSubint && step < 120; ++k) {
        const double x = step + 0.25 * k;
        if (c.shape == 0) inflow[k] += 8 * (x < 60 ? x / 60 : (120 - x) / 60);
        if (c.shape == 1) inflow[k] += (step / 10) % 2 == 0 ? 6 : 0.05;
        if (c.shape == 2) inflow[k] += 4 * std::pow(std::sin(0.37 * x) * std::sin(0.11 * x + k), 2);
      }
      for (double value : inflow) in += value;
      for (double value : Step(inflow)) out += value;
    }
    // Back at the start state, the outflow matches the inflow.
    EXPECT_NEAR(out, in, 1e-9 * in) << "case " << n;
  }
}

TEST_F(RoutingKernel, ChangingDelayKeepsTheWaterInTransit) {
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
    Build(0, c.delay[1], 0, 0.7, 0.9, 0.01, c.subchannels);
    SetRows(c.delay, c.share);
    const double start = ChannelContent();
    double in = 0, out = 0, worst = 0;
    for (int step = 0; step < 60; ++step) {
      std::vector<double> inflow(4, 0.01);
      for (int k = 0; k < kSubint; ++k) {
        const double x = step + 0.25 * k;
        if (c.shape == 0) inflow[k] += 8 * (x < 20 ? x / 20 : std::max(0.0, (40 - x) / 20));
        if (c.shape == 1) inflow[k] += step % 4 < 2 ? 6 : 0;
        if (c.shape == 2) inflow[k] += 4 * std::pow(std::sin(0.37 * x) * std::sin(0.11 * x + k), 2);
      }
      for (double value : inflow) in += value;
      for (double value : Step(inflow)) out += value;
      // Nothing is lost or made in any step: what came in left the channel or is still in it.
      worst = std::max(worst, std::abs(out + ChannelContent() - start - in) / in);
    }
    EXPECT_LT(worst, 1e-9) << c.name;
  }
}

TEST_F(RoutingKernel, ChangingDelayReleasesTheWaterInTransitInItsOrder) {
  // Without retention the outlet shows the translated inflow. Row 1 (below 0.036 mm) has delay 3,
  // row 2 (to 0.36 mm) delay 1, rows 3 and 4 delay 0; the channel starts empty.
  Build(1, 3, 0, 0, 0);
  SetRows({0, 3, 1, 0, 0}, {0, 0, 0, 0, 0});
  routing_->SetTracerHalfLives({0, 1e12});  // the buffered concentrations keep their value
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
  const double concentrations[4] = {1, 2, 3, 4};
  for (size_t n = 0; n < std::size(steps); ++n) {
    for (int k = 1; k <= kSubint; ++k) perSubinterval_[1][k][1] = concentrations[k - 1];
    const std::vector<double> out = Step(std::vector<double>(steps[n].in, steps[n].in + 4));
    for (int k = 0; k < kSubint; ++k) EXPECT_NEAR(out[k], steps[n].out[k], 1e-14) << "step " << n << ", " << k;
    if (n == 1) {
      // The water that left first carries the mixed concentration of the 0.02, 0.03 and 0.01 of
      // sub-intervals 2, 3 and 4: (0.02 * 2 + 0.03 * 3 + 0.01 * 4) / 0.06.
      EXPECT_NEAR(routing_->translationBuffer[1][1][1], 0.17 / 0.06, 1e-9);
    }
  }
}

TEST_F(RoutingKernel, IrrigationWithdrawsOncePerPositionAndADemandWithoutAreaTakesNothingAtTheOutlet) {
  Build(0, 0, 0, 0, 0);  // no retention: the outlet takes the inflow at once
  std::vector<zone_table_entry> demand(3, zone_table_entry{0, 0, 0, 0, 0});
  demand[1].valueSum = 0.25;  // withdrawn at the start of the channel
  demand[2].valueSum = 0.1;
  demand[2].relativeArea = 0;  // no area: nothing can be taken at the outlet
  std::vector<std::vector<double>> maxirrig(1, std::vector<double>(3, 0.0)), fromReservoirs = maxirrig;
  double* irrigRows[1] = {maxirrig[0].data()};
  double* reservoirRows[1] = {fromReservoirs[0].data()};
  routing_->SetMaxIrrigArrays(irrigRows, reservoirRows);
  routing_->SetIrrigationDemand(demand.data());
  const std::vector<double> out = Step(std::vector<double>(4, 1.0), 4);
  for (double value : out) EXPECT_NEAR(value, 0.75, 1e-12);
  EXPECT_EQ(maxirrig[0][1], 1.0);
  EXPECT_EQ(maxirrig[0][2], 0.0);
  // A second pass in the same step leaves the position alone.
  const std::vector<double> again = Step(std::vector<double>(4, 1.0), 4);
  for (double value : again) EXPECT_NEAR(value, 1.0, 1e-12);
}

TEST_F(RoutingKernel, TracersMixAtTheOutletByTheirWaterAndWithoutWaterAreZero) {
  Build(1, 0, 0, 0, 0);  // no retention: the outlet takes the inflow at once
  struct Case {
    double ownWater, ownConcentration, inflowWater, inflowConcentration, mixed;
  };
  // The channel and the subbasin each stand for half of the outlet's area.
  for (const Case& c : {Case{1, 4, 3, 8, 7}, Case{2, 5, 0, 9, 5}, Case{0, 5, 0, 9, 0}}) {
    for (int k = 1; k <= kSubint; ++k) {
      perSubinterval_[0][k][2] = c.ownWater;
      perSubinterval_[1][k][2] = c.ownConcentration;
      perSubinterval_[0][k][1] = c.inflowWater;
      perSubinterval_[1][k][1] = c.inflowConcentration;
    }
    routing_->Route(-9999, -9999, -9999, -9999, -9999);
    EXPECT_NEAR(flow_[0][2], 0.5 * (c.ownWater + c.inflowWater), 1e-12);
    EXPECT_NEAR(flow_[1][2], c.mixed, 1e-12) << c.ownWater << " " << c.inflowWater;
  }
}

TEST(RoutingUnits, ConversionsAndMixingByHand) {
  struct Case {
    double c1, c2, w1, w2, mixed;
  };
  for (const Case& c : {Case{1, 3, 1, 1, 2}, Case{1, 3, 0, 0, 0}, Case{2, 4, -1, 3, 3.5}, Case{5, 1, 2, 0, 5}}) {
    EXPECT_DOUBLE_EQ(routing_units::MixConcentrations(c.c1, c.c2, c.w1, c.w2), c.mixed);
  }
  // 1 m3/s for an hour over 3.6 km2 is 1 mm.
  EXPECT_DOUBLE_EQ(routing_units::M3sToMm(1, 3.6, 60), 1.0);
  EXPECT_NEAR(routing_units::MmToM3s(1, 3.6, 60), 1.0, 1e-8);
  EXPECT_NEAR(routing_units::MmToM3s(routing_units::M3sToMm(7.5, 12, 15), 12, 15), 7.5, 1e-7);
}

}  // namespace
