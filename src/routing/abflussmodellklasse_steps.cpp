// Discharge routing: the runoff input, the connection and spin-up of the descriptions, the time
// step with the irrigation exchange, the comparison with the observed discharge and the routed
// discharge and tracer statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <omp.h>

#include "common/fatal.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "routing/abflussmodellklasse.h"
#include "routing/internal_connections.h"

namespace {

constexpr double kStepsLifetime = 1.442695041111;  // half-life to e-folding time

// Years up to 999 are taken as counted from 1900, so 95 becomes 1995, while 2005 stays as it is.
int FullObservedYear(int year) {
  return year <= 999 ? year + 1900 : year;
}

}  // namespace

// Chooses the source of the runoff and builds the flow arrays with the pointer tables over them.
// Index 0 of the first dimension is the water, 1 to tracerCount are the tracers, so the tracer
// count has to be set by InitTracers beforehand. ConnectAndInitRouting hands these tables to the
// descriptions and must come after this call.
void abflussmodellklasse::SetDischargeInput(double** runoff) {
  if (flowControl == 0) return;
  // A missing runoff is accepted only when the model does nothing but route; in any other setup it
  // means that the modules producing discharge were not run.
  if (runoff == nullptr) {
    if (!routingOnly) {
      throw Fatal(diag, error_code::kNoDischargeInput,
                  "No valid discharges for discharge routing!\nYou have to run the model including at least "
                  "precipitation interpolation and soil model\nif discharges are wished.");
    }
    InitRoutingMode();
  } else {
    Qg = runoff;
  }
  const size_t tracerRows = static_cast<size_t>(tracerCount) + 1;
  const size_t positions = static_cast<size_t>(numSubbasins + totals.inflows + totals.abstractions) + 3;
  positionFlow.assign(tracerRows, std::vector<double>(positions, 0.0));
  positionFlowRows.assign(tracerRows, nullptr);
  // The tables hold bare pointers into the vectors. Resizing one of these vectors afterwards would
  // leave the tables, and every description that was given them, pointing at released memory.
  for (size_t t = 0; t < tracerRows; ++t) positionFlowRows[t] = positionFlow[t].data();
  perSubintervalRows.assign(tracerRows, std::vector<double*>(static_cast<size_t>(subint) + 1, nullptr));
  perSubintervalTracers.assign(tracerRows, nullptr);
  translationRows.assign(tracerRows, nullptr);
  for (size_t t = 0; t < tracerRows; ++t) {
    for (size_t k = 0; k <= static_cast<size_t>(subint); ++k)
      perSubintervalRows[t][k] = positionFlowPerSubinterval[t][k].data();
    perSubintervalTracers[t] = perSubintervalRows[t].data();
    translationRows[t] = translationBuffer[t].data();
  }
  observedRows.clear();
  if (observedTable != nullptr) {
    for (std::vector<double>& row : observedWindow) observedRows.push_back(row.data());
  }
}

