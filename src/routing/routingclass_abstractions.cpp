// Routing description: its abstractions - reading, rules, the step's withdrawals and the water
// they hand to internal inflows.
#include "routing/routingclass.h"

#include <new>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "routing/description_cursor.h"

// Builds the abstraction elements of a routing description and moves the water they take.
// TakeAbstractions fixes the depth of each withdrawal for the step. Without a reservoir the water
// leaves the flow at once and goes on through PassAbstraction; with one, the depths wait in
// abstractedDepth until PassReservoirAbstractions scales and passes them. Elements that draw from
// the reservoir by volume go through PassVolumeAbstractions instead. Both ways fill transferFlow,
// which FeedInternalInflow and the output rows read, so it must be set before either is called.
void routingclass::AllocateAbstractions() {
  abstractions.clear();
  // Slot 0 stays an empty pointer, because the elements are numbered from 1; loops over them must
  // not start at 0.
  abstractions.emplace_back();
  abstractionElements.clear();
  AbstractionRunSettings settings;
  settings.diag = diag;
  settings.tracers = tracers;
  settings.tracerTable = tracerTable;
  settings.subbasinCode = subbasinCode;
  settings.subbasinArea = subbasinArea;
  settings.areaFactor = areaFactor;
  settings.timeStep = timeStep;
  settings.hourShift = minToIntEndHours;
  settings.inputDirectory = initialStateDirectory;
  settings.outputDirectory = defaultOutputDirectory;
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    try {
      abstractions.push_back(std::make_unique<AL_class>());
    } catch (const std::bad_alloc&) {
      throw Fatal(diag, error_code::kOutOfMemory, "routing: memory allocation error ", 21, " ");
    }
    abstractions.back()->Configure(settings);
    // abstractionElements lists the same objects from index 0 without owning them, so its pointers
    // hold only as long as the entries of abstractions do.
    abstractionElements.push_back(abstractions.back().get());
  }
  abstractedDepth.assign(static_cast<size_t>(numAbstractions) + 1, 0.0);
  abstractedConcentration.assign(static_cast<size_t>(tracers) + 1, 0.0);
}

void routingclass::SetAblaufModus(int32_t counter, DescriptionCursor& cursor) {
  int64_t number = 0;
  if (!cursor.Integer(number) || number < 1 || number > 2147483647) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber, " (subbasin ",
                subbasinCode, "): the abstraction number after \"AL\" cannot be read, expected a whole number above 0 in ",
                controlFileName, ":\n", cursor.Text());
  }
  // Abstractions are counted on after the channels: with 4 channels, counter 6 is abstraction 2.
  const int32_t k = counter - NumChannels();
  if (k < 1 || k > numAbstractions) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber,
                ": abstraction element ", k, " of ", numAbstractions);
  }
  abstractionNumber[k] = static_cast<int32_t>(number);
  // The element's own text: up to the next element token.
  const std::string element = cursor.Between(cursor.Position(), cursor.NextElement());
  ModelDate startDate;
  // start runs from minute to year, the reverse of the usual order of a date.
  startDate.minute = start[0];
  startDate.hour = start[1];
  startDate.day = start[2];
  startDate.month = start[3];
  startDate.year = start[4];
  abstractions[k]->ReadAbstractionParams(static_cast<int32_t>(number), element, cursor.Text(), descriptionNumber,
                                         startDate);
}

void routingclass::ReadAbstractionRules(FILE* rulesFile, const std::string& fileName) {
  for (int32_t i = 1; i <= numAbstractions; ++i) abstractions[i]->ReadOperatingRules(rulesFile, fileName);
}

// Writes the water of abstraction i to the position behind the subbasins that its number selects.
// ReadInflows uses the same rule, so abstraction number 2 feeds the inflow numbered 2.
void routingclass::FeedInternalInflow(int32_t i, int32_t P0) {
  const int32_t T = numSubbasins + abstractionNumber[i];
  for (int32_t k = 1; k <= subint; ++k) {
    positionFlowPerSubinterval[0][k][T] = transferFlow[0];
    for (int32_t t = 1; t <= tracers; ++t) positionFlowPerSubinterval[t][k][T] = positionFlow[t][P0];
  }
  positionFlow[0][T] = transferFlow[0];
}

