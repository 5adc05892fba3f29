// One routing description's block of the storage content file: subbasin 4 with the channel of
// subbasin 1, the summed channel of 2 joined by 3, and inflow 1, with a tracer, the river flow
// records and a reservoir. Written, read into a fresh description and written again it gives the
// same text and the same numbers to the last bit; stored channels of other sizes are resampled as
// computed by hand (3 sub-channels into 2, 2 into 5, a stored 60-minute step into a 30-minute run,
// and every block after the first that differs); an older file without the running-average lines
// is read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/diagstream.h"
#include "fuzz/storage_content_target.h"
#include "framework/model_types.h"
#include "routing/routingclass.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

// Positions count from 1 and index 0 stays free, so the arrays need six entries for the four
// subbasins and the inflow.
constexpr int kPositions = 6;  // subbasins 1..4, inflow 1 at 5

// The defaults give the smallest description: one channel, two sub-intervals in a 60-minute step,
// and no tracer, inflow or reservoir. The hand-written blocks below rely on these two
// sub-intervals for the number of values per line.
struct Options {
  int tracers = 0;
  bool summed = false;
  bool inflow = false;
  int reservoirs = 0;
  bool riverflow = false;
  int subint = 2;
  double timeStep = 60;
};

// A description with its flow arrays, the way the routing model attaches them.
class Description {
 public:
  Description(DiagStream* diag, const Options& o) : options_(o) {
    context_.preprocessedName = "none.ctl";
    // Entry 0 carries 4.0 and each of the four subbasins 0.25, the same figures as abfrel0_ below.
    for (int i = 0; i <= 4; ++i) zoneTable_[i] = {0, 0, static_cast<double>(i), i == 0 ? 4.0 : 0.25, 0};
    zones_ = ZoneSet{lookup_, zoneTable_, 4, 4};
    abfrel0_ = {4.0, 0.25, 0.25, 0.25, 0.25};
    abfrel1_ = {1, 1, 1, 1, 1};
    abfrelRows_[0] = abfrel0_.data();
    abfrelRows_[1] = abfrel1_.data();
    RoutingDescriptionShared shared;
    shared.context = &context_;
    shared.zones = &zones_;
    shared.numSubbasins = 4;
    shared.timeStep = o.timeStep;
    shared.tracerCount = o.tracers;
    shared.abfrel = abfrelRows_;
    // The lookup is the identity, so a subbasin's code and its position are the same number in
    // every block these tests write or search.
    shared.codeToPosition = lookup_;
    shared.largestZoneCode = 4;
    shared.subint = o.subint;
    shared.qMin = 0.1;
    shared.qMax = 1000;
    shared.numIntervals = 10;
    shared.totalInflows = o.inflow ? 1 : 0;
    RoutingElementCounts counts;
    // The counts size the description before its channels are set, so they have to agree with the
    // SetChannelParams and InitInflow calls further down.
    counts.tributaries = 1;
    counts.summedTributaries = o.summed ? 1 : 0;
    counts.joinedCodes = o.summed ? 1 : 0;
    counts.inflows = o.inflow ? 1 : 0;
    counts.reservoirs = o.reservoirs;
    int32_t result = 0;
    routing = std::make_unique<routingclass>(result, diag, shared, 1, 1.0, 1.0, counts, 4);
    const double values[10] = {2, 10, 4, 20, 50, 25, 10, 0.002, 3000, 1.0};
    const int32_t none[1] = {0};
    const int32_t joined[2] = {1, 3};
    routing->SetChannelParams(1, 1, none, values, 1);
    // Channels are numbered in the order tributary, summed, inflow. The inflow therefore becomes
    // channel 3 after a summed channel and channel 2 without one, and ChannelOf has to follow the
    // same numbering.
    int c = 1;
    // The list {1, 3} joins code 3 to subbasin 2, while {0} for the other channels joins nothing.
    if (o.summed) routing->SetChannelParams(++c, 2, joined, values, 1);
    if (o.inflow) {
      routing->SetChannelParams(++c, 1, none, values, 0);
      routing->InitInflow(c, 1, routingclass::kInflowConstant, "", 0, 2.0, 0);
    }
    routing->DistributeChannelAreas();
  }

  // Channel c with E sub-channels whose every row has delay d.
  void Shape(int c, int subchannels, int delay) {
    // Shape has to run before Start, because the start states are laid out by the sizes set here.
    wq_table_entry& table = routing->wqtab[c];
    // Rows count from 1. With the same delay in each row, delta[1] can stand for the whole channel
    // in FillStates.
    for (size_t r = 1; r < table.delta.size(); ++r) table.delta[r] = delay;
    table.numSubchannels = subchannels;
    // Each sub-channel owns a segment of subint + delay elements. Two sub-channels of delay 1 with
    // two sub-intervals give (2 + 1) * 2 = 6.
    table.numStorageElements = (options_.subint + delay) * subchannels;
    // Sub-channels and sub-intervals are indexed from 1, so the arrays are longer than their
    // counts. They must be resized together with numSubchannels, or loops up to that count would
    // run past their ends.
    const size_t n = static_cast<size_t>(subchannels) + 2;
    table.Qaus.assign(n, std::vector<double>(static_cast<size_t>(options_.subint) + 2, 0.0));
    table.qvzuq.assign(n, 0.0);
    table.subchannelEnd.assign(n, 0);
  }

