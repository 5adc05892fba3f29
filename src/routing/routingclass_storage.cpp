// Routing description: its block of the storage content file, written at the end of a run and read
// back at the start of the next, and the resampling of stored channel states onto channels of other
// sizes. States are written with 17 significant digits and each sub-channel's end of the water in
// transit with them, so that a restarted run continues exactly; the reader takes only finite
// numbers and whole counts and names the file, the record and the line of anything else.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "routing/routingclass.h"
#include "tables/entry_text.h"

namespace {

void SkipStoredLine(FILE* file) {
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// The line of the file at which the reader stands (1 for the first), for the messages.
long StoredLineNumber(FILE* file) {
  // Counts the line breaks from the start of the file up to the current place and then returns
  // there. The cost grows with the file, so it belongs in error messages only; 0 means that the
  // place could not be told.
  const long at = std::ftell(file);
  if (at < 0) return 0;
  std::rewind(file);
  long line = 1;
  for (long i = 0; i < at; ++i) {
    const int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  std::fseek(file, at, SEEK_SET);
  return line;
}

// Accepts what can be cast to int32_t without loss: with least 0, 3 passes, while 2.5, NaN and 3e9
// do not. The callers rely on this before their casts.
bool IsWholeNumber(double value, double least) {
  return std::isfinite(value) && value == std::floor(value) && value >= least &&
         value <= std::numeric_limits<int32_t>::max();
}

// Both labels tie writer and reader together: the optional records are recognised by this text.
// WriteSubchannelRecords must print the first one literally, or its stored ends would look absent.
constexpr const char* kStoredEndLabel = ".subchannelEnd[subchannel ";
constexpr const char* kHeldExchangeLabel = "held groundwater exchange of lake";

// The positions of channel c in the order of the file: its joined codes, then its own code.
template <typename Visit>
void ForEachPosition(const routingclass& routing, int32_t c, Visit visit) {
  const std::vector<int32_t>& joined = routing.joinedCodes[c];
  for (size_t q = 1; !joined.empty() && q <= static_cast<size_t>(joined[0]); ++q)
    visit(routing.PositionOf(joined[q]), false);
  visit(routing.StartPosition(c), true);
}

}  // namespace

// Writes a header with the sizes that ReadStateBlock compares, then the states. The line breaks
// matter: the first subint values stand on one line and each segment of subint + delta[1] values
// on its own, since the resampling takes one value per line. With subint 2, delta[1] 3 and 10
// storage elements, lines end after values 2, 7 and 12.
void routingclass::WriteStateBlock(FILE* file, int32_t t, int32_t c, int32_t p, bool inflow,
                                   char separator) const {
  const wq_table_entry& table = wqtab[c];
  std::fprintf(file, "\n%d %d %d %d %.0lf (tracer/flow index and %s, subint, maxdelta, num-subchannels)\n", t,
               p, subint, table.delta[1], table.numSubchannels,
               inflow ? "external inflow" : "tributary subbasin");
  const int32_t length = subint + table.numStorageElements;
  const int32_t segment = subint + table.delta[1];
  const double* buffer = translationBuffer[t][p];
  for (int32_t i = 1; i <= length; ++i) {
    std::fprintf(file, "%.17g%c", buffer[i], separator);
    if (i == subint || (i > subint && (i - subint) % segment == 0)) std::fputc('\n', file);
  }
}

// Writes three lines per sub-channel, in the order in which ReadSubchannelRecords takes them. The
// parenthesis after the values is what EndStoredRecord accepts as the start of the description.
void routingclass::WriteSubchannelRecords(FILE* file, int32_t c, const char* label, int32_t number) const {
  const wq_table_entry& table = wqtab[c];
  const int32_t subchannels = static_cast<int32_t>(table.numSubchannels);
  for (int32_t s = 1; s <= subchannels; ++s) {
    for (int32_t k = 1; k <= subint; ++k) std::fprintf(file, "%.17g ", table.Qaus[s][k]);
    std::fprintf(file, " (wqtab[%s %d].Qaus[subchannel %d][1..%d])\n", label, number, s, subint);
    std::fprintf(file, "%.17g (wqtab[%s %d].qvzuq[subchannel %d])\n", table.qvzuq[s], label, number, s);
    std::fprintf(file, "%d (wqtab[%s %d].subchannelEnd[subchannel %d])\n", table.subchannelEnd[s], label, number,
                 s);
  }
}

// The order of the records is the format: ReadStorageBlock walks the same channels, positions,
// inflows, reservoirs and transfers in the same order, so a change here needs its counterpart
// there.
void routingclass::WriteStorageBlock(FILE* file) {
  std::fprintf(file, "%d (routing subbasin with tributaries", subbasinCode);
  for (int32_t c = 1; c <= numTributaries; ++c) std::fprintf(file, " %d", channelCode[c]);
  std::fprintf(file, ")\n");
  const int32_t nTrib = numTributaries + numSummedTributaries;
  for (int32_t c = 1; c <= nTrib; ++c) {
    ForEachPosition(*this, c, [&](int32_t p, bool own) {
      for (int32_t t = 0; t <= tracers; ++t) {
        WriteStateBlock(file, t, c, p, false, own ? '\t' : ' ');
        std::fputc('\n', file);
      }
      // These records belong to the channel, not to the position, so a channel with joined codes
      // writes them once per position. On reading, each repetition sets the same table again.
      WriteSubchannelRecords(file, c, "local tributary", c);
      if (riverflowTable != nullptr) {
        const riverflow_table_entry& entry = riverflowTable[p];
        for (int32_t t = 0; t <= tracers && t < 10; ++t) std::fprintf(file, "%.17g ", entry.flow_mm[t]);
        std::fprintf(file, "(riverflow_table[%d].flow_mm[%d])\n", p, tracers + 1);
        std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", entry.flowm3s, entry.speed, p);
      }
    });
  }
  for (int32_t k = 1; k <= numInflows; ++k) {
    const int32_t c = nTrib + k;
    const int32_t p = numSubbasins + inflowNumber[k];
    for (int32_t t = 0; t <= tracers; ++t) WriteStateBlock(file, t, c, p, true, ' ');
    std::fputc('\n', file);
    WriteSubchannelRecords(file, c, "inflow", k);
  }
  std::fprintf(file, "%d (number of reservoirs)\n", numReservoirs);
  for (int32_t r = 1; r <= numReservoirs; ++r) {
    const StoredReservoirState& reservoir = reservoirStates[r];
    for (int32_t t = 0; t <= tracers; ++t) {
      // A state with fewer than tracers + 1 entries is filled up with 0, because the reader
      // expects exactly that many values.
      const double value = static_cast<size_t>(t) < reservoir.state.size() ? reservoir.state[t] : 0.0;
      std::fprintf(file, "%.17g ", value);
    }
    std::fprintf(file, " (reservoir %d)\n", r);
    std::fprintf(file, "%d (useRunningAvg reservoir %d)\n", reservoir.useRunningAvg, r);
    if (reservoir.useRunningAvg > 0) {
      // The line break is written even for an empty list: once the flag is above 0,
      // ReadRecentVolumes takes the next line as the list.
      for (double volume : reservoir.recentVolumes) std::fprintf(file, "%.17g ", volume);
      std::fputc('\n', file);
    }
    if (reservoir.holdsExchange) std::fprintf(file, "%.17g (%s %d)\n", reservoir.heldExchange, kHeldExchangeLabel, r);
  }
  // A receiving inflow of a description before this one takes the transfer in the next step: a run
  // that starts from this file starts with it.
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    if (!abstractions[i]->FeedsInflow()) continue;
    const int32_t T = numSubbasins + abstractionNumber[i];
    for (int32_t t = 0; t <= tracers; ++t) std::fprintf(file, "%.17g ", positionFlow[t][T]);
    std::fprintf(file, "(transfer of abstraction %d)\n", abstractionNumber[i]);
  }
  std::fprintf(file, "\n\n");
}

double routingclass::ReadStoredNumber(FILE* file, const char* what) {
  double value = 0;
  // The scan skips blanks and line breaks, so a record may span lines. Where a described record is
  // too short, the scan meets its opening parenthesis and fails instead of taking the next
  // record's value.
  if (std::fscanf(file, "%lf", &value) != 1) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading ", what, " in file ", storageFile,
                " (position ", storagePosition, "): the value is missing or unreadable (line ",
                StoredLineNumber(file), ")");
  }
  // The scan also accepts the words nan and inf, which would otherwise enter the states.
  if (!std::isfinite(value)) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading ", what, " in file ", storageFile,
                " (position ", storagePosition, "): expected a finite number, read ", value, " (line ",
                StoredLineNumber(file), ")");
  }
  return value;
}