// Does nothing until SetDischargeInput has supplied Qg. It gives the descriptions the shared
// arrays, links abstractions with the internal inflows they feed, sets the first channel states
// and then, unless storage grids are read, routes the first discharges repeatedly so that the
// channels start filled.
void abflussmodellklasse::ConnectAndInitRouting() {
  if (flowControl == 0 || Qg == nullptr) return;
  // Positions 1 to numSubbasins belong to the subbasins, those after them to the inflows, which
  // start at 0 because Qg is read for subbasins only.
  const int32_t slots = numSubbasins + totals.inflows;
  for (int32_t t = 0; t <= tracerCount; ++t) {
    for (int32_t i = 1; i <= numSubbasins; ++i) positionFlow[t][i] = Qg[t][i];
    for (int32_t i = numSubbasins + 1; i <= slots; ++i) positionFlow[t][i] = 0;
  }
  double** window = observedRows.empty() ? nullptr : observedRows.data();
  for (size_t r = 1; r < routings.size(); ++r) {
    routings[r]->lakeBypass = &lakeBypass;
    routings[r]->AttachFlowArrays(positionFlowRows.data(), perSubintervalTracers.data(), translationRows.data(),
                                  window, observedColumn.data());
  }
  for (int32_t t = 0; t <= tracerCount; ++t) {
    for (int32_t k = 1; k <= subint; ++k) {
      for (int32_t i = 1; i <= slots; ++i) positionFlowPerSubinterval[t][k][i] = positionFlow[t][i];
    }
  }

  *diag << "checking connection of internal inflows and abstractions" << "[end-entry]";
  // Entry 0 stays empty so that an index in this list is also the index of the description in
  // routings.
  std::vector<InternalConnectionDescription> network(routings.size());
  for (size_t r = 1; r < routings.size(); ++r) {
    const routingclass& routing = *routings[r];
    network[r].subbasinCode = routing.subbasinCode;
    for (int32_t k = 1; k <= routing.numInflows; ++k) {
      if (routing.inflowMode[k] == routingclass::kInflowIntern) network[r].internInflows.push_back(routing.inflowNumber[k]);
    }
    for (int32_t i = 1; i <= routing.numAbstractions; ++i)
      network[r].abstractions.push_back({routing.abstractionNumber[i], routing.abstractions[i]->mode, false});
  }
  // Called with the receiving description r, the supplying one q and the abstraction a, counted
  // from 0 as in the list filled above; the abstractions of a description count from 1, hence a +
  // 1. Without a tributary there is no channel to name, and the channel position is 0.
  ConnectInternalInflows(diag, network, [&](size_t r, size_t q, size_t a) {
    const routingclass& receiver = *routings[r];
    const int32_t channelPosition = receiver.numTributaries > 0 ? receiver.PositionOf(receiver.channelCode[1]) : 0;
    routings[q]->abstractions[a + 1]->SetTarget(receiver.PositionOf(receiver.subbasinCode), channelPosition,
                                                receiver.subbasinArea, receiver.areaFactor, receiver.subbasinArea);
  });

  for (size_t r = 1; r < routings.size(); ++r) routings[r]->InitChannelStates();
  // With storage grids to read, no discharges are routed in advance; the rest of the method serves
  // only that purpose.
  if (readStorageGrids != 0) return;

  double hours = 0;
  for (size_t r = 1; r < routings.size(); ++r) {
    const routingclass& routing = *routings[r];
    int32_t longest = 0;
    // Takes the longest channel time of each description in whole hours and adds these up, as if
    // all descriptions lay one behind the other. Longest times of 7.8 and 3.2 give 7 + 3 = 10
    // hours.
    for (int32_t c = 1; c <= routing.NumChannels(); ++c)
      longest = std::max(longest, static_cast<int32_t>(std::trunc(routing.wqtab[c].t[1])));
    hours += longest;
  }
  // Hours are turned into steps of interval minutes and rounded up: 10 hours are 10 steps at 60
  // minutes and 1 step at 1440. If every time is below one hour the sum is 0, so at least one step
  // is enforced.
  spinUpSteps = static_cast<int32_t>(std::ceil(hours / interval * 60));
  if (spinUpSteps < 1) spinUpSteps = 1;
  *diag << "routing the initialization discharges (" << spinUpSteps << " times)" << "[end-entry]";
  // Routing changes positionFlow, so a copy is kept and the subbasin values are restored after
  // each pass; otherwise every pass would start from discharges already routed.
  std::vector<std::vector<double>> initial = positionFlow;
  for (int32_t n = 1; n <= spinUpSteps; ++n) {
    for (int32_t t = 0; t <= tracerCount; ++t) {
      for (int32_t k = 1; k <= subint; ++k) {
        for (int32_t i = 1; i <= slots; ++i) positionFlowPerSubinterval[t][k][i] = positionFlow[t][i];
      }
    }
    for (size_t r = 1; r < routings.size(); ++r)
      routings[r]->Route(ModelDate{0, modelTime[3], modelTime[2], modelTime[1], 0});
    *diag << ".";
    for (int32_t t = 0; t <= tracerCount; ++t) {
      for (int32_t i = 1; i <= numSubbasins; ++i) positionFlow[t][i] = initial[t][i];
    }
  }
  *diag << "[end-entry]";
}