// With irrigation data, entry 0 carries the total by which the relative area of P0 is multiplied;
// without it, the area of the subbasin stands in.
double routingclass::IrrigatedArea(int32_t P0) const {
  if (irrigationDemand == nullptr) return subbasinArea / areaFactor;
  return irrigationDemand[0].relativeArea * irrigationDemand[P0].relativeArea;
}

double routingclass::ReservoirIrrigationVolume(int32_t P0) const {
  if (maxirrigFromReservoirs == nullptr) return 0;
  // The time step is in minutes, so the factor 60 turns m3/s into the m3 of one step.
  return MmToM3s(maxirrigFromReservoirs[0][P0], IrrigatedArea(P0), timeStep) * timeStep * 60;
}

void routingclass::TakeAbstractions(int32_t P0, bool irrigating, const ModelDate& date) {
  double** pf = positionFlow;
  double*** pfs = positionFlowPerSubinterval;
  const double F = subbasinArea / areaFactor;
  const SP_class* last = numReservoirs > 0 ? reservoirs[numReservoirs].get() : nullptr;
  if (last != nullptr) {
    const double irrigation = irrigating ? ReservoirIrrigationVolume(P0) : 0;
    // Content left after irrigation, as a depth over the subbasin. For example, 3600 m3 in a step
    // of 60 minutes is 1 m3/s, which over 3.6 km2 makes 1 mm.
    abstractionAvailable = M3sToMm((last->state[0] - irrigation) / timeStep / 60, F, timeStep);
  }
  for (int32_t t = 1; t <= tracers; ++t) {
    abstractedConcentration[t] = last != nullptr ? last->state[t] : pf[t][P0];
  }
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    AL_class& abstraction = *abstractions[i];
    if (abstraction.mode == AL_class::kInternFromReservoir) continue;
    const double a = abstraction.ComputeAbstraction(pf, reservoirAbstraction, abstractionAvailable, date);
    abstractedDepth[i] = a;
    // From a reservoir, the water leaves with the reservoir's step, which takes at most what it holds.
    if (last != nullptr) continue;
    // Taken off before the next abstraction is computed, so the order of the elements decides who
    // finds how much water.
    pf[0][P0] -= a;
    // The sub-intervals hold depths for the full step, so each loses the whole of a, not a part of
    // it.
    for (int32_t k = 1; k <= subint; ++k) pfs[0][k][P0] -= a;
    PassAbstraction(i, P0, a, date);
  }
}

void routingclass::PassAbstraction(int32_t i, int32_t P0, double depth, const ModelDate& date) {
  AL_class& abstraction = *abstractions[i];
  transferFlow[0] = MmToM3s(depth, subbasinArea / areaFactor, timeStep);
  for (int32_t t = 1; t <= tracers; ++t) transferFlow[t] = abstractedConcentration[t];
  // A date with year or month 0 suppresses the output row, while the water is still passed on.
  if (date.year > 0 && date.month > 0) abstraction.AppendOutputRow(date, transferFlow.data());
  if (abstraction.mode == AL_class::kIntern || abstraction.mode == AL_class::kInternWithRule)
    FeedInternalInflow(i, P0);
}

void routingclass::PassReservoirAbstractions(int32_t P0, const SP_class& reservoir, const ModelDate& date) {
  // The water leaves with the concentrations the reservoir held when it gave it.
  for (int32_t t = 1; t <= tracers; ++t) abstractedConcentration[t] = reservoir.withdrawnConcentrations[t];
  // One share cuts the planned depths alike: at 0.5, depths of 2 and 4 mm leave as 1 and 2 mm.
  const double share = reservoir.abstractionShare;
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    if (abstractions[i]->mode == AL_class::kInternFromReservoir) continue;
    PassAbstraction(i, P0, abstractedDepth[i] * share, date);
  }
}

void routingclass::PassVolumeAbstractions(int32_t P0, const SP_class& reservoir, const ModelDate& date) {
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    AL_class& abstraction = *abstractions[i];
    if (abstraction.mode != AL_class::kInternFromReservoir) continue;
    // This discharge goes to transferFlow without conversion from a depth, unlike the planned
    // depths of the other modes.
    transferFlow[0] = abstraction.currentDischarge[0];
    for (int32_t t = 1; t <= tracers; ++t) transferFlow[t] = reservoir.state[t];
    FeedInternalInflow(i, P0);
    if (date.year > 0) abstraction.AppendOutputRow(date, transferFlow.data());
  }
}
