// Routing description: construction, the abstraction and reservoir elements, release.
#include "routing/routingclass.h"

#include <algorithm>
#include <new>

#include "common/fatal.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "routing/description_cursor.h"

// Builds one subbasin's routing description, sets up its reservoir elements and releases it again.
// The constructor copies counts and settings and keeps pointers to shared tables, then Allocate
// sizes the arrays from them. Slot 0 is set apart in the arrays of channels, inflows, abstractions
// and reservoirs, whose elements start at 1. SetSpeicherParams later fills one reservoir at a time
// from the description text, so it needs Allocate to have run. DeleteModule builds its log entry
// from the arrays, empties them through FreeOwn and ends in the base class; the shared tables are
// not freed here.
routingclass::routingclass(int32_t& result, DiagStream* diagStream, const RoutingDescriptionShared& shared,
                           int32_t number, double area, double factor, const RoutingElementCounts& counts,
                           int32_t code) try
    : modelobject(diagStream, shared.context->preprocessedName, shared.context->domain, shared.zones) {
  result = 0;
  name = "routingmodel";
  descriptionNumber = number;
  subbasinCode = code;
  subbasinArea = area;
  areaFactor = factor;
  numSubbasins = shared.numSubbasins;
  numTributaries = counts.tributaries;
  numSummedTributaries = counts.summedTributaries;
  numJoinedCodes = counts.joinedCodes;
  numInflows = counts.inflows;
  numAbstractions = counts.abstractions;
  numReservoirs = counts.reservoirs;
  timeStep = shared.timeStep;
  // The cast drops a fraction of a minute, which timeStep keeps.
  timeStepMinutes = static_cast<int32_t>(shared.timeStep);
  minToIntEndHours = shared.minToIntEndHours;
  tracers = shared.tracerCount;
  subint = shared.subint;
  useObservedDischarge = shared.useObservedDischarge;
  lakeModelActive = shared.lakeModelActive;
  readStorageGrids = shared.readStorageGrids;
  tableQMin = shared.qMin;
  tableQMax = shared.qMax;
  tableIntervals = shared.numIntervals;
  abfrel = shared.abfrel;
  // Only the pointer is kept, as with abfrel and tracerTable, so these tables must outlive this
  // object.
  codeToPosition = shared.codeToPosition;
  largestZoneCode = shared.largestZoneCode;
  std::copy(shared.start, shared.start + 5, start);
  tracerTable = shared.tracerTable;
  // Must come last: it reads the counts, tracers and subint for its sizes, and abfrel and
  // codeToPosition for the subbasin's own area.
  Allocate();
} catch (...) {
  // The members are already destroyed when this handler runs, so it may touch only parameters such
  // as result. A constructor's handler cannot swallow the failure; something is thrown in any
  // case.
  throw ConstructionFailureCode(result);
}

routingclass::~routingclass() = default;

namespace {

// Sizes one array of a routing description; a failure writes the array's number and throws 1.
template <typename Vector, typename Value>
void RoutingArray(DiagStream* diag, Vector& array, size_t size, const Value& fill, int32_t number) {
  try {
    array.assign(size, fill);
  } catch (const std::bad_alloc&) {
    throw Fatal(diag, error_code::kOutOfMemory, "routing: memory allocation error ", number, " ");
  }
}

}  // namespace