int32_t routingclass::ReadStoredInt(FILE* file, const char* what) {
  const double value = ReadStoredNumber(file, what);
  if (!IsWholeNumber(value, 0)) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading ", what, " in file ", storageFile,
                " (position ", storagePosition, "): expected a whole number of at least 0, read ", value,
                " (line ", StoredLineNumber(file), ")");
  }
  return static_cast<int32_t>(value);
}

double routingclass::ReadStoredCode(FILE* file, const char* what) {
  // Read as a number, so that a value of a misplaced record ("1.5") is no code ("1").
  return ReadStoredNumber(file, what);
}

void routingclass::EndStoredRecord(FILE* file, const char* what) {
  // After its values a record line holds at most its description in parentheses: a further number
  // means that the stored record does not fit this model's network.
  int c;
  while ((c = std::fgetc(file)) == ' ' || c == '\t' || c == '\r') {
  }
  // With two values expected, a line "1 2 (text)" fits and "1 2 3 (text)" does not, as the 3 is
  // the first character met after the blanks.
  const bool fits = c == EOF || c == '\n' || c == '(';
  // The rest of the line is dropped before the check is reported, so the reader already stands on
  // the next line and the message subtracts 1.
  if (c != EOF && c != '\n') SkipStoredLine(file);
  if (!fits) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading ", what, " in file ", storageFile,
                " (position ", storagePosition, "): the stored record holds more values than this model's (line ",
                StoredLineNumber(file) - (c == EOF ? 0 : 1), ")");
  }
}