  // Attaches the arrays with the runoff 1.5 mm everywhere and sets the start states.
  void Start() {
    // Row 0 is the water and rows 1 to tracers are the tracers, which is why each loop over t runs
    // to tracers inclusive.
    const size_t rows = static_cast<size_t>(options_.tracers) + 1;
    // The 1.5 comes back as the start value of the channel buffers, so a test can tell an element
    // the file left alone from one it set.
    flow_.assign(rows, std::vector<double>(kPositions, 1.5));
    perSubinterval_.assign(rows, std::vector<std::vector<double>>(static_cast<size_t>(options_.subint) + 1,
                                                                  std::vector<double>(kPositions, 0.0)));
    // The vectors are given their final size before any address is taken. Resizing them after this
    // point would leave the pointer tables below dangling.
    subintervalRows_.assign(rows, std::vector<double*>(static_cast<size_t>(options_.subint) + 1));
    // The buffer pointers start as null and are filled in by the description where a channel has a
    // buffer. The outlet at position 4 keeps its null, so users of buffers_ must skip it.
    buffers_.assign(rows, std::vector<double*>(kPositions, nullptr));
    flowRows_.clear();
    subintervalTracers_.clear();
    bufferRows_.clear();
    for (size_t t = 0; t < rows; ++t) {
      flowRows_.push_back(flow_[t].data());
      // Sub-interval 0 gets a row too, since the index runs from 1 to subint and the table is
      // addressed directly with it.
      for (int k = 0; k <= options_.subint; ++k) subintervalRows_[t][k] = perSubinterval_[t][k].data();
      subintervalTracers_.push_back(subintervalRows_[t].data());
      bufferRows_.push_back(buffers_[t].data());
    }
    // The arrays have to be attached before InitChannelStates, which takes the start states from
    // the flow they hold.
    routing->AttachFlowArrays(flowRows_.data(), subintervalTracers_.data(), bufferRows_.data(), nullptr,
                              columns_);
    routing->InitChannelStates();
    if (options_.riverflow) {
      std::memset(riverflow_, 0, sizeof riverflow_);
      // The description works on this array itself, so the records a read fills in can be checked
      // directly in riverflow_.
      routing->SetRiverflowTable(riverflow_, 1);
    }
  }

  // Every state the block holds, set to distinct values that need all 17 digits.
  void FillStates() {
    // Each call multiplies the last value by 1.000123 and adds a third, so the sequence only rises
    // and no value repeats: 0.1 gives 0.43334..., then 0.76673... A value stored in the wrong
    // place or with too few digits therefore shows up as a difference.
    double x = 0.1;
    const auto next = [&x] { return x = x * 1.000123 + 1.0 / 3.0; };
    for (int t = 0; t <= options_.tracers; ++t) {
      for (int p = 1; p < kPositions; ++p) {
        double* buffer = buffers_[t][p];
        // Position 4 is the outlet and has no channel buffer of its own.
        if (buffer == nullptr) continue;
        const int c = ChannelOf(p);
        // A buffer holds subint elements ahead of the first sub-channel and then all segments,
        // indexed from 1. Channel 1 with two sub-channels of delay 1 has 2 + 6 = 8 elements.
        const int length = options_.subint + routing->wqtab[c].numStorageElements;
        for (int i = 1; i <= length; ++i) buffer[i] = next();
      }
    }
    for (int c = 1; c <= routing->NumChannels(); ++c) {
      wq_table_entry& table = routing->wqtab[c];
      const int segment = options_.subint + table.delta[1];
      for (int s = 1; s <= static_cast<int>(table.numSubchannels); ++s) {
        for (int k = 1; k <= options_.subint; ++k) table.Qaus[s][k] = next();
        // The division keeps the shares below 1: in the round-trip test the 80 buffer values come
        // first and have raised x to about 27 by then.
        table.qvzuq[s] = next() / 100;
        // The end must lie between the segment's start offset and that offset plus the delay, and
        // the remainder keeps it there while varying it by sub-channel. For delay 2 the segments
        // have 4 elements, so the ends are 2 + 0 + 1 = 3, 2 + 4 + 2 = 8 and 2 + 8 + 0 = 10.
        table.subchannelEnd[s] = options_.subint + (s - 1) * segment + s % (table.delta[1] + 1);
      }
    }
    for (riverflow_table_entry& entry : riverflow_) {
      for (int t = 0; t <= options_.tracers; ++t) entry.flow_mm[t] = next();
      entry.flowm3s = next();
      entry.speed = next();
    }
    for (int r = 1; r <= options_.reservoirs; ++r) {
      StoredReservoirState& reservoir = routing->reservoirStates[r];
      for (double& value : reservoir.state) value = next();
      // Odd reservoirs get a running average and even ones none, so a description with two
      // reservoirs covers both forms of the record.
      reservoir.useRunningAvg = r % 2;
      reservoir.recentVolumes.clear();
      // A braced list is evaluated from left to right, so the three volumes keep the order of the
      // sequence.
      if (reservoir.useRunningAvg > 0) reservoir.recentVolumes = {next(), next(), next()};
    }
  }

