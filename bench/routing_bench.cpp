// The routing kernel on a network of 500 descriptions, as the routing's time step runs it
// (routingclass::Route of every description in order): a year of hourly steps per iteration,
// description x steps per second. Description k routes the runoff of subbasin k and the outflow of
// description k - 1 to the outlet of subbasin 500 + k, so every step passes a chain of 500 reaches;
// the runoff varies from step to step, so that the delays and the flood-plain shares change. The
// channels are 2 km long on 40 km2 and 5.2 km long on the 40 km2 of every subbasin upstream. The
// second case puts a reservoir (Q = V / K, sub-steps of 60 s) at the outlet of every tenth description.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "routing/description_cursor.h"
#include "routing/routingclass.h"

namespace {

constexpr int32_t kDescriptions = 500;
constexpr int32_t kSubbasins = 2 * kDescriptions;
constexpr int32_t kSubint = 4;
constexpr int32_t kSteps = 8760;

class Network {
 public:
  explicit Network(bool reservoirs = false) : diag_(console_, "/dev/null", 0) {
    context_.preprocessedName = "none.ctl";
    const size_t positions = kSubbasins + 1;
    lookup_.resize(positions);
    zoneTable_.assign(positions, zone_table_entry{0, 0, 0, 1.0 / kSubbasins, 0});
    for (size_t i = 0; i < positions; ++i) {
      lookup_[i] = static_cast<int32_t>(i);
      zoneTable_[i].zoneCode = static_cast<double>(i);
    }
    zoneTable_[0].relativeArea = 2000;  // km2
    zones_ = ZoneSet{lookup_.data(), zoneTable_.data(), kSubbasins, kSubbasins};
    abfrel_.assign(2, std::vector<double>(positions, 1.0));
    for (size_t i = 0; i < positions; ++i) abfrel_[0][i] = zoneTable_[i].relativeArea;
    abfrelRows_ = {abfrel_[0].data(), abfrel_[1].data()};
    flow_.assign(1, std::vector<double>(positions + 3, 0.1));
    flowRows_ = {flow_[0].data()};
    perSubinterval_.assign(kSubint + 1, std::vector<double>(positions + 1, 0.1));
    for (std::vector<double>& row : perSubinterval_) subintervalRows_.push_back(row.data());
    subintervalTracers_ = {subintervalRows_.data()};
    buffers_.assign(positions + 1, nullptr);
    bufferRows_ = {buffers_.data()};

    RoutingDescriptionShared shared;
    shared.context = &context_;
    shared.zones = &zones_;
    shared.numSubbasins = kSubbasins;
    shared.timeStep = 60;
    shared.abfrel = abfrelRows_.data();
    shared.codeToPosition = lookup_.data();
    shared.largestZoneCode = kSubbasins;
    shared.subint = kSubint;
    shared.qMin = 0.1;
    shared.qMax = 1000;
    shared.numIntervals = 40;
    const int32_t joined[1] = {0};
    for (int32_t k = 1; k <= kDescriptions; ++k) {
      RoutingElementCounts counts;
      counts.tributaries = k > 1 ? 2 : 1;
      counts.reservoirs = reservoirs && k % 10 == 0 ? 1 : 0;
      int32_t result = 0;
      routings_.push_back(std::make_unique<routingclass>(result, &diag_, shared, k, 40.0 * k, 1.0, counts,
                                                         kDescriptions + k));
      routingclass& routing = *routings_.back();
      const double small[10] = {2, 10, 3, 20, 0.6, 25, 12, 0.002, 2000, 40};
      routing.SetChannelParams(1, k, joined, small, 1);
      if (k > 1) {
        const double large[10] = {4, 12, 6, 40, 1.0, 30, 10, 0.001, 5200, 40.0 * k};
        routing.SetChannelParams(2, kDescriptions + k - 1, joined, large, 1);
      }
      routing.DistributeChannelAreas();
      if (counts.reservoirs > 0) {
        const std::string text = "TG SP " + std::to_string(k) + " (file = /dev/null, V0 = 1e6, C0 = 0, dTmin = 60)";
        DescriptionCursor cursor(text);
        cursor.Next("SP");
        routing.SetSpeicherParams(routing.NumChannels() + 1, cursor);
      }
    }
    if (reservoirs) {
      FILE* rules = std::tmpfile();
      for (int32_t k = 10; k <= kDescriptions; k += 10)
        std::fprintf(rules, "[abstraction_rule_reservoir_%d]\n2\n0 0\n3.6e9 1e5\n\n", k);
      for (std::unique_ptr<routingclass>& routing : routings_) routing->ReadReservoirRules(rules, "rules");
      std::fclose(rules);
    }
    for (std::unique_ptr<routingclass>& routing : routings_) {
      routing->AttachFlowArrays(flowRows_.data(), subintervalTracers_.data(), bufferRows_.data(), nullptr,
                                columns_.data());
      routing->InitChannelStates();
    }
  }

  void Year() {
    for (int32_t n = 0; n < kSteps; ++n) {
      const double wave = 0.05 + 2.0 * std::pow(std::sin(n * 0.013), 8);
      for (int32_t i = 1; i <= kDescriptions; ++i) {
        flow_[0][i] = wave * (1 + 0.001 * i);
        for (int32_t k = 1; k <= kSubint; ++k) perSubinterval_[k][i] = flow_[0][i];
      }
      for (std::unique_ptr<routingclass>& routing : routings_)
        routing->Route(ModelDate{2001, 1, 1, n % 24, 0});
    }
  }

  double Outlet() const { return flow_[0][kSubbasins]; }

 private:
  std::ostringstream console_;
  DiagStream diag_;
  RunContext context_;
  std::vector<int32_t> lookup_;
  std::vector<zone_table_entry> zoneTable_;
  ZoneSet zones_;
  std::vector<std::vector<double>> abfrel_;
  std::vector<double*> abfrelRows_;
  std::vector<std::vector<double>> flow_;
  std::vector<double*> flowRows_;
  std::vector<std::vector<double>> perSubinterval_;
  std::vector<double*> subintervalRows_;
  std::vector<double**> subintervalTracers_;
  std::vector<double*> buffers_;
  std::vector<double**> bufferRows_;
  std::vector<int32_t> columns_ = std::vector<int32_t>(kSubbasins + 1, 0);
  std::vector<std::unique_ptr<routingclass>> routings_;
};

void BM_RoutingYearOf500Descriptions(benchmark::State& state) {
  Network network;
  for (auto _ : state) {
    network.Year();
    benchmark::DoNotOptimize(network.Outlet());
  }
  state.SetItemsProcessed(state.iterations() * kDescriptions * kSteps);
  state.SetLabel("descriptions x steps");
}
BENCHMARK(BM_RoutingYearOf500Descriptions)->Unit(benchmark::kMillisecond);

void BM_RoutingYearWithReservoirs(benchmark::State& state) {
  Network network(true);
  for (auto _ : state) {
    network.Year();
    benchmark::DoNotOptimize(network.Outlet());
  }
  state.SetItemsProcessed(state.iterations() * kDescriptions * kSteps);
  state.SetLabel("descriptions x steps, a reservoir in every tenth");
}
BENCHMARK(BM_RoutingYearWithReservoirs)->Unit(benchmark::kMillisecond);

}  // namespace
