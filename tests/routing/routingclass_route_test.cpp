// The routing of one description (subbasin 2 with the channel of subbasin 1) whose table the tests
// set: irrigation withdraws once per position and with a demand without area takes nothing, tracers
// mix at the outlet by their water, and the helpers. The channel step itself is tested in
// channel_step_kernels_test.cpp.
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

class RouteStep : public testing::Test {
 protected:
  RouteStep() : diag_(console_, "kernel.xml", 4) {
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
    routing_->Route(ModelDate{-9999, month, -9999, -9999, -9999});
    std::vector<double> out(kSubint);
    for (int k = 1; k <= kSubint; ++k) out[k - 1] = perSubinterval_[0][k][2] / routing_->channelArea[1];
    return out;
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

TEST_F(RouteStep, IrrigationWithdrawsOncePerPositionAndADemandWithoutAreaTakesNothingAtTheOutlet) {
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

TEST_F(RouteStep, TracersMixAtTheOutletByTheirWaterAndWithoutWaterAreZero) {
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
    routing_->Route(ModelDate{-9999, -9999, -9999, -9999, -9999});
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