  // The channel whose buffers start at position p.
  int ChannelOf(int p) const {
    // The inflow follows the subbasins in position but takes the next free channel number, as in
    // the constructor.
    if (p == 5) return options_.summed ? 3 : 2;
    // The summed channel has a buffer at its own code 2 and another at the joined code 3, both
    // with the sizes of channel 2.
    if (options_.summed && (p == 2 || p == 3)) return 2;
    return 1;
  }

  // Elements count from 1, and the pointer is null before Start and at the outlet.
  double* Buffer(int t, int p) { return buffers_[t][p]; }

  std::unique_ptr<routingclass> routing;
  // Indexed by position. Start hands its address to the description, so a Description must not be
  // moved after that.
  riverflow_table_entry riverflow_[5] = {};

 private:
  Options options_;
  RunContext context_;
  zone_table_entry zoneTable_[5] = {};
  int32_t lookup_[5] = {0, 1, 2, 3, 4};
  int32_t columns_[kPositions] = {};
  ZoneSet zones_;
  std::vector<double> abfrel0_, abfrel1_;
  double* abfrelRows_[2] = {};
  std::vector<std::vector<double>> flow_;
  std::vector<std::vector<std::vector<double>>> perSubinterval_;
  std::vector<double*> flowRows_;
  std::vector<std::vector<double*>> subintervalRows_;
  std::vector<double**> subintervalTracers_;
  std::vector<std::vector<double*>> buffers_;
  std::vector<double**> bufferRows_;
};

class StorageBlock : public testing::Test {
 protected:
  // The members are built in the order of their declaration, so console_ has to stay declared
  // ahead of diag_, which takes it as its output.
  StorageBlock() : dir_("routing_storage_block"), diag_(console_, "block.xml", 4) {}

  std::string Written(routingclass& routing) {
    FILE* file = std::fopen("block.txt", "w");
    routing.WriteStorageBlock(file);
    // The file must be closed before it is read back, because buffered text may reach the disk
    // only then.
    std::fclose(file);
    return ReadFile("block.txt");
  }

  // Reads text as the block of the description; the code thrown, 0 for none.
  int Read(routingclass& routing, const std::string& text, int version = 2, double storedStep = 60) {
    // The name read.txt is also passed to the reader and appears in the messages the tests look
    // for.
    WriteFile("read.txt", text);
    FILE* file = std::fopen("read.txt", "r");
    // The exception is turned into a code here, so the file is closed after a failed read as well.
    const int code =
        ThrownCode(console_, [&] { routing.ReadStorageBlock(file, "read.txt", version, storedStep); });
    std::fclose(file);
    return code;
  }

  // The text of earlier reads stays in it until a test empties console_.
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

// Three channels of different sizes, a tracer, two reservoirs and the river flow records pass
// through the file together. Equal text shows that nothing is lost in writing, and the comparisons
// of the members show that each number also landed in its place.
TEST_F(StorageBlock, WrittenReadAndWrittenAgainGivesTheSameTextAndBits) {
  Options o;
  o.tracers = 1;
  o.summed = true;
  o.inflow = true;
  o.reservoirs = 2;
  o.riverflow = true;
  Description stored(&diag_, o);
  stored.Shape(1, 2, 1);
  stored.Shape(2, 3, 2);
  stored.Shape(3, 1, 0);
  stored.Start();
  stored.FillStates();
  const std::string text = Written(*stored.routing);

  // The second description needs the same shapes, since differing sizes would make the reader
  // resample. It skips FillStates, so a value that was not read keeps its start state and fails
  // the comparison.
  Description restarted(&diag_, o);
  restarted.Shape(1, 2, 1);
  restarted.Shape(2, 3, 2);
  restarted.Shape(3, 1, 0);
  restarted.Start();
  ASSERT_EQ(Read(*restarted.routing, text), 0) << Console();
  EXPECT_EQ(Written(*restarted.routing), text);
  for (int t = 0; t <= 1; ++t) {
    for (int p = 1; p <= 5; ++p) {
      // The outlet has no buffer, and its pointer would be null.
      if (p == 4) continue;
      const int length = o.subint + stored.routing->wqtab[stored.ChannelOf(p)].numStorageElements;
      for (int i = 1; i <= length; ++i)
        EXPECT_EQ(restarted.Buffer(t, p)[i], stored.Buffer(t, p)[i]) << "tracer " << t << ", position " << p;
    }
  }
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(restarted.routing->wqtab[c].Qaus, stored.routing->wqtab[c].Qaus) << "channel " << c;
    EXPECT_EQ(restarted.routing->wqtab[c].qvzuq, stored.routing->wqtab[c].qvzuq) << "channel " << c;
    EXPECT_EQ(restarted.routing->wqtab[c].subchannelEnd, stored.routing->wqtab[c].subchannelEnd) << "channel " << c;
  }
  // FillStates set an end for each sub-channel and the writer stored them, so none had to be
  // assumed.
  EXPECT_FALSE(restarted.routing->StoredEndsMissing());
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(restarted.riverflow_[p].flow_mm[1], stored.riverflow_[p].flow_mm[1]);
    EXPECT_EQ(restarted.riverflow_[p].speed, stored.riverflow_[p].speed);
  }
  for (int r = 1; r <= 2; ++r) {
    EXPECT_EQ(restarted.routing->reservoirStates[r].state, stored.routing->reservoirStates[r].state);
    EXPECT_EQ(restarted.routing->reservoirStates[r].useRunningAvg, r % 2);
    EXPECT_EQ(restarted.routing->reservoirStates[r].recentVolumes,
              stored.routing->reservoirStates[r].recentVolumes);
  }

  // The layout: the joined code's blocks (blank-separated) come before the own code's (tab-separated),
  // the inflow's head names its position after the subbasins.
  EXPECT_EQ(text.substr(0, text.find('\n')), "4 (routing subbasin with tributaries 1)");
  // A head reads tracer row, position, sub-intervals, delay and number of sub-channels; here row
  // 0, position 3, then 2, 2 and 3. The leading line break ties the match to the start of a line.
  const size_t joined = text.find("\n0 3 2 2 3 (tracer/flow index and tributary subbasin");
  const size_t own = text.find("\n0 2 2 2 3 (tracer/flow index and tributary subbasin");
  ASSERT_NE(joined, std::string::npos);
  ASSERT_NE(own, std::string::npos);
  EXPECT_LT(joined, own);
  // The values begin on the line after the head, and that first line is enough to tell the two
  // separators apart.
  const size_t joinedValues = text.find('\n', joined + 1) + 1;
  const size_t ownValues = text.find('\n', own + 1) + 1;
  EXPECT_EQ(text.substr(joinedValues, text.find('\n', joinedValues) - joinedValues).find('\t'),
            std::string::npos);
  EXPECT_NE(text.substr(ownValues, text.find('\n', ownValues) - ownValues).find('\t'), std::string::npos);
  EXPECT_NE(
      text.find("\n1 5 2 0 1 (tracer/flow index and external inflow, subint, maxdelta, num-subchannels)\n"),
      std::string::npos);
  EXPECT_NE(text.find(" (wqtab[local tributary 2].Qaus[subchannel 3][1..2])\n"), std::string::npos);
  // The label counts inflows from 1, although this one is channel 3 of the description.
  EXPECT_NE(text.find(" (wqtab[inflow 1].qvzuq[subchannel 1])\n"), std::string::npos);
  // The number is the end FillStates computes for sub-channel 2 of delay 2: 2 + 4 + 2 = 8.
  EXPECT_NE(text.find("\n8 (wqtab[local tributary 2].subchannelEnd[subchannel 2])\n"), std::string::npos);
  EXPECT_NE(text.find("(riverflow_table[3].flow_mm[2])\n"), std::string::npos);
  EXPECT_NE(text.find("2 (number of reservoirs)\n"), std::string::npos);
  EXPECT_NE(text.find("1 (useRunningAvg reservoir 1)\n"), std::string::npos);
  // Reservoir 2 has its running average switched off, so no line of recent volumes stands between
  // its switch and the blank lines that close the block.
  EXPECT_NE(text.find(" (reservoir 2)\n0 (useRunningAvg reservoir 2)\n\n\n"), std::string::npos);
}