// Reads one block of WriteStateBlock. The header's tracer and position must be those the caller
// expects next, which reveals a file of another network before the block's states are overwritten.
void routingclass::ReadStateBlock(FILE* file, int32_t version, int32_t t, int32_t c, int32_t p) {
  ++storagePosition;
  const double tracer = ReadStoredCode(file, "tracer code");
  if (tracer != t) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading tracer code (expected ", t, ", read ",
                tracer, ") in file ", storageFile, " (position ", storagePosition, ") at line ",
                StoredLineNumber(file));
  }
  const double position = ReadStoredCode(file, "tributary index");
  if (position != p) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading tributary index (expected ", p,
                ", read ", position, ") in file ", storageFile, " (position ", storagePosition, ") at line ",
                StoredLineNumber(file));
  }
  const wq_table_entry& table = wqtab[c];
  if (version == 2) {
    int sizes[3] = {0, 0, 0};
    // Whole numbers; a stored channel without a sub-interval or a sub-channel cannot be resampled.
    const double least[3] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
      double value = 0;
      if (std::fscanf(file, "%lf", &value) != 1 || !IsWholeNumber(value, least[i])) {
        throw Fatal(
            diag, error_code::kStorageFileContent,
            "error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels for "
            "routing channel ",
            p, " in file ", storageFile, " (position ", storagePosition,
            "): expected three whole numbers, the first and the third at least 1 (line ",
            StoredLineNumber(file), ")");
      }
      sizes[i] = static_cast<int32_t>(value);
    }
    storedSubchannels = sizes[2];
    // Any difference in size sets the flag, and it stays set until ReadStorageBlock starts the
    // next block. ReadSubchannelRecords relies on it, and the channels that follow are resampled
    // too, each from its own storedSubchannels.
    if (sizes[0] != subint || sizes[1] != table.delta[1] ||
        sizes[2] != static_cast<int32_t>(table.numSubchannels))
      resampleStored = true;
  }
  SkipStoredLine(file);
  if (version == 2 && resampleStored) {
    ResampleStoredStates(file, t, c, p, storedSubchannels, storedTimeStepRead, 1);
    return;
  }
  double* buffer = translationBuffer[t][p];
  // Here the stored sizes equal the channel's own, or the file's version gives none to compare.
  // The values are taken one to one, wherever the lines break.
  const int32_t length = subint + table.numStorageElements;
  for (int32_t i = 1; i <= length; ++i) buffer[i] = ReadStoredNumber(file, "a channel state");
  EndStoredRecord(file, "a channel state");
}