void abflussmodellklasse::SetIrrigationDemand(zone_table_entry* demand) {
  if (flowControl == 0) return;
  irrigationDemand = demand;
  for (size_t r = 1; r < routings.size(); ++r) routings[r]->SetIrrigationDemand(demand);
}

// Each description also gets its own number, which is its index in routings. RouteAll fills the
// table only once it has been set here.
void abflussmodellklasse::SetRiverflowTable(riverflow_table_entry* table) {
  if (flowControl == 0) return;
  riverflowTable = table;
  for (size_t r = 1; r < routings.size(); ++r) routings[r]->SetRiverflowTable(table, static_cast<int32_t>(r));
}

void abflussmodellklasse::SetDischargeUnit(int32_t unit) {
  if (flowControl != 0) dischargeUnit = unit;
}

void abflussmodellklasse::CollectReservoirs(std::vector<SP_class*>& reservoirs) {
  for (size_t r = 1; r < routings.size(); ++r) routings[r]->CollectReservoirs(reservoirs);
}

// Creates two statistics per tracer, one for the concentration and one for the load in the
// channels, and passes the half-lives on to the descriptions. Nothing is thrown to the caller: an
// int exception becomes the status, any other becomes kConstructionFailed, and 0 means success.
void abflussmodellklasse::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                      statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  try {
    // Set before the early return, so the count is stored even when no statistics are created.
    // Loops over tracers therefore also have to look at the size of tracerStatistics, as
    // WriteStatistics does.
    tracerCount = count;
    tracerTable = table;
    if (flowControl == 0 || count <= 0) return;
    if (table == nullptr)
      throw Fatal(diag, error_code::kConstructionFailed, "no tracer table for ", count, " tracers in ", name);
    std::vector<double> halfLives(static_cast<size_t>(count) + 1, 0.0);
    tracerStatistics.clear();
    // One entry more than there are tracers, since they count from 1. Entry 0 never gets a
    // statistic, which is one reason for the null tests when freeing and flushing.
    tracerStatistics.resize(static_cast<size_t>(count) + 1);
    for (int32_t i = 1; i <= count; ++i) {
      const tracer_entry& tracer = table[i];
      // 0 marks a tracer that does not decay; every description receives this list, with entry 0
      // unused.
      halfLives[i] = tracer.radioactive == 1 ? tracer.half_time : 0.0;
      TracerStatistic& entry = tracerStatistics[i];
      if (tracer.radioactive == 1) {
        const double h = tracer.half_time;
        // The step is converted from minutes to days and the half-life to an e-folding time, so
        // the factor equals 0.5 to the power of step / half-life. A step of 1440 minutes with a
        // half-life of 2 days gives about 0.707. A half-life of 0 or less gives the factor 0,
        // which leaves nothing after a step.
        entry.decayPerStep = h > 0 ? std::exp(-(interval / 60 / 24) / (h * kStepsLifetime)) : 0;
        // The same factor for one of the subint parts of a step; applied subint times it gives
        // decayPerStep again.
        entry.decayPerRoutingInterval =
            h > 0 ? std::exp(-((interval / subint) / 60 / 24) / (h * kStepsLifetime)) : 0;
      }
      // A private copy of the zone table, with the sums cleared, so that each statistic adds up on
      // its own and does not disturb the sums of the model or of other tracers.
      entry.zones.assign(zoneTable, zoneTable + numSubbasins + 1);
      for (zone_table_entry& zone : entry.zones) zone.weightSum = zone.valueSum = 0;
      char file[3 * zonalstatistic::kFileNameLimit];
      // Three letters of the tracer, five of the model name and three of the extension follow the
      // path: "nitrate", "routing" and "stat" become "nitrouti.sta".
      std::snprintf(file, sizeof file, "%s%.3s%.5s.%.3s", tracer.path.c_str(), tracer.name.c_str(), name.c_str(),
                    tracer.statext.c_str());
      entry.fileName = file;
      int32_t error = 0;
      entry.statistic = std::make_unique<zonalstatistic>(
          error, diag, nullptr, 0, 0, entry.zones.data(), numSubbasins, tracer.statcode, 99, entry.fileName,
          defaultOutputDirectory, outputListCount, outputList, interval < 60);
      if (error != 0) throw error;
      char title[200];
      std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", i, tracer.name.c_str());
      entry.statistic->WriteHeader(title, name, registry, capacity);
      // The load in the channels, as the water of "_store" of the discharge times its concentrations.
      entry.storeZones.assign(zoneTable, zoneTable + numSubbasins + 1);
      for (zone_table_entry& zone : entry.storeZones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
      std::string store = TaggedFileName(file, "_store");
      entry.store = std::make_unique<zonalstatistic>(error, diag, nullptr, 0, 0, entry.storeZones.data(),
                                                     numSubbasins, zonalstatistic::StoreCode(tracer.statcode),
                                                     99, store, defaultOutputDirectory, outputListCount,
                                                     outputList, interval < 60);
      if (error != 0) throw error;
      std::snprintf(title, sizeof title,
                    "load of tracer %d (%s) in the channels [concentration x mm per subbasin] ", i,
                    tracer.name.c_str());
      entry.store->WriteHeader(title, name, registry, capacity);
    }
    for (size_t r = 1; r < routings.size(); ++r) routings[r]->SetTracerHalfLives(halfLives);
  } catch (int code) {
    status = code;
  } catch (...) {
    status = error_code::kConstructionFailed;
  }
}