void routingclass::Allocate() {
  // One slot more than the channels, for the subbasin itself at 0: 2 tributaries and 1 inflow make
  // 3 channels and 4 slots. Rows work alike, with tracers from 1.
  const size_t channels = static_cast<size_t>(NumChannels()) + 1;
  const size_t rows = static_cast<size_t>(tracers) + 1;
  RoutingArray(diag, channelCode, channels, 0, 2);
  RoutingArray(diag, joinedCodes, channels, std::vector<int32_t>{}, 2);
  // The joined codes of summed tributaries get places behind the channels: 3 channels and 2 joined
  // codes make 6 entries.
  RoutingArray(diag, channelArea, channels + static_cast<size_t>(numJoinedCodes), 0.0, 3);
  RoutingArray(diag, kMain, channels, 0.0, 0);
  RoutingArray(diag, kFlood, channels, 0.0, 1);
  RoutingArray(diag, widthMain, channels, 0.0, 4);
  RoutingArray(diag, widthFlood, channels, 0.0, 5);
  RoutingArray(diag, manningMain, channels, 0.0, 6);
  RoutingArray(diag, manningFlood, channels, 0.0, 7);
  RoutingArray(diag, depthMain, channels, 0.0, 8);
  RoutingArray(diag, sqrtSlope, channels, 0.0, 9);
  RoutingArray(diag, channelLength, channels, 0.0, 10);
  RoutingArray(diag, catchmentArea, channels, 0.0, 11);
  RoutingArray(diag, dLogQ, channels, 0.0, 12);
  RoutingArray(diag, qMin, channels, 0.0, 13);
  RoutingArray(diag, qMax, channels, 0.0, 14);
  RoutingArray(diag, numIntervals, channels, 0.0, 15);
  RoutingArray(diag, wqtab, channels, wq_table_entry{}, 16);
  channelCode[0] = subbasinCode;
  // PositionOf gives 0 for a code outside the table, so such a subbasin would take the entry at
  // position 0.
  channelArea[0] = abfrel[0][PositionOf(subbasinCode)];
  // The work tables of the kernel, also for a description without channels.
  const size_t subintervals = static_cast<size_t>(subint) + 1;
  RoutingArray(diag, outletFlow, rows, std::vector<double>(subintervals, 0.0), 1);
  RoutingArray(diag, channelFlow, rows, std::vector<double>(subintervals, 0.0), 1);
  RoutingArray(diag, transferFlow, rows, 0.0, 1);
  RoutingArray(diag, channelDecay, rows, 0.0, 1);
  RoutingArray(diag, tracerSums, rows, 0.0, 1);
  RoutingArray(diag, tracerHalfLife, rows, 0.0, 1);
  if (numInflows > 0) {
    const size_t inflows = static_cast<size_t>(numInflows) + 1;
    inflowTable.clear();
    // resize constructs each table in place, whereas RoutingArray would copy a fill value into
    // every slot.
    inflowTable.resize(inflows);
    RoutingArray(diag, inflowFile, inflows, std::string(), 17);
    RoutingArray(diag, inflowNumber, inflows, 0, 18);
    RoutingArray(diag, inflowMode, inflows, 0, 19);
    // Indexed by tracer row first and inflow second, unlike the other inflow arrays, which have
    // the inflow as their only index.
    RoutingArray(diag, inflowValue, rows, std::vector<double>(inflows, 0.0), 20);
  }
  if (numAbstractions > 0) {
    RoutingArray(diag, abstractionNumber, static_cast<size_t>(numAbstractions) + 1, 0, 21);
    AllocateAbstractions();
  }
  if (numReservoirs > 0) {
    RoutingArray(diag, reservoirNumber, static_cast<size_t>(numReservoirs) + 1, 0, 22);
    StoredReservoirState empty;
    // Sized before the fill, so every reservoir receives its own copy with a zero volume and zero
    // concentrations.
    empty.state.assign(rows, 0.0);
    RoutingArray(diag, reservoirStates, static_cast<size_t>(numReservoirs) + 1, empty, 22);
    reservoirs.clear();
    // An empty pointer takes slot 0, so reservoir r sits at index r; code that walks the vector
    // must start at 1.
    reservoirs.emplace_back();
    ReservoirRunSettings settings;
    settings.timeStepMinutes = timeStepMinutes;
    settings.hourShift = minToIntEndHours;
    settings.tracers = tracers;
    settings.tracerTable = tracerTable;
    settings.ncols = ncols;
    settings.nrows = nrows;
    settings.cellSize = cellsize;
    settings.nodata = nodata;
    settings.codeToPosition = codeToPosition;
    settings.rowExtents = rowExtents;
    settings.lakeFlag = lakeModelActive;
    settings.subbasinCode = subbasinCode;
    settings.inputDirectory = initialStateDirectory;
    settings.outputDirectory = defaultOutputDirectory;
    settings.diag = diag;
    for (int32_t r = 1; r <= numReservoirs; ++r) {
      try {
        reservoirs.push_back(std::make_unique<SP_class>());
      } catch (const std::bad_alloc&) {
        throw Fatal(diag, error_code::kOutOfMemory, "routing: memory allocation error ", 22, " ");
      }
      reservoirs.back()->Configure(settings);
    }
    if (lakeModelActive != 0) {
      // The grids are looked up once for all reservoirs, after each has been configured, and not
      // at all when the lake model is off.
      const LakeGrids grids = FindLakeGrids();
      for (int32_t r = 1; r <= numReservoirs; ++r) reservoirs[static_cast<size_t>(r)]->SetLakeGrids(grids);
    }
  }
}

int32_t routingclass::PositionOf(int32_t code) const {
  // Both limits are checked before the table is read, so codeToPosition needs entries for 0 up to
  // largestZoneCode. Callers get 0 for any other code and no error.
  if (code < 0 || code > largestZoneCode) return 0;
  return codeToPosition[code];
}