void routingclass::ReadSubchannelRecords(FILE* file, int32_t c, int32_t p) {
  wq_table_entry& table = wqtab[c];
  // The records must be read as the states were: the file then holds storedSubchannels records per
  // position, not the model's number. The tracer argument has no effect in mode 2.
  if (resampleStored) {
    ResampleStoredStates(file, 0, c, p, storedSubchannels, storedTimeStepRead, 2);
    return;
  }
  const int32_t subchannels = static_cast<int32_t>(table.numSubchannels);
  for (int32_t s = 1; s <= subchannels; ++s) {
    storagePosition += 2;
    for (int32_t k = 1; k <= subint; ++k) table.Qaus[s][k] = ReadStoredNumber(file, "a sub-channel outflow");
    EndStoredRecord(file, "a sub-channel outflow");
    table.qvzuq[s] = ReadStoredNumber(file, "a flood-plain share of a sub-channel");
    EndStoredRecord(file, "a flood-plain share of a sub-channel");
    ReadStoredEnd(file, c, s);
  }
}

// Looks at the next line without consuming it: the place is restored on both outcomes, so the
// caller reads or skips the line itself. The reader must stand at the start of a line.
bool routingclass::StoredEndFollows(FILE* file) {
  // Files written before the ends were kept go on with the next record: it is given back.
  const long mark = std::ftell(file);
  std::string line;
  if (entry_text::ReadLineWithoutEnd(file, line) && line.find(kStoredEndLabel) != std::string::npos) {
    std::fseek(file, mark, SEEK_SET);
    return true;
  }
  std::fseek(file, mark, SEEK_SET);
  return false;
}

void routingclass::ReadStoredEnd(FILE* file, int32_t c, int32_t s) {
  wq_table_entry& table = wqtab[c];
  const int32_t segment = subint + table.delta[1];
  // The water in transit of sub-channel s ends between its read window and its segment's end.
  const int32_t first = subint + (s - 1) * segment;
  // With subint 4 and delta[1] 6 a segment is 10, so the end of sub-channel 2 lies from 14 to 20.
  const int32_t last = s * segment;
  if (!StoredEndFollows(file)) {
    // Without a stored end the last element of the segment is taken, and storedEndsMissing records
    // that a default was used.
    storedEndsMissing = true;
    table.subchannelEnd[s] = last;
    return;
  }
  const double end = ReadStoredNumber(file, "the end of a sub-channel's water in transit");
  if (!IsWholeNumber(end, first) || end > last) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading the end of the water in transit of sub-channel ",
                s, " in file ", storageFile, " (position ", storagePosition, "): expected a whole number from ",
                first, " to ", last, ", read ", end, " (line ", StoredLineNumber(file), ")");
  }
  EndStoredRecord(file, "the end of a sub-channel's water in transit");
  table.subchannelEnd[s] = static_cast<int32_t>(end);
}