// A stored block of channel 1 (subbasin 1 into 4) with two sub-intervals and delay 1: the first
// line, then one line per stored sub-channel whose first value is v[i]; the records of Qaus q[i].
std::string StoredChannel(int tracer, int subchannels, const std::vector<double>& v) {
  // The size of v has to equal the number of sub-channels, as the head names one and the lines
  // follow the other. The two 9s fill the elements ahead of the first sub-channel. The offsets of
  // 100 and 200 make the second and third value of a line recognisable, so a test sees whether
  // they were used or only the first one was.
  std::ostringstream text;
  text << "\n"
       << tracer << " 1 2 1 " << subchannels << " (tracer/flow index and tributary subbasin, ...)\n9 9\n";
  for (double value : v) text << value << "\t" << value + 100 << "\t" << value + 200 << "\t\n";
  return text.str() + "\n";
}

// The second sub-interval is 1000 higher for the same reason. No ends of the water in transit are
// written, so these blocks also have the form of files without them.
std::string StoredOutflows(const std::vector<double>& q) {
  std::ostringstream text;
  for (size_t s = 1; s <= q.size(); ++s) {
    text << q[s - 1] << " " << q[s - 1] + 1000 << "  (wqtab[local tributary 1].Qaus[subchannel " << s
         << "][1..2])\n";
    text << "0.25 (wqtab[local tributary 1].qvzuq[subchannel " << s << "])\n";
  }
  return text.str();
}