void routingclass::SetSpeicherParams(int32_t counter, DescriptionCursor& cursor) {
  int64_t number = 0;
  // The upper limit is the largest int32_t, so the casts below cannot change the number.
  if (!cursor.Integer(number) || number < 1 || number > 2147483647) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber, " (subbasin ",
                subbasinCode, "): the reservoir number after \"SP\" cannot be read, expected a whole number above 0 in ",
                controlFileName, ":\n", cursor.Text());
  }
  // The counter runs through channels, then abstractions, then reservoirs: with 3 channels and 2
  // abstractions, counter 6 is reservoir 1. The range check that follows protects the indexing and
  // keeps the empty slot 0 from being used.
  const int32_t k = counter - NumChannels() - numAbstractions;
  if (k < 1 || k > numReservoirs) {
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber,
                ": reservoir element ", k, " of ", numReservoirs);
  }
  reservoirNumber[k] = static_cast<int32_t>(number);
  // The element's own text: up to the next element token.
  const std::string element = cursor.Between(cursor.Position(), cursor.NextElement());
  SP_class& reservoir = *reservoirs[k];
  reservoir.ReadReservoirParams(static_cast<int32_t>(number), element, cursor.Text());
  reservoir.InitLake();
  reservoir.WriteBalanceHeader();
  if (readStorageGrids != 0 && lakeModelActive != 0) reservoir.InitStorageFromGrids();
  // Runs last, so that the level follows state[0] as the parameters, the lake set-up and, where
  // switched on, the storage grids have left it.
  reservoir.UpdateLevelFromVolume(reservoir.state[0]);
}

void routingclass::SetMaxIrrigArrays(double** maxIrrigation, double** maxIrrigationFromReservoirs) {
  // Both tables stay with the caller; FreeOwn leaves these pointers as they are.
  maxirrig = maxIrrigation;
  maxirrigFromReservoirs = maxIrrigationFromReservoirs;
}

int32_t routingclass::MaxStorageElements(int32_t current) const {
  // Slot 0 is skipped, as it is no channel. Without channels, current comes back unchanged, so a
  // maximum can be carried from one description to the next.
  for (int32_t c = 1; c <= NumChannels(); ++c) current = std::max(current, wqtab[c].numStorageElements);
  return current;
}


void routingclass::FreeOwn() {
  // The buffers are released while the tables still exist; the clear that follows destroys them.
  for (TimeSeriesTable& table : inflowTable) table.ReleaseBuffers();
  inflowTable.clear();
  // A braced list needs one element type, so the integer and the floating-point arrays are cleared
  // in separate loops. The counts are left alone: after this call NumChannels can be above 0 while
  // the arrays are empty.
  for (auto* array : {&channelCode, &inflowNumber, &inflowMode, &abstractionNumber, &reservoirNumber})
    array->clear();
  for (auto* array : {&channelArea, &kMain, &kFlood, &widthMain, &widthFlood, &depthMain, &manningMain,
                      &manningFlood, &sqrtSlope, &channelLength, &catchmentArea, &qMin, &qMax, &numIntervals,
                      &dLogQ})
    array->clear();
  joinedCodes.clear();
  reservoirStates.clear();
  abstractionElements.clear();
  abstractions.clear();
  reservoirs.clear();
  wqtab.clear();
  outletFlow.clear();
  channelFlow.clear();
  transferFlow.clear();
  channelDecay.clear();
  tracerSums.clear();
  tracerHalfLife.clear();
  ownBuffers.clear();
  inflowFile.clear();
  inflowValue.clear();
}

void routingclass::DeleteModule() {
  std::string entry = " free memory TG " + std::to_string(subbasinCode);
  const int32_t channels = NumChannels();
  // Inflow channels come after both kinds of tributary: 2 tributaries and 1 summed one put the
  // first inflow at channel 4.
  const int32_t firstInflow = numTributaries + numSummedTributaries + 1;
  // The size check matters once the arrays are empty, since the count alone would still lead into
  // them.
  for (int32_t c = 1; c <= channels && c < static_cast<int32_t>(channelCode.size()); ++c) {
    if (c >= firstInflow) {
      entry += ", (only ZL's)";
    } else {
      entry.append(", OL ").append(std::to_string(c)).append(" (Subb. ");
      entry.append(std::to_string(channelCode[c]));
      const std::vector<int32_t>& joined = joinedCodes[c];
      // joined[0] holds the count and the codes follow from 1; the test for empty comes first
      // because a channel without joined codes has no joined[0].
      for (size_t j = 1; !joined.empty() && j <= static_cast<size_t>(joined[0]); ++j)
        entry.append(", ").append(std::to_string(joined[j]));
      entry += ")";
    }
  }
  entry += ", --> ZLs...";
  // The limit is the array's size, not numInflows, so an array that was not allocated adds nothing
  // to the entry.
  for (int32_t k = 1; k < static_cast<int32_t>(inflowNumber.size()); ++k)
    entry.append(" ").append(std::to_string(inflowNumber[k])).append(",");
  entry += ", --> ALs...";
  for (int32_t i = 1; i < static_cast<int32_t>(abstractionNumber.size()); ++i)
    entry.append(" ").append(std::to_string(abstractionNumber[i])).append(",");
  entry += ", --> SPs...";
  for (int32_t r = 1; r < static_cast<int32_t>(reservoirs.size()); ++r) entry.append(" ").append(std::to_string(r)).append(" ");
  entry += " Rest...";
  // Must follow the loops above, which read the arrays it empties, and precede the log line, whose
  // " ok" reports the release as done.
  FreeOwn();
  if (diag != nullptr) *diag << entry << " ok" << "[end-entry]";
  modelobject::DeleteModule();
}