// Spreads the states of sourceSubchannels stored sub-channels over the channel's own number. Mode
// 1 reads a state block into the buffer, mode 2 the sub-channel records into Qaus. Each stored
// segment or outflow line is represented by its first number; the rest of the line is skipped.
void routingclass::ResampleStoredStates(FILE* file, int32_t t, int32_t c, int32_t p,
                                        int32_t sourceSubchannels, double storedTimeStep, int32_t mode) {
  wq_table_entry& table = wqtab[c];
  const int32_t subchannels = static_cast<int32_t>(table.numSubchannels);
  // Written as !(x > 0), the test also refuses a NaN; both values are divisors below.
  if (sourceSubchannels < 1 || !(storedTimeStep > 0)) {
    throw Fatal(diag, error_code::kStorageFileContent,
                "no stored sub-channel or time step to resample from in file ", storageFile, " (position ",
                storagePosition, ")");
  }
  // The values scale with the length of the step: a state stored at a step of 60 and read at a
  // timeStep of 30 is halved.
  const double factor = timeStep / storedTimeStep;
  const int32_t segment = subint + table.delta[1];
  if (mode == 1) SkipStoredLine(file);  // the sub-intervals before the first sub-channel
  double sum = 0;
  int32_t count = 0;
  for (int32_t i = 1; i <= sourceSubchannels; ++i) {
    if (mode == 2) storagePosition += 2;
    sum += ReadStoredNumber(file, mode == 1 ? "a channel state" : "a sub-channel outflow");
    SkipStoredLine(file);
    if (mode == 2) {
      ReadStoredNumber(file, "a flood-plain share of a sub-channel");
      SkipStoredLine(file);
      // The stored end belongs to the stored sizes: the resampled sub-channels keep their start.
      if (StoredEndFollows(file)) SkipStoredLine(file);
    }
    ++count;
    // floor((i - 1) E / Es) and floor(i E / Es), in whole numbers so that no rounding moves a bound.
    const int64_t lo = static_cast<int64_t>(i - 1) * subchannels / sourceSubchannels;
    const int64_t hi = static_cast<int64_t>(i) * subchannels / sourceSubchannels;
    // Stored values gather in sum until the target bound moves. Four stored on two: i = 1 gives lo
    // = hi = 0 and waits, i = 2 gives 0 and 1 and writes the mean of the first two to sub-channel
    // 1. Two stored on four: i = 1 gives 0 and 2 and fills sub-channels 1 and 2. The last hi
    // equals subchannels, so no target is left out.
    if (hi <= lo) continue;
    const double value = factor * sum / count;
    if (mode == 1) {
      double* buffer = translationBuffer[t][p];
      // The first subint elements of the buffer are left as they are. With subint 2, segment 5, lo
      // 0 and hi 1 the elements 3 to 7 are set.
      for (int64_t m = subint + lo * segment + 1; m <= subint + hi * segment; ++m) buffer[m] = value;
    } else {
      for (int64_t s = lo + 1; s <= hi; ++s) {
        for (int32_t k = 1; k <= subint; ++k) table.Qaus[s][k] = value;
      }
    }
    sum = 0;
    count = 0;
  }
}

// Fills reservoirStates. The running-average and held-exchange lines are optional and found by
// their text, so each is tested before it is consumed.
void routingclass::ReadReservoirRecords(FILE* file) {
  ++storagePosition;  // the count's line
  const int32_t count = ReadStoredInt(file, "reservoir code");
  SkipStoredLine(file);
  if (count != numReservoirs) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading reservoir code in file ", storageFile,
                " (position ", storagePosition, "): expected ", numReservoirs, " reservoirs, read ", count,
                " (line ", StoredLineNumber(file) - 1, ")");
  }
  std::string line;
  for (int32_t r = 1; r <= numReservoirs; ++r) {
    StoredReservoirState& reservoir = reservoirStates[r];
    // Cleared first, since a file without the held-exchange line must leave the reservoir without
    // one.
    reservoir.holdsExchange = false;
    reservoir.state.resize(static_cast<size_t>(tracers) + 1);
    for (int32_t t = 0; t <= tracers; ++t) reservoir.state[t] = ReadStoredNumber(file, "a reservoir state");
    EndStoredRecord(file, "a reservoir state");
    // Older files have no running-average lines: the line read ahead is given back.
    const long mark = std::ftell(file);
    if (!entry_text::ReadLineWithoutEnd(file, line) || line.find("useRunningAvg") == std::string::npos) {
      // Without this line neither recent volumes nor a held exchange are looked for: the flag and
      // the list keep the values they had.
      std::fseek(file, mark, SEEK_SET);
      continue;
    }
    char* end = nullptr;
    const double flag = std::strtod(line.c_str(), &end);
    // The character after the number must separate it from the description, so "1.5" and "1x" are
    // both refused.
    if (end == line.c_str() || !IsWholeNumber(flag, 0) || (*end != ' ' && *end != '\t' && *end != '(')) {
      throw Fatal(diag, error_code::kStorageFileContent, "error reading useRunningAvg of reservoir ", r,
                  " in file ", storageFile, " (position ", storagePosition,
                  "): the value is missing or unreadable, expected a whole number of at least 0 (line ",
                  StoredLineNumber(file) - 1, ")");
    }
    reservoir.useRunningAvg = static_cast<int32_t>(flag);
    // The stored list replaces the one of the start.
    reservoir.recentVolumes.clear();
    if (reservoir.useRunningAvg > 0) ReadRecentVolumes(file, r, reservoir);
    ReadHeldExchange(file, r, reservoir);
  }
}