// Closes both statistics of each tracer before the objects are destroyed by clear. Pointers can be
// null, for entry 0 and for tracers that InitTracers did not reach after an error. tracerCount
// keeps its value.
void abflussmodellklasse::FreeTracers() {
  for (TracerStatistic& entry : tracerStatistics) {
    if (entry.statistic != nullptr) entry.statistic->Free();
    if (entry.store != nullptr) entry.store->Free();
  }
  tracerStatistics.clear();
}

void abflussmodellklasse::FlushBuffers() {
  if (flowControl == 0) return;
  if (dischargeStatistic != nullptr) dischargeStatistic->Flush();
  if (channelStatistic != nullptr) channelStatistic->Flush();
  for (TracerStatistic& entry : tracerStatistics) {
    if (entry.statistic != nullptr) entry.statistic->Flush();
    if (entry.store != nullptr) entry.store->Flush();
  }
  for (size_t r = 1; r < routings.size(); ++r) routings[r]->FlushElementBuffers();
}

// Runs the descriptions one after another in the order of their numbers. They all work on the same
// flow arrays, so neither the order nor the serial run can be changed without looking at what one
// description leaves there for the next.
void abflussmodellklasse::RouteAll(const ModelDate& when) {
  for (size_t r = 1; r < routings.size(); ++r) {
    routings[r]->Route(when);
    if (riverflowTable != nullptr) routings[r]->FillRiverflowTable();
  }
}

