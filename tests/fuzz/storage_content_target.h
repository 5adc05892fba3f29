// The routing's reader of the storage content file fed with any bytes, for the fuzz target
// (storage_content_fuzz.cpp, built by scripts/fuzz-storage.sh) and the unit test that replays its
// corpus (tests/routing/routingclass_storage_test.cpp): one description, subbasin 4 with the channel
// of subbasin 1 (two sub-channels of delay 1), the summed channel of 2 joined by 3 and inflow 1
// (one sub-channel each), one tracer, one reservoir and the river flow records. The block is read
// as the layout of version 2 and as the older one; each read ends with 0 or the code of its FATAL
// entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "routing/routingclass.h"

class StorageContentTarget {
 public:
  static constexpr int kPositions = 6;  // subbasins 1..4, inflow 1 at 5
  static constexpr int kSubint = 2;

  StorageContentTarget() : diag_(console_, "/dev/null", 0) {
    context_.preprocessedName = "none.ctl";
    for (int i = 0; i <= 4; ++i) zoneTable_[i] = {0, 0, static_cast<double>(i), i == 0 ? 4.0 : 0.25, 0};
    zones_ = ZoneSet{lookup_, zoneTable_, 4, 4};
    abfrel0_ = {4.0, 0.25, 0.25, 0.25, 0.25};
    abfrel1_ = {1, 1, 1, 1, 1};
    abfrelRows_[0] = abfrel0_.data();
    abfrelRows_[1] = abfrel1_.data();
  }

  // The block that a fresh description writes, with distinct states: a seed of the fuzzer.
  std::string WrittenBlock() {
    Build();
    routing_->reservoirStates[1].state = {1234.5, 0.25};
    routing_->reservoirStates[1].useRunningAvg = 2;
    routing_->reservoirStates[1].recentVolumes = {1000, 1100.5};
    routing_->wqtab[1].subchannelEnd[2] = kSubint + 3;
    FILE* file = std::tmpfile();
    if (file == nullptr) return "";
    routing_->WriteStorageBlock(file);
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
  }

  // The code of reading bytes as the block of a fresh description in layout version (1 or 2).
  int Read(const uint8_t* data, size_t size, int version) {
    Build();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.push_back('\0');  // fmemopen needs a buffer of at least one byte
    FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
    if (file == nullptr) return -1;
    int code = 0;
    try {
      routing_->ReadStorageBlock(file, "fuzz.ftz", version, 60);
    } catch (int thrown) {
      code = thrown;
    }
    std::fclose(file);
    console_.str("");
    return code;
  }

 private:
  void Build() {
    RoutingDescriptionShared shared;
    shared.context = &context_;
    shared.zones = &zones_;
    shared.numSubbasins = 4;
    shared.timeStep = 60;
    shared.tracerCount = 1;
    shared.abfrel = abfrelRows_;
    shared.codeToPosition = lookup_;
    shared.largestZoneCode = 4;
    shared.subint = kSubint;
    shared.qMin = 0.1;
    shared.qMax = 1000;
    shared.numIntervals = 10;
    shared.totalInflows = 1;
    RoutingElementCounts counts;
    counts.tributaries = 1;
    counts.summedTributaries = 1;
    counts.joinedCodes = 1;
    counts.inflows = 1;
    counts.reservoirs = 1;
    int32_t result = 0;
    routing_ = std::make_unique<routingclass>(result, &diag_, shared, 1, 1.0, 1.0, counts, 4);
    const double values[10] = {2, 10, 4, 20, 50, 25, 10, 0.002, 3000, 1.0};
    const int32_t none[1] = {0};
    const int32_t joined[2] = {1, 3};
    routing_->SetChannelParams(1, 1, none, values, 1);
    routing_->SetChannelParams(2, 2, joined, values, 1);
    routing_->SetChannelParams(3, 1, none, values, 0);
    routing_->InitInflow(3, 1, routingclass::kInflowConstant, "", 0, 2.0, 0);
    routing_->DistributeChannelAreas();
    // Small channels, as a stored file may give them: two sub-channels of delay 1, one of delay 2
    // and the inflow's one of delay 0.
    Shape(1, 2, 1);
    Shape(2, 1, 2);
    Shape(3, 1, 0);

    flow_.assign(2, std::vector<double>(kPositions, 1.5));
    perSubinterval_.assign(2, std::vector<std::vector<double>>(kSubint + 1, std::vector<double>(kPositions, 0.0)));
    subintervalRows_.assign(2, std::vector<double*>(kSubint + 1));
    buffers_.assign(2, std::vector<double*>(kPositions, nullptr));
    flowRows_.clear();
    subintervalTracers_.clear();
    bufferRows_.clear();
    for (size_t t = 0; t < 2; ++t) {
      flowRows_.push_back(flow_[t].data());
      for (int k = 0; k <= kSubint; ++k) subintervalRows_[t][k] = perSubinterval_[t][k].data();
      subintervalTracers_.push_back(subintervalRows_[t].data());
      bufferRows_.push_back(buffers_[t].data());
    }
    routing_->AttachFlowArrays(flowRows_.data(), subintervalTracers_.data(), bufferRows_.data(), nullptr,
                               columns_);
    routing_->InitChannelStates();
    std::memset(riverflow_, 0, sizeof riverflow_);
    routing_->SetRiverflowTable(riverflow_, 1);
  }

  void Shape(int c, int subchannels, int delay) {
    wq_table_entry& table = routing_->wqtab[c];
    for (size_t r = 1; r < table.delta.size(); ++r) table.delta[r] = delay;
    table.numSubchannels = subchannels;
    table.numStorageElements = (kSubint + delay) * subchannels;
    const size_t n = static_cast<size_t>(subchannels) + 2;
    table.Qaus.assign(n, std::vector<double>(kSubint + 2, 0.0));
    table.qvzuq.assign(n, 0.0);
    table.subchannelEnd.assign(n, 0);
  }

  std::ostringstream console_;
  DiagStream diag_;
  RunContext context_;
  zone_table_entry zoneTable_[5] = {};
  int32_t lookup_[5] = {0, 1, 2, 3, 4};
  int32_t columns_[kPositions] = {};
  ZoneSet zones_;
  std::vector<double> abfrel0_, abfrel1_;
  double* abfrelRows_[2] = {};
  std::unique_ptr<routingclass> routing_;
  riverflow_table_entry riverflow_[kPositions] = {};
  std::vector<std::vector<double>> flow_;
  std::vector<std::vector<std::vector<double>>> perSubinterval_;
  std::vector<double*> flowRows_;
  std::vector<std::vector<double*>> subintervalRows_;
  std::vector<double**> subintervalTracers_;
  std::vector<std::vector<double*>> buffers_;
  std::vector<double**> bufferRows_;
};