// The number of volumes is not stored, so the list ends with its line. The line is read whole
// because a scan of the file would run on into the next record. An empty line gives an empty list.
void routingclass::ReadRecentVolumes(FILE* file, int32_t r, StoredReservoirState& reservoir) {
  std::string line;
  if (!entry_text::ReadLineWithoutEnd(file, line)) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading the recent volumes of reservoir ", r,
                " in file ", storageFile, " (position ", storagePosition, "): the line is missing");
  }
  const char* at = line.c_str();
  while (true) {
    char* next = nullptr;
    const double volume = std::strtod(at, &next);
    // strtod leaves next at its start when it finds no number; what then remains of the line is
    // checked for text below.
    if (next == at) break;
    if (!std::isfinite(volume)) {
      throw Fatal(diag, error_code::kStorageFileContent, "error reading the recent volumes of reservoir ", r,
                  " in file ", storageFile, " (position ", storagePosition, "): expected a finite number, read ",
                  volume, " (line ", StoredLineNumber(file) - 1, ")");
    }
    reservoir.recentVolumes.push_back(volume);
    at = next;
  }
  const size_t rest = line.find_first_not_of(" \t\r", static_cast<size_t>(at - line.c_str()));
  if (rest != std::string::npos) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading the recent volumes of reservoir ", r,
                " in file ", storageFile, " (position ", storagePosition, "): expected numbers only, read \"",
                line.substr(rest), "\" (line ", StoredLineNumber(file) - 1, ")");
  }
}

void routingclass::ReadHeldExchange(FILE* file, int32_t r, StoredReservoirState& reservoir) {
  // Files written before a lake's held exchange was kept go on with the next record: the line read
  // ahead is given back.
  std::string line;
  const long mark = std::ftell(file);
  if (!entry_text::ReadLineWithoutEnd(file, line) || line.find(kHeldExchangeLabel) == std::string::npos) {
    std::fseek(file, mark, SEEK_SET);
    return;
  }
  char* end = nullptr;
  const double value = std::strtod(line.c_str(), &end);
  // Where no number was read, end equals the start of the line, so the search is still valid and
  // the first condition below reports the failure.
  const size_t rest = line.find_first_not_of(" \t", static_cast<size_t>(end - line.c_str()));
  if (end == line.c_str() || !std::isfinite(value) || rest == std::string::npos || line[rest] != '(') {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading the ", kHeldExchangeLabel, " ", r,
                " in file ", storageFile, " (position ", storagePosition,
                "): expected a finite number in m3/s before the description, read \"", line, "\" (line ",
                StoredLineNumber(file) - 1, ")");
  }
  reservoir.holdsExchange = true;
  reservoir.heldExchange = value;
}

void routingclass::ReadCarriedTransfers(FILE* file) {
  // Files written before the transfers were kept end the block here: the transfers start at 0.
  std::string line;
  for (int32_t i = 1; i <= numAbstractions; ++i) {
    if (!abstractions[i]->FeedsInflow()) continue;
    const long mark = std::ftell(file);
    // The line is only looked at here and then given back, so that the numbers go through
    // ReadStoredNumber with its checks. A missing label ends the reading, and this and later
    // transfers keep the values they have.
    if (!entry_text::ReadLineWithoutEnd(file, line) || line.find("(transfer of abstraction") == std::string::npos) {
      std::fseek(file, mark, SEEK_SET);
      return;
    }
    std::fseek(file, mark, SEEK_SET);
    ++storagePosition;
    const int32_t T = numSubbasins + abstractionNumber[i];
    for (int32_t t = 0; t <= tracers; ++t) {
      positionFlow[t][T] = ReadStoredNumber(file, "the transfer of an abstraction");
      // Only the step's value is stored, so each sub-interval gets it; Route takes an inflow's
      // water from the sub-interval rows and would otherwise miss the transfer.
      for (int32_t k = 1; k <= subint; ++k) positionFlowPerSubinterval[t][k][T] = positionFlow[t][T];
    }
    EndStoredRecord(file, "the transfer of an abstraction");
  }
}