TEST_F(StorageBlock, StoredSubchannelsAreAveragedOrCopiedAndScaledByTheStepsByHand) {
  struct Case {
    const char* name;
    int subchannels;  // of the current channel, delay 1
    double timeStep;  // of the current run; the file's is 60 minutes
    int stored;       // stored sub-channels
    std::vector<double> values, outflows;
    std::vector<double> expected, expectedOutflows;  // by current sub-channel
  };
  // Three into two averages the first two stored sub-channels, (1 + 2) / 2 = 1.5, and takes the
  // third alone as 6. Two into five copies the first into sub-channels 1 and 2 and the second into
  // 3 to 5. A stored step of 60 minutes read into one of 30 halves the results: 1.5 becomes 0.75
  // and the outflow 15 becomes 7.5.
  const Case cases[] = {
      {"3 into 2", 2, 60, 3, {1, 2, 6}, {10, 20, 40}, {1.5, 6}, {15, 40}},
      {"2 into 5", 5, 60, 2, {1, 2}, {10, 20}, {1, 1, 2, 2, 2}, {10, 10, 20, 20, 20}},
      {"60 minutes into 30, 3 into 2", 2, 30, 3, {1, 2, 6}, {10, 20, 40}, {0.75, 3}, {7.5, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.timeStep = c.timeStep;
    Description d(&diag_, o);
    d.Shape(1, c.subchannels, 1);
    d.Start();
    const std::string text = "4 (routing subbasin with tributaries 1)\n" +
                             StoredChannel(0, c.stored, c.values) + StoredOutflows(c.outflows) +
                             "0 (number of reservoirs)\n\n\n";
    ASSERT_EQ(Read(*d.routing, text, 2, 60), 0) << Console();
    const double* buffer = d.Buffer(0, 1);
    // The sub-intervals before the first sub-channel keep their start state.
    EXPECT_EQ(buffer[1], 1.5);
    EXPECT_EQ(buffer[2], 1.5);
    for (int s = 1; s <= c.subchannels; ++s) {
      // Segment s covers three elements after the two leading ones, so sub-channel 2 owns elements
      // 6 to 8. All of them take the one resampled value, and the stored 101 or 201 appears
      // nowhere.
      for (int m = 2 + (s - 1) * 3 + 1; m <= 2 + s * 3; ++m)
        EXPECT_EQ(buffer[m], c.expected[s - 1]) << "element " << m;
      EXPECT_EQ(d.routing->wqtab[1].Qaus[s][1], c.expectedOutflows[s - 1]) << "sub-channel " << s;
      // The second sub-interval gets the value of the first as well; the stored 1010 and its like
      // are not used.
      EXPECT_EQ(d.routing->wqtab[1].Qaus[s][2], c.expectedOutflows[s - 1]) << "sub-channel " << s;
      EXPECT_EQ(d.routing->wqtab[1].qvzuq[s], 0) << "the stored shares are not used";
    }
  }
}

// A differing size in one block switches resampling on for the blocks after it, even if their own
// sizes match. Without any difference the values are copied, and then the two time steps play no
// part.
TEST_F(StorageBlock, OnceMarkedEveryFollowingBlockIsResampledAndMatchingSizesAreTakenUnchanged) {
  Options o;
  o.tracers = 1;
  o.timeStep = 30;
  Description d(&diag_, o);
  d.Shape(1, 2, 1);
  d.Start();
  // The flow block is stored with 3 sub-channels; the tracer block has the current sizes, and is
  // resampled all the same (first values times 30/60).
  const std::string text = "4 (routing subbasin with tributaries 1)\n" + StoredChannel(0, 3, {1, 2, 6}) +
                           StoredChannel(1, 2, {8, 4}) + StoredOutflows({10, 20}) +
                           "0 (number of reservoirs)\n";
  // Two outflow records are enough here: the last head names two sub-channels, although the first
  // one named three.
  ASSERT_EQ(Read(*d.routing, text, 2, 60), 0) << Console();
  // The stored 8 becomes 8 * 30 / 60 = 4 in elements 3 to 5, and the stored 4 becomes 2 from
  // element 6 on. A plain copy would have given 8 and, in element 5, 208.
  EXPECT_EQ(d.Buffer(1, 1)[3], 4);
  EXPECT_EQ(d.Buffer(1, 1)[5], 4);
  EXPECT_EQ(d.Buffer(1, 1)[6], 2);

  // Sizes that match everywhere: every value taken as stored, the time step not applied.
  Description same(&diag_, o);
  same.Shape(1, 2, 1);
  same.Start();
  const std::string matching = "4 (routing subbasin with tributaries 1)\n" + StoredChannel(0, 2, {1, 2}) +
                               StoredChannel(1, 2, {8, 4}) + StoredOutflows({10, 20}) +
                               "0 (number of reservoirs)\n";
  ASSERT_EQ(Read(*same.routing, matching, 2, 60), 0) << Console();
  // The stored numbers in file order: the two leading 9s, then three values for each sub-channel.
  // The run's step is 30 minutes and the file's 60, yet nothing is halved.
  const double flow[] = {9, 9, 1, 101, 201, 2, 102, 202};
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(same.Buffer(0, 1)[i], flow[i - 1]) << "element " << i;
  EXPECT_EQ(same.routing->wqtab[1].Qaus[2][2], 1020);
  EXPECT_EQ(same.routing->wqtab[1].qvzuq[2], 0.25);
}

// A version 1 head holds only tracer row and position, so the values are read with the sizes of
// the current channel. The lines of the running average are recognised on their own, whatever the
// version.
TEST_F(StorageBlock, OlderFilesWithoutRunningAverageAndWithTwoNumberHeadsAreRead) {
  Options o;
  o.reservoirs = 2;
  Description d(&diag_, o);
  d.Shape(1, 1, 0);
  d.Start();
  const std::string v1Block =
      "4 (routing subbasin with tributaries 1)\n\n0 1 (tracer/flow index)\n3 4\n5 6\n\n" +
      std::string("7 8  (Qaus)\n0.5 (qvzuq)\n");
  // Version 1 heads, and reservoirs without the running-average lines.
  ASSERT_EQ(
      Read(*d.routing, v1Block + "2 (number of reservoirs)\n11  (reservoir 1)\n12  (reservoir 2)\n\n\n", 1),
      0)
      << Console();
  const double expected[] = {3, 4, 5, 6};
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(d.Buffer(0, 1)[i], expected[i - 1]);
  EXPECT_EQ(d.routing->wqtab[1].Qaus[1][2], 8);
  EXPECT_EQ(d.routing->reservoirStates[1].state[0], 11);
  EXPECT_EQ(d.routing->reservoirStates[2].state[0], 12);
  // A missing line leaves the running average off.
  EXPECT_EQ(d.routing->reservoirStates[1].useRunningAvg, 0);
  // Without the ends of the water in transit the sub-channel takes the delay of row 1.
  EXPECT_TRUE(d.routing->StoredEndsMissing());
  // Two sub-intervals plus a delay of 0 end at element 2.
  EXPECT_EQ(d.routing->wqtab[1].subchannelEnd[1], 2);

  // A running average of 0 is followed directly by the next reservoir's state line.
  Description e(&diag_, o);
  e.Shape(1, 1, 0);
  e.Start();
  // After the switch 0 the next line already belongs to reservoir 2; taking it for recent volumes
  // would lose that reservoir's state. The switch 2 is followed by its volumes.
  ASSERT_EQ(Read(*e.routing,
                 v1Block + "2 (number of reservoirs)\n11  (reservoir 1)\n0 (useRunningAvg reservoir 1)\n"
                           "12  (reservoir 2)\n2 (useRunningAvg reservoir 2)\n1.5 2.5 \n\n\n",
                 1),
            0)
      << Console();
  EXPECT_EQ(e.routing->reservoirStates[2].state[0], 12);
  EXPECT_EQ(e.routing->reservoirStates[2].useRunningAvg, 2);
  EXPECT_EQ(e.routing->reservoirStates[2].recentVolumes, (std::vector<double>{1.5, 2.5}));
}

// Each case spoils one place of a well-formed block. The position in a message counts records: 1
// is the subbasin code, 2 the channel block, 3 and 4 belong to the sub-channel and 5 is the
// reservoirs.
TEST_F(StorageBlock, EveryStructureFaultAndUnreadableValueGivesItsEntryAnd71) {
  Options o;
  o.reservoirs = 1;
  Description d(&diag_, o);
  d.Shape(1, 1, 0);
  d.Start();
  const std::string good = Written(*d.routing);
  struct Case {
    const char* name;
    std::string text;
    const char* entry;
  };
  // Only the first match is replaced, and the pattern has to occur: replacing at npos throws
  // out_of_range and ends the test.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The two shortened texts end inside a record. One is cut at the start of the first outflow line
  // and continues with "1.", which reads as a number, so the second sub-interval is what is
  // missing. The other stops after the first tab, behind the first value of the channel block.
  const Case cases[] = {
      {"subbasin code", replaced("4 (routing", "3 (routing"),
       "error reading subbasin code in file read.txt (position 1)"},
      {"tracer row", replaced("\n0 1 2 0 1", "\n1 1 2 0 1"),
       "error reading tracer code (expected 0, read 1) in file read.txt (position 2)"},
      {"position", replaced("\n0 1 2 0 1", "\n0 2 2 0 1"),
       "error reading tributary index (expected 1, read 2) in file read.txt (position 2)"},
      {"sizes", replaced("\n0 1 2 0 1", "\n0 1 2 x"),
       "error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels for routing "
       "channel 1 in file read.txt (position 2)"},
      {"no stored sub-channel", replaced("\n0 1 2 0 1", "\n0 1 2 0 0"),
       "error reading routing_model_v2 extensions src_subint"},
      {"reservoir count", replaced("1 (number of reservoirs)", "2 (number of reservoirs)"),
       "error reading reservoir code in file read.txt (position 5)"},
      {"value cut off", good.substr(0, good.rfind('\n', good.find("(wqtab")) + 1) + "1.",
       "error reading a sub-channel outflow in file read.txt (position 4): the value is missing or "
       "unreadable"},
      {"file ends in a block", good.substr(0, good.find('\t') + 1),
       "error reading a channel state in file read.txt (position 2): the value is missing or unreadable"},
      {"unreadable value",
       replaced("\n0 (wqtab[local tributary 1].qvzuq", "\nx (wqtab[local tributary 1].qvzuq"),
       "error reading a flood-plain share of a sub-channel in file read.txt (position 4): the value is "
       "missing or unreadable"},
  };
  for (const Case& c : cases) {
    // A failed read may already have changed some states, so each case starts from a new
    // description.
    Description fresh(&diag_, o);
    fresh.Shape(1, 1, 0);
    fresh.Start();
    EXPECT_EQ(Read(*fresh.routing, c.text), 71) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << ":\n" << Console();
  }
}

// A version 2 file does not state its number of tracers at the front, so a difference shows only
// where the next record has the wrong form.
TEST_F(StorageBlock, TracersOfTheFileAndOfTheModelThatDifferGive71) {
  Options withTracer;
  withTracer.tracers = 1;
  Description one(&diag_, withTracer);
  one.Shape(1, 1, 0);
  one.Start();
  const std::string oneTracer = Written(*one.routing);
  Description none(&diag_, Options{});
  none.Shape(1, 1, 0);
  none.Start();
  const std::string noTracer = Written(*none.routing);

  // One tracer more in the file: its block head stands where the sub-channel outflows belong.
  Description fewer(&diag_, Options{});
  fewer.Shape(1, 1, 0);
  fewer.Start();
  // The reader expects the two outflows of a sub-channel and meets the five numbers of the second
  // tracer row's head.
  EXPECT_EQ(Read(*fewer.routing, oneTracer), 71);
  EXPECT_NE(Console().find("error reading a sub-channel outflow in file read.txt (position 4): the stored "
                           "record holds more values than this model's"),
            std::string::npos)
      << Console();
  // One tracer more in the model: the first position group fails at the tracer row.
  Description more(&diag_, withTracer);
  more.Shape(1, 1, 0);
  more.Start();
  // Here the reader expects the head of row 1 and meets the outflow line, whose first number is
  // the start value 1.5. The message therefore names 1.5 as the tracer code.
  EXPECT_EQ(Read(*more.routing, noTracer), 71);
  EXPECT_NE(Console().find("error reading tracer code (expected 1, read 1.5) in file read.txt (position 3)"),
            std::string::npos)
      << Console();
}

TEST_F(StorageBlock, EndsOfTheWaterInTransitAreReadAndWithoutThemTheDelayOfRowOneIsAssumed) {
  // Channel 1: two sub-channels of delay 2 (segments of 4 elements); the start state ends the water
  // in transit of sub-channel j at 2 + 4 (j - 1) + 2.
  const auto start = [&](Description& d) {
    d.Shape(1, 2, 2);
    d.Start();
  };
  Description stored(&diag_, Options{});
  start(stored);
  // An end equal to the segment's start offset means an empty transit part. For sub-channel 2 that
  // offset is 2 + 4 = 6, so the 7 below leaves one element.
  stored.routing->wqtab[1].subchannelEnd[1] = 2;  // no water in transit
  stored.routing->wqtab[1].subchannelEnd[2] = 7;  // one element
  const std::string text = Written(*stored.routing);
  Description restarted(&diag_, Options{});
  start(restarted);
  ASSERT_EQ(Read(*restarted.routing, text), 0) << Console();
  EXPECT_EQ(restarted.routing->wqtab[1].subchannelEnd[1], 2);
  EXPECT_EQ(restarted.routing->wqtab[1].subchannelEnd[2], 7);
  EXPECT_FALSE(restarted.routing->StoredEndsMissing());

  // The same file as written before the ends were kept: the delay of row 1, the whole segment.
  std::string older = text;
  // Each pass removes one whole line, from behind the previous line break through its own, so the
  // loop ends once no label is left.
  for (size_t at; (at = older.find(".subchannelEnd[")) != std::string::npos;) {
    const size_t from = older.rfind('\n', at) + 1;
    older.erase(from, older.find('\n', at) + 1 - from);
  }
  Description old(&diag_, Options{});
  start(old);
  ASSERT_EQ(Read(*old.routing, older), 0) << Console();
  EXPECT_TRUE(old.routing->StoredEndsMissing());
  // The assumed ends are 2 + 2 = 4 and 2 + 4 + 2 = 8, not the 2 and 7 that were stored.
  EXPECT_EQ(old.routing->wqtab[1].subchannelEnd[1], 4);
  EXPECT_EQ(old.routing->wqtab[1].subchannelEnd[2], 8);
  EXPECT_EQ(old.routing->wqtab[1].Qaus, stored.routing->wqtab[1].Qaus);

  // A resampled channel skips the stored ends and keeps its start.
  Description resampled(&diag_, Options{});
  // Three sub-channels against two in the file force resampling. The stored ends refer to other
  // segments then, but their lines still have to be consumed for the rest of the block to be read.
  resampled.Shape(1, 3, 2);
  resampled.Start();
  ASSERT_EQ(Read(*resampled.routing, text), 0) << Console();
  EXPECT_EQ(resampled.routing->wqtab[1].subchannelEnd[3], 2 + 4 * 2 + 2);
  EXPECT_EQ(resampled.routing->reservoirStates.size(), stored.routing->reservoirStates.size());
}

// These values have the right place and number but a content the model cannot hold. The message
// has to name the line as well, so the block is laid out with one record part per line.
TEST_F(StorageBlock, ValuesThatAreNoFiniteNumbersOrWholeCountsGive71NamingTheLine) {
  Options o;
  o.reservoirs = 1;
  const auto start = [&](Description& d) {
    d.Shape(1, 2, 1);
    d.Start();
  };
  Description d(&diag_, o);
  start(d);
  // The running average is switched on so that the block contains a line of recent volumes to
  // spoil.
  d.routing->reservoirStates[1].useRunningAvg = 1;
  d.routing->reservoirStates[1].recentVolumes = {5, 6};
  const std::string good = Written(*d.routing);
  // Every record on lines of its own: the head (line 3), the 2 + 3 + 3 buffer values (4 to 6), a
  // blank line, the outflows, flood-plain share and end of sub-channel 1 (8 to 10, records 3 and 4)
  // and 2 (11 to 13, records 5 and 6), the reservoirs (14 to 17, record 7).
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* entry;
  };
  // Most patterns begin with a line break so that they match only at the start of a line. The ends
  // allowed for delay 1 are 2 to 3 in sub-channel 1 and 2 + 3 = 5 to 6 in sub-channel 2, so 7 is
  // one too high and 4 one too low.
  const Case cases[] = {
      {"NaN in a channel state", "\n1.5\t1.5\t\n", "\nnan\t1.5\t\n",
       "error reading a channel state in file read.txt (position 2): expected a finite number, read nan (line 4)"},
      {"infinite outflow", "\n1.5 1.5  (wqtab[local tributary 1].Qaus[subchannel 2]",
       "\ninf 1.5  (wqtab[local tributary 1].Qaus[subchannel 2]",
       "error reading a sub-channel outflow in file read.txt (position 6): expected a finite number, read inf "
       "(line 11)"},
      {"NaN flood-plain share", "\n0 (wqtab[local tributary 1].qvzuq[subchannel 1]",
       "\n-nan (wqtab[local tributary 1].qvzuq[subchannel 1]",
       "error reading a flood-plain share of a sub-channel in file read.txt (position 4): expected a finite number, "
       "read -nan (line 9)"},
      {"fractional end", "\n3 (wqtab[local tributary 1].subchannelEnd[subchannel 1]",
       "\n2.5 (wqtab[local tributary 1].subchannelEnd[subchannel 1]",
       "error reading the end of the water in transit of sub-channel 1 in file read.txt (position 4): expected a "
       "whole number from 2 to 3, read 2.5 (line 10)"},
      {"end beyond the segment", "\n6 (wqtab[local tributary 1].subchannelEnd[subchannel 2]",
       "\n7 (wqtab[local tributary 1].subchannelEnd[subchannel 2]",
       "error reading the end of the water in transit of sub-channel 2 in file read.txt (position 6): expected a "
       "whole number from 5 to 6, read 7 (line 13)"},
      {"end before the read window", "\n6 (wqtab[local tributary 1].subchannelEnd[subchannel 2]",
       "\n4 (wqtab[local tributary 1].subchannelEnd[subchannel 2]", "from 5 to 6, read 4 (line 13)"},
      {"fractional sizes", "\n0 1 2 1 2 (", "\n0 1 2 1.5 2 (",
       "error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels for routing channel "
       "1 in file read.txt (position 2): expected three whole numbers, the first and the third at least 1 (line 3)"},
      {"negative delay", "\n0 1 2 1 2 (", "\n0 1 2 -1 2 (", "expected three whole numbers"},
      {"infinite sub-channels", "\n0 1 2 1 2 (", "\n0 1 2 1 inf (", "expected three whole numbers"},
      {"fractional subbasin code", "4 (routing", "4.5 (routing",
       "error reading subbasin code in file read.txt (position 1): expected 4 (line 1)"},
      {"fractional reservoir count", "\n1 (number of reservoirs)", "\n1.5 (number of reservoirs)",
       "error reading reservoir code in file read.txt (position 7): expected a whole number of at least 0, read "
       "1.5 (line 14)"},
      {"NaN reservoir volume", "\n0  (reservoir 1)", "\nnan  (reservoir 1)",
       "error reading a reservoir state in file read.txt (position 7): expected a finite number, read nan "
       "(line 15)"},
      {"fractional running-average switch", "\n1 (useRunningAvg", "\n1.5 (useRunningAvg",
       "error reading useRunningAvg of reservoir 1 in file read.txt (position 7): the value is missing or "
       "unreadable, expected a whole number of at least 0 (line 16)"},
      {"NaN recent volume", "\n5 6 \n", "\n5 nan \n",
       "error reading the recent volumes of reservoir 1 in file read.txt (position 7): expected a finite number, "
       "read nan (line 17)"},
      {"text among the recent volumes", "\n5 6 \n", "\n5 x6 \n",
       "error reading the recent volumes of reservoir 1 in file read.txt (position 7): expected numbers only, "
       "read \"x6 \" (line 17)"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.from);
    // If the written layout changes and a pattern no longer occurs, the test stops here with the
    // block's text, before the replacement is tried.
    ASSERT_NE(at, std::string::npos) << c.name << " in\n" << good;
    text.replace(at, std::strlen(c.from), c.to);
    Description fresh(&diag_, o);
    start(fresh);
    // Emptying the console makes sure that the message found below comes from this case and not
    // from an earlier one.
    console_.str("");
    EXPECT_EQ(Read(*fresh.routing, text), 71) << c.name;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << c.name << ":\n" << Console();
  }
}

// Every input that the fuzzer kept reads to its end or ends with 71 (the sanitizer build watches),
// in both layouts.
TEST(StorageContentFuzzing, CorpusReplays) {
  // One target serves all inputs and both versions, so each read also runs after the ones before
  // it.
  StorageContentTarget target;
  int replayed = 0;
  int readToTheEnd = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KALVO_FIXTURES_DIR) +
                                                                "/storage_fuzz_corpus")) {
    // Binary mode keeps the bytes as they are, since a translation of line ends would change the
    // input.
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // The pointer refers into bytes, which has to live until both versions have been read.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (int version : {2, 1}) {
      const int code = target.Read(data, bytes.size(), version);
      EXPECT_TRUE(code == 0 || code == 71) << entry.path() << ", version " << version << ": " << code;
      readToTheEnd += code == 0;
    }
    ++replayed;
  }
  // An empty or misplaced corpus would otherwise pass without having tested anything.
  EXPECT_GT(replayed, 10);
  // At least one input has to be accepted in one of the layouts, or the replay would cover nothing
  // but rejections.
  EXPECT_GT(readToTheEnd, 0);
}

}  // namespace
