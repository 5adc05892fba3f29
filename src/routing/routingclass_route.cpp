// Routing description: the routing of one step through the channels to the outlet (translation
// by the table's delay, retention in the main channel and flood-plain storages, tracers, irrigation
// withdrawals and the river exchange), the attachment of the shared flow arrays, the channel start
// states and the river flow records.
#include <algorithm>
#include <cmath>
#include <new>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "routing/routing_units.h"
#include "routing/routingclass.h"

namespace {

// Observed discharges at or below this mark count as missing. Route tests with !(v > mark), so a
// NaN is refused as well.
constexpr double kRouteNodata = -9999;

}  // namespace

double routingclass::M3sToMm(double q, double area, double dt) const {
  return routing_units::M3sToMm(q, area, dt);
}

double routingclass::MmToM3s(double q, double area, double dt) const {
  return routing_units::MmToM3s(q, area, dt);
}

double routingclass::MixConcentrations(double c1, double c2, double w1, double w2) const {
  return routing_units::MixConcentrations(c1, c2, w1, w2);
}

double routingclass::TracerLoad(double a, double b) const {
  return a * b;
}

// Concentration after c of the water b has left without its tracer: the load a * b stays in b - c.
// With a = 2, b = 10 and c = 5 the result is 20 / 5 = 4. Nothing is left when b equals c, and 0
// replaces the division by zero.
double routingclass::TracerEnrich(double a, double b, double c) const {
  return b == c ? 0 : b * a / (b - c);
}

double routingclass::GetReservoirAbstraction() const {
  return reservoirAbstraction;
}

double routingclass::MaxOverSubintervals(const double* array) const {
  double largest = array[1];
  for (int32_t k = 2; k <= subint; ++k) largest = std::max(largest, array[k]);
  return largest;
}

// Inflow channels come after the tributaries and have their positions behind those of the
// subbasins. AttachFlowArrays and the storage block reach the same positions through inflowNumber,
// so for an inflow channelCode must agree with it.
int32_t routingclass::StartPosition(int32_t c) const {
  if (c > numTributaries + numSummedTributaries) return numSubbasins + channelCode[c];
  return PositionOf(channelCode[c]);
}

ChannelStepSettings routingclass::ChannelSettings(int32_t c) const {
  const wq_table_entry& table = wqtab[c];
  ChannelStepSettings settings;
  settings.subint = subint;
  settings.subchannels = static_cast<int32_t>(table.numSubchannels);
  settings.maxDelay = table.delta[1];
  settings.tracers = tracers;
  settings.mainFactor = kMain[c];
  settings.floodFactor = kFlood[c];
  settings.delay = table.delta.data();
  settings.floodShare = table.floodShare.data();
  settings.timeStep = timeStep;
  settings.qMin = qMin[c];
  settings.dLogQ = dLogQ[c];
  settings.numIntervals = numIntervals[c];
  settings.halfLife = tracerHalfLife.data();
  return settings;
}

void routingclass::SetIrrigationDemand(zone_table_entry* demand) {
  irrigationDemand = demand;
}

void routingclass::SetTracerHalfLives(const std::vector<double>& halfLives) {
  for (int32_t t = 1; t <= tracers && t < static_cast<int32_t>(halfLives.size()); ++t)
    tracerHalfLife[t] = halfLives[t];
}