// The fields reset here are shared by the reading methods: file name and position serve the
// messages, and the resampling fields pass what ReadStateBlock finds on to ReadSubchannelRecords.
// A flag left from an earlier block would misread this one. The flow arrays must be attached
// first, as the states go straight into translationBuffer.
void routingclass::ReadStorageBlock(FILE* file, const std::string& fileName, int32_t version,
                                    double storedTimeStep) {
  storageFile = fileName;
  storagePosition = 1;
  resampleStored = false;
  storedSubchannels = 0;
  storedTimeStepRead = storedTimeStep;
  storedEndsMissing = false;
  double code = 0;
  if (std::fscanf(file, "%lf", &code) != 1 || code != subbasinCode) {
    throw Fatal(diag, error_code::kStorageFileContent, "error reading subbasin code in file ", fileName,
                " (position ", 1, "): expected ", subbasinCode, " (line ", StoredLineNumber(file), ")");
  }
  SkipStoredLine(file);
  const int32_t nTrib = numTributaries + numSummedTributaries;
  for (int32_t c = 1; c <= nTrib; ++c) {
    ForEachPosition(*this, c, [&](int32_t p, bool) {
      for (int32_t t = 0; t <= tracers; ++t) ReadStateBlock(file, version, t, c, p);
      // The states of a position must be read before its sub-channel records, and not only because
      // the file has them so: the sizes found in the former decide how the latter are read.
      ReadSubchannelRecords(file, c, p);
      if (riverflowTable != nullptr) {
        storagePosition += 2;
        riverflow_table_entry& entry = riverflowTable[p];
        for (int32_t t = 0; t <= tracers && t < 10; ++t)
          entry.flow_mm[t] = ReadStoredNumber(file, "a river flow");
        EndStoredRecord(file, "a river flow");
        entry.flowm3s = ReadStoredNumber(file, "a river discharge");
        entry.speed = ReadStoredNumber(file, "a river flow speed");
        EndStoredRecord(file, "a river flow speed");
      }
    });
  }
  for (int32_t k = 1; k <= numInflows; ++k) {
    const int32_t c = nTrib + k;
    const int32_t p = numSubbasins + inflowNumber[k];
    for (int32_t t = 0; t <= tracers; ++t) ReadStateBlock(file, version, t, c, p);
    ReadSubchannelRecords(file, c, p);
  }
  ReadReservoirRecords(file);
  ReadCarriedTransfers(file);
}

void routingclass::WriteChannelTracers(FILE* file) const {
  for (int32_t c = 1; c <= NumChannels(); ++c) {
    const wq_table_entry& table = wqtab[c];
    // Channels without stored tracers are left out. The reader applies the same test, so the same
    // channels must have tracers in both runs.
    if (table.storedTracers.empty()) continue;
    std::fprintf(file, "%d %d %d", subbasinCode, c, static_cast<int32_t>(table.numSubchannels));
    for (int32_t t = 1; t <= tracers; ++t) {
      for (int32_t j = 1; j <= static_cast<int32_t>(table.numSubchannels); ++j) {
        std::fprintf(file, " %.17g", table.storedTracers[table.TracerSlot(t, j)]);
      }
    }
    std::fprintf(file, " (subbasin, channel, sub-channels, concentrations by tracer and sub-channel)\n");
  }
}

void routingclass::ReadChannelTracers(FILE* file, const std::string& fileName) {
  storageFile = fileName;
  for (int32_t c = 1; c <= NumChannels(); ++c) {
    wq_table_entry& table = wqtab[c];
    if (table.storedTracers.empty()) continue;
    const double code = ReadStoredNumber(file, "the subbasin code of a channel's tracers");
    const double channel = ReadStoredNumber(file, "the channel number of a channel's tracers");
    const double subchannels = ReadStoredNumber(file, "the sub-channel count of a channel's tracers");
    // The values are compared as doubles, so a fraction such as 1.5 matches no channel. A section
    // that has slipped by a line is noticed here, before its concentrations are taken.
    if (code != subbasinCode || channel != c || subchannels != table.numSubchannels) {
      throw Fatal(diag, error_code::kStorageFileContent,
                  "error reading the section [routing_model_tracers] in file ", fileName,
                  ": expected subbasin ", subbasinCode, ", channel ", c, " and ", table.numSubchannels,
                  " sub-channels, read ", code, ", ", channel, " and ", subchannels, " (line ",
                  StoredLineNumber(file), ")");
    }
    for (int32_t t = 1; t <= tracers; ++t) {
      for (int32_t j = 1; j <= static_cast<int32_t>(table.numSubchannels); ++j) {
        table.storedTracers[table.TracerSlot(t, j)] =
            ReadStoredNumber(file, "a channel's tracer concentration");
      }
    }
    // Passes the description, so that the next channel's scan starts at its number and not at the
    // parenthesis.
    int ch;
    while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
    }
  }
}