// One model step: collect the lakes, prepare the irrigation demand, set the flows at all
// positions, route, then evaluate. The evaluation methods read positionFlow as routing left it, so
// they must follow RouteAll.
void abflussmodellklasse::RunTimeStep(const ModelDate& when) {
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  // The text is renewed only when the day changes, so steps shorter than a day do not rebuild it
  // each time.
  if (routingOnly && when.day != lastAnnouncedDay) {
    char text[64];
    std::snprintf(text, sizeof text, "routing only for day %.04d-%.02d-%.02d", static_cast<int>(when.year),
                  static_cast<int>(when.month), static_cast<int>(when.day));
    progressText = text;
    lastAnnouncedDay = when.day;
  }
  // Stands before the test for process 0, as ReturnLakes stands after its block, so that the other
  // processes reach both calls although only process 0 routes.
  if (lakeModelActive != 0 && routingOnProcess0 > 0) GatherLakes();
  if (rank == 0 && (flowControl == 0 || Qg == nullptr)) return;
  if (rank == 0) {
    if (!omp_in_parallel()) WriteTimeMessage(when, nullptr, progressText.c_str());
    if (irrigationDemand != nullptr) {
      for (int32_t i = 1; i <= numSubbasins; ++i) {
        for (int32_t t = 0; t <= tracerCount; ++t) maxirrig[t][i] = 0;
        zone_table_entry& d = irrigationDemand[i];
        // Turns the collected sum into a mean in place, then takes off what reservoirs already
        // supplied, but not below 0. A sum of 12 over 4 values gives 3; with 1 supplied 2 remain,
        // with 5 supplied 0. ExchangeIrrigation reads this remainder from valueSum, so the
        // conversion may happen only once per step.
        d.valueSum = d.weightedCount > 0 ? d.valueSum / d.weightedCount : 0;
        d.valueSum = std::max(0.0, d.valueSum - maxirrigFromReservoirs[0][i]);
      }
    }
    for (int32_t t = 0; t <= tracerCount; ++t) {
      for (int32_t i = 1; i <= numSubbasins; ++i) positionFlow[t][i] = Qg[t][i];
    }
    // Gets the same rows that were just filled from Qg. The copy to the subintervals has to wait
    // until after this loop, because it also takes over the inflow positions.
    for (size_t r = 1; r < routings.size(); ++r) routings[r]->ReadInflows(positionFlowRows.data(), when);
    const int32_t slots = numSubbasins + totals.inflows;
    for (int32_t t = 0; t <= tracerCount; ++t) {
      for (int32_t k = 1; k <= subint; ++k) {
        for (int32_t i = 1; i <= slots; ++i) positionFlowPerSubinterval[t][k][i] = positionFlow[t][i];
      }
    }
    RouteAll(when);
    if (irrigationDemand != nullptr) ExchangeIrrigation();
    CompareWithObserved(when.year, when.month, when.day, when.hour);
    WriteStatistics(when);
  }
  ReturnLakes();
}

// Passes demand that a subbasin could not meet on to every subbasin downstream of it, through
// maxirrig. The amounts stay there until the next RunTimeStep sets them to 0. Needs the demand as
// prepared in RunTimeStep and the flows after routing.
void abflussmodellklasse::ExchangeIrrigation() {
  const std::vector<int32_t>& order = routingTarget[0];
  for (size_t n = 1; n < order.size() && order[n] > 0; ++n) {
    const int32_t l = order[n];
    const zone_table_entry& demand = irrigationDemand[l];
    const double d4 = demand.relativeArea;
    // A subbasin with a description of its own takes the remainder of its demand. One without
    // takes the negative of its flow, scaled to its area, so only a flow below 0 counts as a
    // deficit there; the maximum below turns a normal flow into 0.
    double unmet = routingTarget[2][static_cast<size_t>(l)] > 0
                       ? demand.valueSum
                       : (d4 > 0 ? 0 - positionFlow[0][l] * abfrel[0][l] / d4 : 0);
    unmet = std::max(0.0, unmet);
    // A network that runs in a circle is followed once round.
    int32_t hops = 0;
    for (int32_t o = routingTarget[1][static_cast<size_t>(l)]; o > 0 && hops < numSubbasins;
         o = routingTarget[1][static_cast<size_t>(o)], ++hops) {
      const double share = irrigationDemand[o].relativeArea;
      // Rescaled from the area of the demanding subbasin to that of the receiving one, so the
      // volume stays equal: 2 on a share of 0.1 becomes 0.5 on a share of 0.4. Each subbasin on
      // the way gets the full amount, not a part of it.
      if (share > 0) maxirrig[0][o] += unmet * d4 / share;
    }
  }
}

// Gives the routed discharge in the unit of the output; every unit but 1 takes the stored value
// unchanged. With a basin area of 100, a share of 0.5, an interval of 60 and q = 3.6 the result is
// 50, and 25 if the subbasin's description has the area factor 2. Statistics and comparison both
// use it, so they agree in unit.
double abflussmodellklasse::RoutedValue(int32_t i) const {
  const double q = positionFlow[0][i];
  if (dischargeUnit != 1) return q;
  const int32_t r = routingTarget[2][static_cast<size_t>(i)];
  if (r > 0) return abfrel[0][i] * abfrel[0][0] * 16.6666667 / interval * q / routings[static_cast<size_t>(r)]->areaFactor;
  return q * abfrel[0][0] * abfrel[0][i] * 16.6666667 / interval;
}