// Keeps the caller's arrays by pointer, not by copy, so they must outlive the routing's use of
// them. The buffers created here are sized from wqtab and filled from positionFlow, so both must
// be ready before the call; InitChannelStates and Route depend on it having run.
void routingclass::AttachFlowArrays(double** flow, double*** flowPerSubinterval, double*** buffers,
                                    double** window, const int32_t* columns) {
  positionFlow = flow;
  positionFlowPerSubinterval = flowPerSubinterval;
  // The rows the channel step works on, by tracer.
  channelBuffers.assign(static_cast<size_t>(tracers) + 1, nullptr);
  channelFlowRows.clear();
  for (std::vector<double>& row : channelFlow) channelFlowRows.push_back(row.data());
  translationBuffer = buffers;
  observedWindow = window;
  observedColumn = columns;
  const int32_t nTrib = numTributaries + numSummedTributaries;
  for (int32_t j = 1; j <= numInflows; ++j) {
    positionFlow[0][numSubbasins + inflowNumber[j]] =
        M3sToMm(inflowValue[0][j], catchmentArea[nTrib + j], timeStep);
  }
  // Creates one buffer for the flow and one per tracer at a position, covering subint elements and
  // the channel's storage elements behind them. States start at index 1: with subint 4 and 10
  // storage elements the length is 15, and element 0 is only set to 0.
  const auto makeBuffers = [&](int32_t c, int32_t position, bool observed) {
    const size_t length = static_cast<size_t>(subint + wqtab[c].numStorageElements) + 1;
    double fill0 = positionFlow[0][position];
    if (observed && useObservedDischarge == 1 && observedWindow != nullptr && observedColumn[position] != 0)
      fill0 = observedWindow[10][observedColumn[position]];
    for (int32_t t = 0; t <= tracers; ++t) {
      try {
        ownBuffers.emplace_back(length, t == 0 ? fill0 : positionFlow[t][position]);
      } catch (const std::bad_alloc&) {
        throw Fatal(diag, error_code::kOutOfMemory, "error allocating memory for flow-arrays");
      }
      ownBuffers.back()[0] = 0;
      translationBuffer[t][position] = ownBuffers.back().data();
    }
  };
  // The buffers keep their addresses: reserve every one first.
  size_t count = 0;
  // Element 0 of a joined list holds the number of codes behind it. A channel with two joined
  // codes and one tracer needs (2 + 1) * 2 = 6 buffers; the count must match the makeBuffers calls
  // below.
  for (int32_t c = 1; c <= NumChannels(); ++c) {
    const std::vector<int32_t>& joined = joinedCodes[c];
    count += (joined.empty() ? 0 : static_cast<size_t>(joined[0])) + 1;
  }
  try {
    ownBuffers.clear();
    ownBuffers.reserve(count * static_cast<size_t>(tracers + 1));
  } catch (const std::bad_alloc&) {
    throw Fatal(diag, error_code::kOutOfMemory, "error allocating memory for flow-arrays");
  }
  for (int32_t c = 1; c <= nTrib; ++c) {
    const std::vector<int32_t>& joined = joinedCodes[c];
    for (size_t q = 1; !joined.empty() && q <= static_cast<size_t>(joined[0]); ++q)
      makeBuffers(c, PositionOf(joined[q]), true);
    makeBuffers(c, StartPosition(c), true);
  }
  for (int32_t c = nTrib + 1; c <= NumChannels(); ++c) makeBuffers(c, StartPosition(c), false);
}

// Needs the flows and the tables, so it runs after AttachFlowArrays. For a summed channel the rest
// state follows the flow at its own position, not a mean over the joined ones.
void routingclass::InitChannelStates() {
  for (int32_t c = 1; c <= NumChannels(); ++c)
    SetChannelAtRest(ChannelSettings(c), wqtab[c], positionFlow[0][StartPosition(c)]);
}

// The index is stored before the table is filled because InitRiverflowTable copies it into the
// entries it marks. A null table switches off the river flow records and the exchange in Route.
void routingclass::SetRiverflowTable(riverflow_table_entry* table, int32_t index) {
  riverflowTable = table;
  routingIndex = index;
  if (riverflowTable != nullptr) InitRiverflowTable();
}

namespace {

// Clears the exchange, so what Route converted and used in one step does not carry into the next
// as long as the records are refilled in between. Rows beyond index 9 are not recorded.
void FillRiverflowEntry(riverflow_table_entry& entry, double** flow, int32_t position, int32_t tracers,
                        double flowm3s, double speed) {
  for (int32_t t = 0; t <= tracers && t < 10; ++t) entry.flow_mm[t] = flow[t][position];
  entry.exchange = 0;
  entry.exchangeMean = 0;
  entry.flowm3s = flowm3s;
  entry.speed = speed;
}

}  // namespace

void routingclass::InitRiverflowTable() {
  FillRiverflowTable();
  const int32_t nTrib = numTributaries + numSummedTributaries;
  for (int32_t c = 1; c <= nTrib; ++c) {
    const std::vector<int32_t>& joined = joinedCodes[c];
    const auto mark = [&](int32_t position) {
      riverflow_table_entry& entry = riverflowTable[position];
      entry.routingIndex = routingIndex;
      entry.channelIndex = c;
      entry.area = catchmentArea[c];
    };
    for (size_t q = 1; !joined.empty() && q <= static_cast<size_t>(joined[0]); ++q) mark(PositionOf(joined[q]));
    mark(StartPosition(c));
  }
}