// Compares the routed discharge with a window of observed rows and then moves that window on by
// one row. It must run exactly once per step, or the window and the model time drift apart.
void abflussmodellklasse::CompareWithObserved(int64_t year, int64_t month, int64_t day, int64_t hour) {
  if (observedTable == nullptr) return;
  // The window still holds rows when the table has ended, so the comparison goes on until the end
  // has been met ten times. After that each step only reports the missing date.
  const bool comparing = observedRowsPastEnd < 10;
  if (comparing) {
    ++observedStepCount;
    const int32_t kind = dischargeStatCode;
    int32_t selectedFirst = -1;
    if (outputListCount > 0 && outputList != nullptr) selectedFirst = PositionOf(outputList[1]);
    for (int32_t i = 1; i <= numSubbasins; ++i) {
      const int32_t c = observedColumn[static_cast<size_t>(i)];
      // Decides whose observed value is passed to the discharge statistic: codes 2000 to 2999 and
      // 4000 to 4999 take every subbasin, 5000 to 6999 only the first selected one. With code 5100
      // and the first selected subbasin at position 3, only i = 3 is set.
      const bool registered = (kind >= 2000 && kind <= 2999) || (kind >= 4000 && kind <= 4999) ||
                              (kind >= 5000 && kind <= 6999 && selectedFirst == i);
      if (registered && dischargeStatistic != nullptr &&
          static_cast<size_t>(i) < dischargeStatistic->observedValues.size())
        dischargeStatistic->observedValues[static_cast<size_t>(i)] = c > 0 ? observedWindow[11][c] : 0;
      // Leaves out subbasins without an observed column and the first rsquareOffset steps. With an
      // offset of 10, step 11 is the first to count, as the step counter was raised above.
      if (c <= 0 || observedStepCount <= rsquareOffset) continue;
      const double s = RoutedValue(i);
      // The same routed value is set against every row of the window, so each j collects the
      // agreement for one shift in time; row j lies j - 11 table rows from the row given to the
      // discharge statistic.
      for (int32_t j = 0; j < kObservedWindowRows; ++j) {
        const double o = observedWindow[j][c];
        // Written as a negation so that NaN is skipped too, along with 0 and negative values. The
        // logarithm below relies on this.
        if (!(o > 0)) continue;
        efficiency_record& lin = efficiencyLin[j][i];
        lin.nObs += 1;
        lin.sumObs += o;
        lin.sumObsSq += o * o;
        lin.nDiff += 1;
        lin.sumDiff += s - o;
        lin.sumDiffSq += (s - o) * (s - o);
        // A routed value of 0 or less has no logarithm, so the logarithmic sums can hold fewer
        // pairs than the linear ones and carry their own counts.
        if (s > 0) {
          const double lo = std::log(o);
          const double ls = std::log(s);
          efficiency_record& lg = efficiencyLog[j][i];
          lg.nObs += 1;
          lg.sumObs += lo;
          lg.sumObsSq += lo * lo;
          lg.nDiff += 1;
          lg.sumDiff += ls - lo;
          lg.sumDiffSq += (ls - lo) * (ls - lo);
        }
      }
    }
  } else {
    Report(diag, "INFO: ", "observed runoff: actual date ", day, ".", month, ".", year, " ", hour,
           "h not found (end of discharge file at ", observedDate[2], ".", observedDate[1], ".", observedDate[0],
           ", ", observedDate[3], "h)");
  }
  // The window moves on by one row; the row after the last takes the next row of the table.
  std::rotate(observedWindow.begin(), observedWindow.begin() + 1, observedWindow.end());
  // The rows changed places, so their pointers are entered again. This is done in place because
  // the descriptions hold the address of this pointer list and see the moved window through it.
  for (size_t row = 0; row < observedWindow.size(); ++row) observedRows[row] = observedWindow[row].data();
  std::vector<double>& last = observedWindow[kObservedWindowRows - 1];
  if (!comparing) {
    // The rotation brought the oldest row to the end; it is cleared so that its old values do not
    // count again as new ones.
    std::fill(last.begin(), last.end(), 0.0);
    return;
  }
  observedTable->NextRow();
  if (observedTable->State() == TimeSeriesTable::kPastEnd) {
    // observedDate is left alone here, so the later messages name the date of the last row that
    // was read.
    Report(diag, "INFO: ", "end of discharge file reached!");
    ++observedRowsPastEnd;
  } else {
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    observedTable->GetDate(y, m, d, h, mi);
    observedDate[0] = FullObservedYear(y);
    observedDate[1] = m;
    observedDate[2] = d;
    observedDate[3] = h;
  }
  // Columns count from 1 in the window and from 0 in the table.
  for (int32_t c = 1; c <= numObservedColumns; ++c) last[static_cast<size_t>(c)] = observedTable->GetValue(c - 1);
}