void routingclass::FillRiverflowTable() {
  if (riverflowTable == nullptr) return;
  const int32_t nTrib = numTributaries + numSummedTributaries;
  for (int32_t c = 1; c <= nTrib; ++c) {
    const std::vector<int32_t>& joined = joinedCodes[c];
    const auto fill = [&](int32_t q) {
      const int32_t r = GetWqRow(c, positionFlow[0][q]);
      FillRiverflowEntry(riverflowTable[q], positionFlow, q, tracers,
                         MmToM3s(positionFlow[0][q], catchmentArea[c], timeStep), wqtab[c].v[r]);
    };
    for (size_t q = 1; !joined.empty() && q <= static_cast<size_t>(joined[0]); ++q) fill(PositionOf(joined[q]));
    fill(StartPosition(c));
  }
}

// Carries one step from the start of the channels to the outlet position P0. outletFlow gathers
// water and concentrations over the channels, and step 4 hands them to the shared arrays; from
// there withdrawals, abstractions and reservoirs change the outlet in turn, so their order
// matters.
void routingclass::Route(const ModelDate& when) {
  double*** pfs = positionFlowPerSubinterval;
  double** pf = positionFlow;
  const int32_t P0 = PositionOf(subbasinCode);
  const int32_t nTrib = numTributaries + numSummedTributaries;
  const bool dated = when.month > 0;
  // The passes that fill the channels before the first step (year 0) move water through the channels
  // only: the reservoirs keep their volume and no row is written.
  const bool counted = dated && when.year > 0;
  const bool irrigating = irrigationDemand != nullptr && dated;

  // 1. Irrigation water withdrawn where the tributaries start, once per position and step.
  if (irrigating && nTrib > 0) {
    // A nonzero maxirrig[0][p] marks a position whose water was already withdrawn, so a position
    // met again is not charged twice. The flow is recorded before the withdrawal, from the first
    // sub-interval.
    const auto withdraw = [&](int32_t p) {
      if (maxirrig[0][p] != 0.0) return;
      for (int32_t t = 0; t <= tracers; ++t) maxirrig[t][p] = pfs[t][1][p];
      for (int32_t k = 1; k <= subint; ++k) pfs[0][k][p] -= irrigationDemand[p].valueSum;
    };
    for (int32_t c = 1; c <= nTrib; ++c) {
      const std::vector<int32_t>& joined = joinedCodes[c];
      for (size_t q = 1; !joined.empty() && q <= static_cast<size_t>(joined[0]); ++q) withdraw(PositionOf(joined[q]));
      withdraw(PositionOf(channelCode[c]));
    }
  }

  // 2. The subbasin's own runoff.
  for (int32_t k = 1; k <= subint; ++k) {
    outletFlow[0][k] = pfs[0][k][P0] * channelArea[0];
    for (int32_t t = 1; t <= tracers; ++t) outletFlow[t][k] = pfs[t][k][P0];
  }

  // 3. The channels.
  channelWater = 0;
  channelLoads.assign(static_cast<size_t>(tracers) + 1, 0.0);
  for (int32_t c = 1; c <= nTrib + numInflows; ++c) {
    const int32_t p = StartPosition(c);
    const bool inflow = c > nTrib;
    const bool summed = c > numTributaries && !inflow;
    const std::vector<int32_t>& joined = joinedCodes[c];
    const int32_t joinedCount = summed && !joined.empty() ? joined[0] : 0;

    // An internal inflow arrives in m3/s and is turned into a depth over its catchment in place,
    // so this must happen exactly once per step. The step's value is then taken from the first
    // sub-interval.
    if (inflow && inflowMode[c - nTrib] == kInflowIntern) {
      for (int32_t k = 1; k <= subint; ++k) pfs[0][k][p] = M3sToMm(pfs[0][k][p], catchmentArea[c], timeStep);
      for (int32_t t = 0; t <= tracers; ++t) pf[t][p] = pfs[t][1][p];
    }

    if (!inflow && dated && riverflowTable != nullptr) {
      const auto exchange = [&](int32_t q) {
        riverflow_table_entry& entry = riverflowTable[q];
        entry.exchange = M3sToMm(entry.exchange, entry.area, timeStep);
        for (int32_t k = 1; k <= subint; ++k) pfs[0][k][q] -= entry.exchange;
      };
      for (int32_t q = 1; q <= joinedCount; ++q) exchange(PositionOf(joined[q]));
      exchange(p);
    }

    const auto observed = [&](int32_t q, double& value) {
      if (useObservedDischarge != 1 || q > numSubbasins || observedWindow == nullptr || observedColumn[q] == 0)
        return false;
      const double v = observedWindow[10][observedColumn[q]];
      if (!(v > kRouteNodata)) return false;
      value = v;
      return true;
    };

    // W is declared outside the loop because the outlet share of a summed channel needs it
    // afterwards. The weights do not depend on the sub-interval, so the last value holds for the
    // whole step.
    double W = 0;
    if (summed) {
      for (int32_t k = 1; k <= subint; ++k) {
        W = 0;
        double A = 0;
        for (int32_t t = 1; t <= tracers; ++t) tracerSums[t] = 0;
        // The last round takes the channel's own position, whose flow is overwritten only after
        // the sums are complete. Weights 0.2 and 0.3 with flows 1 and 2 give A = 0.8 and W = 0.5,
        // a mean of 1.6; concentrations 10 and 20 then mix to (2 + 12) / 0.8 = 17.5.
        for (int32_t q = 0; q <= joinedCount; ++q) {
          const int32_t position = q < joinedCount ? PositionOf(joined[q + 1]) : p;
          const double w = abfrel[1][position] != 0 ? abfrel[0][position] / abfrel[1][position] : 0;
          double x = pfs[0][k][position];
          observed(position, x);
          W += w;
          A += w * x;
          for (int32_t t = 1; t <= tracers; ++t) tracerSums[t] += w * x * pfs[t][k][position];
        }
        // Without weight or without water there is no mean flow or concentration: 0.
        pfs[0][k][p] = W != 0 ? A / W : 0;
        for (int32_t t = 1; t <= tracers; ++t) pfs[t][k][p] = A != 0 ? tracerSums[t] / A : 0;
      }
    }

    double v = 0;
    // A summed channel has already taken observed values into its mean; applying the one at p here
    // would replace the mean by a single subbasin's discharge.
    const bool useObserved = !summed && observed(p, v);
    for (int32_t k = 1; k <= subint; ++k) {
      channelFlow[0][k] = useObserved ? v : pfs[0][k][p];
      for (int32_t t = 1; t <= tracers; ++t) channelFlow[t][k] = pfs[t][k][p];
    }

    wq_table_entry& table = wqtab[c];
    const int32_t subchannels = static_cast<int32_t>(table.numSubchannels);
    bool bypass = subchannels < 1;
    if (!inflow && lakeBypass != nullptr) {
      const auto found = lakeBypass->find(channelCode[c]);
      if (found != lakeBypass->end() && found->second != 0) bypass = true;
    }
    if (bypass) {
      for (int32_t t = 0; t <= tracers; ++t) {
        for (int32_t k = 1; k <= subint; ++k) translationBuffer[t][p][k] = pfs[t][k][p];
      }
    } else {
      const ChannelStepSettings settings = ChannelSettings(c);
      for (int32_t t = 0; t <= tracers; ++t) channelBuffers[t] = translationBuffer[t][p];
      ChannelStepArrays arrays;
      arrays.buffer = channelBuffers.data();
      arrays.flow = channelFlowRows.data();
      arrays.decay = channelDecay.data();
      arrays.sums = tracerSums.data();
      ChannelStep(settings, table, arrays);
      // An inflow's channel holds water of the inflow's own catchment, which has no position among
      // the subbasins' relative areas: the channel statistic holds the subbasins' channels only.
      if (!inflow) {
        channelWater += ChannelContent(settings, table, translationBuffer[0][p]) * abfrel[0][p];
        for (int32_t t = 1; t <= tracers; ++t) {
          channelLoads[static_cast<size_t>(t)] +=
              ChannelTracerContent(settings, table, translationBuffer[0][p], translationBuffer[t][p], t) *
              abfrel[0][p];
        }
      }
    }

    // The channel's water at the outlet.
    for (int32_t k = 1; k <= subint; ++k) {
      // The tracers are mixed with the water present before this channel is added, so
      // outletFlow[0] may be raised only after the tracer loop.
      const double O = outletFlow[0][k];
      double share = 0;
      if (inflow) {
        // A depth over the inflow's catchment becomes one over the subbasin: 2 mm over an area of
        // 50 is 2 * 50 / 200 = 0.5 mm over 200, with areaFactor 1.
        share = channelFlow[0][k] * catchmentArea[c] / subbasinArea * areaFactor;
      } else if (summed) {
        share = abfrel[0][P0] != 0 ? channelFlow[0][k] * areaFactor / abfrel[0][P0] * W : 0;
      } else {
        share = abfrel[1][p] != 0 ? channelArea[c] / abfrel[1][p] * channelFlow[0][k] : 0;
      }
      for (int32_t t = 1; t <= tracers; ++t)
        outletFlow[t][k] = MixConcentrations(outletFlow[t][k], channelFlow[t][k], O, share);
      outletFlow[0][k] = O + share;
    }
  }

  // 4. The outlet.
  double Q = 0;
  for (int32_t k = 1; k <= subint; ++k) {
    Q += outletFlow[0][k];
    for (int32_t t = 0; t <= tracers; ++t) pfs[t][k][P0] = outletFlow[t][k];
  }
  pf[0][P0] = Q / subint;
  for (int32_t t = 1; t <= tracers; ++t) {
    double mixed = 0;
    if (Q > 0) {
      // Concentrations are averaged by flow, not by time: flows 1 and 3 with concentrations 10 and
      // 20 give 0.25 * 10 + 0.75 * 20 = 17.5. Without flow the result is 0.
      for (int32_t k = 1; k <= subint; ++k) mixed += outletFlow[0][k] / Q * outletFlow[t][k];
    }
    pf[t][P0] = mixed;
  }

  // 5. Irrigation water withdrawn at the outlet.
  if (irrigating) {
    const double share = irrigationDemand[P0].relativeArea;
    if (maxirrig[0][P0] == 0.0) {
      // A demand without area has nothing to take.
      maxirrig[0][P0] = share > 0 ? abfrel[0][P0] / share * pf[0][P0] / areaFactor : 0;
      for (int32_t t = 1; t <= tracers; ++t) maxirrig[t][P0] = pf[t][P0];
    }
    // This reverses the scaling of maxirrig above: with areaFactor 1, a share of 0.1 and a
    // relative area of 0.5, a demand of 3 takes 0.6 from the outlet. A demand equal to the
    // maxirrig computed from this flow takes just the whole flow.
    const double w =
        abfrel[0][P0] != 0 ? areaFactor * (share / abfrel[0][P0]) * irrigationDemand[P0].valueSum : 0;
    for (int32_t k = 1; k <= subint; ++k) pfs[0][k][P0] = std::max(0.0, pfs[0][k][P0] - w);
    pf[0][P0] = std::max(0.0, pf[0][P0] - w);
  }

  // 6. Abstractions.
  const ModelDate date{when.year, when.month, when.day, when.hour, when.minute};
  // Set anew before the abstractions, so that a step without them leaves no value of an earlier
  // step for the last reservoir to withdraw.
  reservoirAbstraction = 0;
  abstractionAvailable = pf[0][P0];
  if (numAbstractions > 0) TakeAbstractions(P0, irrigating, date);

  // 7. Reservoirs, each fed by what the one before (or the channels) left at the outlet.
  const double F = subbasinArea / areaFactor;
  for (int32_t s = 1; s <= numReservoirs; ++s) {
    SP_class& reservoir = *reservoirs[s];
    const bool last = s == numReservoirs;
    const double irrigation = last && irrigating ? ReservoirIrrigationVolume(P0) : 0;
    // The m3/s become the volume of the step: 2 m3/s over a timeStep of 60 minutes is 7200 m3.
    // Only the last reservoir bears this and the irrigation, so a chain does not lose them once
    // per reservoir.
    const double abstraction = last && counted ? MmToM3s(reservoirAbstraction, F, timeStep) * timeStep * 60 : 0;
    transferFlow[0] = MmToM3s(pf[0][P0], F, timeStep);
    reservoir.StepBalance(timeStep, irrigation, abstraction, translationBuffer, pf, transferFlow.data(),
                          abstractionElements.data(), numAbstractions, date);
    if (numAbstractions > 0) PassVolumeAbstractions(P0, reservoir, date);
    if (last && numAbstractions > 0) PassReservoirAbstractions(P0, reservoir, date);
    pf[0][P0] = M3sToMm(reservoir.outflow, F, timeStep);
    for (int32_t t = 1; t <= tracers; ++t) pf[t][P0] = reservoir.state[t];
    // The reservoir's outflow is constant over the step.
    for (int32_t t = 0; t <= tracers; ++t) {
      for (int32_t k = 1; k <= subint; ++k) pfs[t][k][P0] = pf[t][P0];
    }
    if (!dated) continue;
    if (last && maxirrigFromReservoirs != nullptr) {
      // What the reservoir holds, as a depth over the fields' subbasin (none without its area).
      const double irrigated = IrrigatedArea(P0);
      // The stored volume is divided back to m3/s first: 7200 m3 over 60 minutes is 2 m3/s.
      maxirrigFromReservoirs[0][P0] =
          irrigated > 0 ? M3sToMm(reservoir.state[0] / 60 / timeStep, irrigated, timeStep) : 0;
      for (int32_t t = 1; t <= tracers; ++t) maxirrigFromReservoirs[t][P0] = reservoir.state[t];
    }
    if (counted) reservoir.AppendBalanceRow(date);
  }
}