// Adds the finished step to the discharge, channel and tracer statistics. Each one is optional and
// is skipped when its pointer is null.
void abflussmodellklasse::WriteStatistics(const ModelDate& when) {
  if (dischargeStatistic != nullptr) {
    dischargeStatistic->BeginZoneStep();
    for (int32_t i = 1; i <= numSubbasins; ++i) {
      zone_table_entry& record = dischargeZones[static_cast<size_t>(i)];
      record.weightSum += 1;
      record.weightedCount += 1;
      record.valueSum += RoutedValue(i);
    }
    dischargeStatistic->EndDischargeStep(when);
  }
  if (channelStatistic != nullptr) {
    // Each description's channels lie in its own subbasin: their water, mm of the basin, in mm of it.
    channelStatistic->BeginZoneStep();
    for (int32_t i = 1; i <= numSubbasins; ++i) {
      // Sums over all descriptions whose own subbasin is i; a subbasin without a description keeps
      // 0.
      double water = 0;
      for (size_t r = 1; r < routings.size(); ++r) {
        if (routings[r]->OwnPosition() == i) water += routings[r]->channelWater;
      }
      const double share = zoneTable[i].relativeArea;
      // Weighted by the subbasin's share of the basin, so that the basin's column is their sum.
      channelStatistic->AddValue(1, 1, i, share > 0 ? water / share : 0, share);
    }
    // Process 0 alone fills it: the step ends without the reduction over processes.
    channelStatistic->EndZoneStep(when, 0);
  }
  // The second condition matters after FreeTracers, which empties the list but leaves tracerCount
  // as it was.
  for (int32_t t = 1; t <= tracerCount && static_cast<size_t>(t) < tracerStatistics.size(); ++t) {
    zonalstatistic* statistic = tracerStatistics[static_cast<size_t>(t)].statistic.get();
    if (statistic == nullptr) continue;
    statistic->BeginZoneStep();
    // Concentrations enter with the same weight for each subbasin, unlike the load further down,
    // which is weighted by area share.
    for (int32_t i = 1; i <= numSubbasins; ++i) statistic->AddValue(1, 1, i, positionFlow[t][i], 1.0);
    // Process 0 alone fills these statistics: the step ends without the reduction over processes.
    statistic->EndZoneStep(when, 0);
    zonalstatistic* store = tracerStatistics[static_cast<size_t>(t)].store.get();
    if (store == nullptr) continue;
    store->BeginZoneStep();
    for (int32_t i = 1; i <= numSubbasins; ++i) {
      double load = 0;
      for (size_t r = 1; r < routings.size(); ++r) {
        if (routings[r]->OwnPosition() == i) load += routings[r]->ChannelLoad(t);
      }
      // As the water: in the subbasin's own units, weighted by its share of the basin.
      const double share = zoneTable[i].relativeArea;
      // Dividing by the share and weighting with it cancel out in the basin's sum: a load of 0.6
      // at a share of 0.2 is written as 3 and contributes 0.6 again. A share of 0 writes 0 instead
      // of dividing.
      store->AddValue(1, 1, i, share > 0 ? load / share : 0, share);
    }
    store->EndZoneStep(when, 0);
  }
}
