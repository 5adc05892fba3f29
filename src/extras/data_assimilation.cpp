// Data assimilation: the section with its rules, the list files and the replacement of grids and
// lake levels in the steps that the rows name.
#include "extras/data_assimilation.h"

#include <exception>
#include <sstream>

#include "common/error_codes.h"
#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "extras/key_value_block.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"
#include "routing/SP_class.h"

namespace {

// Replaces grid values and lake levels with observed ones in the steps for which a list file has a
// row. ReadRules builds the entities; their constructors check the rule, open the list file and
// read on to the first row not before the model start. Each entity thus holds one row ahead: in
// Assimilate, DueAt compares its time with the step, and Advance fetches the next row after use.
// Rows therefore have to stand in order of time. Entities change grids and lakes of other modules
// through their owner, so they must not outlive it.
constexpr const char* kHead = "\n---------------------- error in data assimilation model ------------------- \n";
constexpr const char* kTail = "\n-----------------------------------------------------------------------\n";

using data_assimilation_kernels::RowDate;

// Takes the hour first, while RowDate starts with the year. Minutes are left out: rows and steps
// are compared by whole hours.
RowDate StepDate(int64_t hour, int64_t day, int64_t month, int64_t year) {
  return RowDate{year, month, day, hour};
}

// Position of the grid-list entry with this identifier that holds a grid (not a stack), 0 when there
// is none; the search runs over the entries that carry an identifier.
int32_t GridPosition(const grid_list_entry* gridList, const std::string& identifier) {
  if (gridList == nullptr) return 0;
  for (int32_t i = 1; i < modelobject::kGridListSize - 1 && gridList[i].identifier; ++i) {
    // Passed over rather than ending the search, so a later entry with the same identifier can
    // still match.
    if (gridList[i].releasedAfterSetUp) continue;
    // The first remaining match decides: if it holds no grid, the result is 0. Entry 0 is not
    // searched, which leaves 0 free to mean none.
    if (*gridList[i].identifier == identifier) return gridList[i].grid != nullptr ? i : 0;
  }
  return 0;
}

// The options block of a rule's block, "" when it has none.
std::string OptionsBlock(const std::string& block) {
  const size_t at = block.find("options");
  if (at == std::string::npos) return "";
  std::string rest = block.substr(at);
  return key_value_block::GetBraceBlock(rest);
}

}  // namespace

// --- data_assimilation_entity ---

data_assimilation_entity::data_assimilation_entity(data_assimilation& model, const std::string& ruleKind,
                                                   const std::string& text)
    : kind(ruleKind), ruleText(text), owner(model), diag(model.diag) {
  // Relies on the model's constructor having filled modelTime before it builds the rules. Index 0,
  // the minute, does not enter.
  startTime = data_assimilation_kernels::HourCount(
      StepDate(model.modelTime[1], model.modelTime[2], model.modelTime[3], model.modelTime[4]));
}

data_assimilation_entity::~data_assimilation_entity() = default;

void data_assimilation_entity::OpenListFile(const std::string& errorTail) {
  // Binary mode hands the "\r" of CRLF line ends through on every platform; NextLine removes it.
  listFile.open(listFileName, std::ios::in | std::ios::binary);
  if (!listFile.is_open()) {
    throw Fatal(diag, error_code::kAssimilationListFile, kHead, "error opening input list file ",
                listFileName, errorTail, kTail);
  }
}

bool data_assimilation_entity::NextLine(std::string& line, bool skipBlank) {
  while (std::getline(listFile, line)) {
    // Blank lines are counted even when they are passed over, so the line numbers in messages
    // match the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!skipBlank || line.find_first_not_of(" \t") != std::string::npos) return true;
  }
  return false;
}

void data_assimilation_entity::SkipOwnHeader() {
  std::string line;
  // The title line is dropped as it stands, even when blank; its words do not count towards the 20
  // items.
  NextLine(line, false);
  // Four words and a number three times, then five words: 20 items over as many lines as they take.
  int32_t items = 0;
  // Three lines of five items and one line of five names give 5 + 5 + 5 + 5 = 20. Anything behind
  // the 20th item on its line is dropped with it, so the data have to begin on a new line.
  while (items < 20 && NextLine(line, true)) {
    std::istringstream stream(line);
    std::string item;
    while (items < 20 && stream >> item) ++items;
  }
}

std::string data_assimilation_entity::DateText(const RowDate& date) const {
  // Also formats dates that ValidDate refused, whose numbers may be long; snprintf cuts the text
  // to 63 characters.
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lld %02lld:00", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day),
                static_cast<long long>(date.hour));
  return text;
}

void data_assimilation_entity::StopWithWarning(const std::string& what) {
  Report(diag, "WARNING: ", "data assimilation of ", RuleName(), ": ", what, " in line ", lineNumber,
         " of list file ", listFileName, "; the rule assimilates nothing more");
  ended = true;
}

// Called from the derived constructors, since ReadRow needs their members and the open list file
// with its header passed. Leaves the first row at or after the start in rowDate and rowTime, or
// sets ended. With a start at hour 12 and rows for 6, 12 and 18, row 6 is passed and row 12 waits.
// With dots, a point is printed whenever the month of the passed rows changes.
void data_assimilation_entity::PositionAtStart(bool dots) {
  bool dotted = false;
  for (;;) {
    const Row row = ReadRow();
    if (row == Row::kEnd) {
      ended = true;
      break;
    }
    // A date that does not exist is fatal here, also in rows before the start; met later, in
    // Advance, it only ends the rule with a warning. An open line of dots is closed before the
    // message.
    if (row == Row::kBadDate) {
      if (dotted) *diag << "[end-entry]";
      throw Fatal(diag, error_code::kAssimilationListDate, kHead, "error reading datetime format in ",
                  listFileName, " line ", lineNumber, " for ", kind, "-type data assimilation for ",
                  RuleName(), ": no such date (month 1 to 12, day within its month, hour 0 to 24)", kTail);
    }
    if (row == Row::kUnreadable) {
      StopWithWarning("row without a date and value");
      break;
    }
    rowTime = data_assimilation_kernels::HourCount(rowDate);
    if (rowTime >= startTime) break;
    if (dots && rowDate.month != lastMonth) {
      *diag << ".";
      dotted = true;
      lastMonth = static_cast<int32_t>(rowDate.month);
    }
  }
  if (dotted) *diag << "[end-entry]";
}

// Tells whether the waiting row is dated exactly at this step, after moving past older ones. With
// rows for 6, 7 and 12, a step at 12 passes two rows with a warning and finds the third due; a
// step at 9 passes the same two and leaves the row for 12 waiting. A second row for an hour
// already used is passed likewise at the next step.
bool data_assimilation_entity::DueAt(const ModelDate& when) {
  if (ended) return false;
  const RowDate step = StepDate(when.hour, when.day, when.month, when.year);
  const int64_t t = data_assimilation_kernels::HourCount(step);
  int64_t passed = 0;
  // Kept before the loop, because Advance overwrites rowLineNumber with the line it reads.
  const int64_t firstPassedLine = rowLineNumber;
  while (!ended && rowTime < t) {
    ++passed;
    Advance();
  }
  if (passed > 0) {
    Report(diag, "WARNING: ", "data assimilation of ", RuleName(), ": list file ", listFileName, " holds ",
           passed, " row(s) from line ", firstPassedLine, " on dated before the step ", DateText(step),
           " (between step dates, repeated or out of order); they are passed");
  }
  return !ended && rowTime == t;
}

// Fetches the row that waits for a later step. rowTime changes only for a good row; otherwise
// ended is set and DueAt no longer looks at the time.
void data_assimilation_entity::Advance() {
  const Row row = ReadRow();
  if (row == Row::kEnd) {
    ended = true;
  } else if (row == Row::kUnreadable) {
    StopWithWarning("row without a date and value");
  } else if (row == Row::kBadDate) {
    StopWithWarning("no such date " + DateText(rowDate));
  } else {
    rowTime = data_assimilation_kernels::HourCount(rowDate);
  }
}

// --- data_assimilation_grid_entity ---

data_assimilation_grid_entity::data_assimilation_grid_entity(data_assimilation& model, const std::string& text)
    : data_assimilation_entity(model, "grid", text) {
  std::string rest = text;
  const std::string block = key_value_block::GetBraceBlock(rest);
  key_value_block::ReadKeyString(block, "grid-ID", gridID);
  // Only the position is kept; ApplyObserved looks up the grid pointer at each use, so a grid that
  // was allocated anew in the meantime is found.
  targetPosition = GridPosition(owner.gridList, gridID);
  if (targetPosition == 0) {
    throw Fatal(diag, error_code::kAssimilationTarget, kHead, "entity ", gridID,
                " not available as grid in the actual model configuration", kTail);
  }
  key_value_block::ReadKeyString(block, "listfilename", listFileName);
  if (block.find("options") != std::string::npos) {
    const std::string options = OptionsBlock(block);
    splitLiquidSolid = OptionSwitch(options, "split-into-liquid-and-solid");
    weighByGlacierFraction = OptionSwitch(options, "weighing-by-glacierized-fraction");
    if (splitLiquidSolid) {
      key_value_block::ReadKeyDouble(options, "default-liquid-percentage", defaultLiquidPercentage);
      // Written as a negated range so that NaN, which fails every comparison, is refused too.
      if (!(defaultLiquidPercentage >= 0 && defaultLiquidPercentage <= 100)) {
        throw Fatal(diag, error_code::kAssimilationLiquid, kHead, "entity ", gridID,
                    ": \"default-liquid-percentage\" is ", defaultLiquidPercentage,
                    "; expected a percentage from 0 to 100", kTail);
      }
      liquidPosition = RequireSnowGrid("snowstorage_liquid", error_code::kAssimilationLiquid, false);
      solidPosition = RequireSnowGrid("snowstorage_solid", error_code::kAssimilationSolid, false);
    }
    if (weighByGlacierFraction) {
      totalOnGlacierPosition =
          RequireSnowGrid("TotalSnowStorage_onGlacier", error_code::kAssimilationGlacierTotal, true);
      solidOnGlacierPosition =
          RequireSnowGrid("SolidSnowStorage_onGlacier", error_code::kAssimilationGlacierSolid, true);
      liquidOnGlacierPosition =
          RequireSnowGrid("LiquidSnowStorage_onGlacier", error_code::kAssimilationGlacierLiquid, true);
      glacierizedPosition = RequireSnowGrid("GlacierizedCells", error_code::kAssimilationGlacierTotal, true);
    }
  }
  // The order is fixed: PositionAtStart reads rows at once and would take header lines for data if
  // SkipOwnHeader had not run.
  OpenListFile(" for grid-type data assimilation in entity " + gridID);
  SkipOwnHeader();
  PositionAtStart(false);
}

bool data_assimilation_grid_entity::OptionSwitch(const std::string& options, const char* key) {
  std::string value;
  key_value_block::ReadKeyString(options, key, value);
  if (value == "true") return true;
  if (!value.empty() && value != "false") {
    Report(diag, "WARNING: ", "data assimilation, entity ", gridID, ": the option \"", key, "\" is \"", value,
           "\", which is read as false; only the word true switches it on");
  }
  return false;
}

// glacier only picks the message: with it the user is told to switch the weighing off, which
// removes the need for the grid.
int32_t data_assimilation_grid_entity::RequireSnowGrid(const std::string& identifier, int code, bool glacier) {
  const int32_t position = GridPosition(owner.gridList, identifier);
  if (position != 0) return position;
  if (glacier) {
    throw Fatal(diag, code, kHead, "entity ", identifier,
                " not available as grid in the actual model configuration\nset \"weighing-by-glacierized-fraction\" "
                "to false when glacier model is inactive ",
                kTail);
  }
  throw Fatal(diag, code, kHead, "entity ", identifier, " not available as grid in the actual model configuration",
              kTail);
}

data_assimilation_entity::Row data_assimilation_grid_entity::ReadRow() {
  std::string line;
  if (!NextLine(line, true)) return Row::kEnd;
  rowLineNumber = lineNumber;
  if (!data_assimilation_kernels::ReadGridRow(line, rowDate, rowFileName)) return Row::kUnreadable;
  if (!data_assimilation_kernels::ValidDate(rowDate)) return Row::kBadDate;
  return Row::kRead;
}

void data_assimilation_grid_entity::AssimilateAt(const ModelDate& when) {
  // Cleared before the date test, so that SnowStoragesReplaced speaks of the current step and not
  // of an earlier one.
  replacedSnowStorages = false;
  if (!DueAt(when)) return;
  // A rule on another grid replaces the snow storages only through the split; one aimed straight
  // at the liquid or solid grid counts without it.
  replacedSnowStorages = (splitLiquidSolid && solidPosition > 0 && liquidPosition > 0) ||
                         gridID == "snowstorage_solid" || gridID == "snowstorage_liquid";
  const grid_list_entry& target = owner.gridList[targetPosition];
  double** observed = nullptr;
  // Read into a grid of its own: the target's memory stays the one its module holds.
  owner.ReadGrid(rowFileName, observed, target.fillcode, true, false, target.defaultValue, false);
  try {
    // observed is a plain pointer with nothing to free it on a throw, so a failure here has to
    // release it before it is passed on.
    ApplyObserved(observed);
  } catch (...) {
    owner.free_matrix(observed, owner.firstRow, owner.lastRow, 1, owner.ncols);
    throw;
  }
  owner.free_matrix(observed, owner.firstRow, owner.lastRow, 1, owner.ncols);
  Advance();
}

void data_assimilation_grid_entity::ApplyObserved(double** observed) {
  const double nodata = owner.nodata;
  double** const targetGrid = owner.gridList[targetPosition].grid;
  const auto gridAt = [this](int32_t position) {
    return position > 0 ? owner.gridList[position].grid : nullptr;
  };
  double** const liquid = gridAt(liquidPosition);
  double** const solid = gridAt(solidPosition);
  double** const totalOnGlacier = gridAt(totalOnGlacierPosition);
  double** const liquidOnGlacier = gridAt(liquidOnGlacierPosition);
  double** const solidOnGlacier = gridAt(solidOnGlacierPosition);
  double** const glacierized = gridAt(glacierizedPosition);
  // Weighing takes effect only together with the split, and only when all grids it touches exist.
  // Without either, the target grid alone receives the observation.
  const bool split = splitLiquidSolid && liquid != nullptr && solid != nullptr;
  const bool weigh = split && weighByGlacierFraction && totalOnGlacier != nullptr && liquidOnGlacier != nullptr &&
                     solidOnGlacier != nullptr && glacierized != nullptr;
  const double percentage = defaultLiquidPercentage;
  // A grid held over the row extents alone (memory_handling::ExtentGrid) has no other cell to take
  // an observation.
  const bool extentsOnly = memory_handling::IsExtentGrid(targetGrid);
  // The body touches row r alone and keeps its cell local, so no row depends on another; state
  // added here should keep to that.
  ForEachRow(owner.firstRow, owner.lastRow, [&](int32_t r) {
    if (targetGrid == nullptr || targetGrid[r] == nullptr || observed[r] == nullptr) return;
    const row_extent_entry& extent = owner.rowExtents[r];
    const int32_t firstCol = extentsOnly ? extent.firstCol : 1;
    const int32_t lastCol = extentsOnly ? extent.lastCol : owner.ncols;
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      const double total = observed[r][c];
      // A cell that the observation leaves without a value keeps its states.
      if (total == nodata) continue;
      targetGrid[r][c] = total;
      // The target has taken the value by now, in whichever column of the loop. The snow states
      // change only within the row's extent and where OwnValidCell agrees.
      if (!split || c < extent.firstCol || c > extent.lastCol || !owner.OwnValidCell(r, c)) continue;
      data_assimilation_kernels::SnowCell cell;
      cell.liquid = liquid[r][c];
      cell.solid = solid[r][c];
      // Without weighing the glacier grids may be null, so they are neither read here nor written
      // below.
      if (weigh) {
        cell.totalOnGlacier = totalOnGlacier[r][c];
        cell.liquidOnGlacier = liquidOnGlacier[r][c];
        cell.solidOnGlacier = solidOnGlacier[r][c];
        cell.glacierFraction = glacierized[r][c];
      }
      // Works on the copy in cell; the grids change only through the assignments below. A further
      // state needs a line on both sides of this call.
      data_assimilation_kernels::AssimilateSnowTotal(total, percentage, weigh, cell);
      liquid[r][c] = cell.liquid;
      solid[r][c] = cell.solid;
      if (weigh) {
        totalOnGlacier[r][c] = cell.totalOnGlacier;
        liquidOnGlacier[r][c] = cell.liquidOnGlacier;
        solidOnGlacier[r][c] = cell.solidOnGlacier;
      }
    }
  });
}

// --- data_assimilation_reservoir_entity ---

data_assimilation_reservoir_entity::data_assimilation_reservoir_entity(data_assimilation& model,
                                                                       const std::string& text,
                                                                       const std::vector<SP_class*>* reservoirs)
    : data_assimilation_entity(model, "reservoir", text) {
  std::string rest = text;
  const std::string block = key_value_block::GetBraceBlock(rest);
  key_value_block::ReadKeyInt(block, "lake-ID", lakeID);
  if (reservoirs != nullptr) {
    // The first reservoir with this number is taken. Only a plain pointer is kept, so the
    // reservoir has to live as long as the rule.
    for (SP_class* candidate : *reservoirs) {
      if (candidate != nullptr && candidate->reservoirNumber == lakeID) {
        reservoir = candidate;
        break;
      }
    }
  }
  if (reservoir == nullptr) {
    throw Fatal(diag, error_code::kAssimilationReservoir, kHead, "reservoir ", lakeID,
                " as defined for data assimilation not found in the actual model configuration", kTail);
  }
  // A level sets the volume through the lake's level-volume table; a point reservoir has none.
  if (!reservoir->IsLake()) {
    throw Fatal(diag, error_code::kAssimilationReservoir, kHead, "reservoir ", lakeID,
                " as defined for data assimilation is no lake: observed levels need the lake model "
                "(section [lake_model]) and the reservoir as a lake",
                kTail);
  }
  key_value_block::ReadKeyDouble(block, "AverageWaterTable", AverageWaterTable);
  key_value_block::ReadKeyString(block, "listfilename", listFileName);
  if (block.find("options") != std::string::npos) {
    const std::string options = OptionsBlock(block);
    format = "kalvo";
    key_value_block::ReadKeyString(options, "format", format);
    if (format.find("kalvo") == std::string::npos && format.find("bafu") == std::string::npos) {
      throw Fatal(diag, error_code::kAssimilationReservoir, kHead, "for reservoir ", lakeID, ": format ",
                  format, "not defined ", kTail);
    }
    key_value_block::ReadKeyInt(options, "skiprows", skiprows);
  }
  OpenListFile(" for reservoir-type data assimilation for reservoir " + std::to_string(lakeID));
  if (Bafu()) {
    // The bafu header is three whole lines, blank or not: the first is kept in titleLine, the
    // other two are dropped. The other format measures its header by items instead.
    NextLine(titleLine, false);
    std::string skipped;
    NextLine(skipped, false);
    NextLine(skipped, false);
  } else {
    SkipOwnHeader();
  }
  PositionAtStart(true);
  // Still true during PositionAtStart, which may read many rows: any bafu row among them without a
  // date stops the set-up. From here on such a row only ends the rule.
  atStart = false;
}

// Bafu rows are read in two stages: here only the date, with the line kept in currentLine, so that
// a missing level matters only once the row is due. In the other format date and level are read
// together, and either one missing makes the row unreadable.
data_assimilation_entity::Row data_assimilation_reservoir_entity::ReadRow() {
  std::string line;
  if (!NextLine(line, !Bafu())) return Row::kEnd;
  rowLineNumber = lineNumber;
  if (Bafu()) {
    currentLine = line;
    if (!data_assimilation_kernels::ReadBafuDate(line, rowDate)) {
      // A first row that gives no date ends the construction.
      if (atStart) {
        throw Fatal(diag, error_code::kAssimilationRuleText, kHead, "line ", lineNumber, " of ", listFileName,
                    " gives no date in the columns 23 to 35 of the bafu format", kTail);
      }
      return Row::kUnreadable;
    }
  } else if (!data_assimilation_kernels::ReadLevelRow(line, rowDate, observedLevel)) {
    return Row::kUnreadable;
  }
  if (!data_assimilation_kernels::ValidDate(rowDate)) return Row::kBadDate;
  return Row::kRead;
}

void data_assimilation_reservoir_entity::AssimilateAt(const ModelDate& when) {
  if (!DueAt(when)) return;
  if (Bafu() && !data_assimilation_kernels::ReadBafuLevel(currentLine, observedLevel)) {
    StopWithWarning("no level from column 40 on");
    return;
  }
  // A level at or below nodata counts as a gap: the lake keeps its state, but the row is used up
  // all the same and the skipping below still happens.
  if (observedLevel > owner.nodata) {
    const double volume = reservoir->GetVolumeFromLevel(observedLevel);
    reservoir->UpdateLevelFromVolume(volume);
    if (!reservoir->state.empty()) reservoir->state[0] = volume;
    // Set last, so that the lake shows the observed level itself, whatever UpdateLevelFromVolume
    // derived back from the volume.
    reservoir->level = observedLevel;
  }
  // The rows that skiprows drops: whole lines in the bafu format; in the own format the first of
  // them is the rest of the row just used.
  const int32_t skipped = Bafu() ? skiprows : skiprows - 1;
  std::string line;
  // With skiprows = 3, bafu drops three lines, blank ones included, and the other format two that
  // are not blank. There skiprows = 0 gives -1 and the loop does not run. At the end of the file
  // it stops early, and Advance then sets ended.
  for (int32_t i = 0; i < skipped && NextLine(line, !Bafu()); ++i) {
  }
  Advance();
}

// --- data_assimilation ---

data_assimilation::data_assimilation(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                     const RunContext& context, statistics_registry_entry*, int32_t,
                                     int64_t startMinute, int64_t startHour, int64_t startDay,
                                     int64_t startMonth, int64_t startYear, std::vector<SP_class*>* reservoirs,
                                     int64_t* lakeCounts) try
    : teilmodellklasse(diag, sectionName, context, false), lakeCellCounts(lakeCounts) {
  result = 0;
  modelTime[0] = startMinute;
  modelTime[1] = startHour;
  modelTime[2] = startDay;
  modelTime[3] = startMonth;
  modelTime[4] = startYear;
  // Flow control 0 switches the model off: no rules are read, and Assimilate, InitTracers and
  // FreeTracers have no effect on it.
  if (routingOnly) flowControl = 0;
  if (flowControl != 0) {
    try {
      ReadRules(reservoirs);
    } catch (...) {
      rules.clear();
      // The file has to be closed here: in the handler of the constructor's own try block the
      // members and the base part are already destroyed and must not be used.
      CloseFileOrFail(controlFile, diag, controlFileName);
      throw;
    }
  }
  CloseFileOrFail(controlFile, diag, controlFileName);
} catch (...) {
  // The handler of a constructor cannot end normally, so it has to throw. result refers to the
  // caller's variable and may still be used here, unlike the members.
  throw ConstructionFailureCode(result);
}

data_assimilation::~data_assimilation() = default;

void data_assimilation::ReadRules(const std::vector<SP_class*>* reservoirs) {
  *diag << "file "
        << "dataassim"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  RegionsKnown();
  // A reservoir rule is built on process 0 alone: its failure is shared, so that every process
  // ends together.
  int code = 0;
  try {
    FindSection("[data_assimilation]", false);
    std::string rest;
    int32_t ignoredFlow = 0;
    double ignoredInterval = 0;
    ReadValue(controlFile, "%d", &ignoredFlow, "flow control parameter ", rest);
    ReadValue(controlFile, "%lf", &ignoredInterval, "time interval ", rest);
    ReadValue(controlFile, "%d", &numberOfRules, "number of data-assimilation rules ", rest);
    for (int32_t i = 1; i <= numberOfRules; ++i) {
      const std::string text = key_value_block::ReadBraceBlockLines(controlFile);
      try {
        if (text.rfind("grid", 0) == 0) {
          rules.push_back(std::make_unique<data_assimilation_grid_entity>(*this, text));
        } else if (text.rfind("reservoir", 0) == 0) {
          // Looked up on every process, once for all reservoir rules and ahead of the rank test:
          // Assimilate uses both positions everywhere to decide whether the process takes part in
          // sending the ponding.
          if (pondingPosition == 0) {
            pondingPosition = RequireGrid("ponding_storage");
            lakeCodesPosition = RequireGrid("lake_codes");
          }
          if (rank == 0) rules.push_back(std::make_unique<data_assimilation_reservoir_entity>(*this, text, reservoirs));
        }
      } catch (int) {
        // An int is a code that Fatal has already produced and passes unchanged; other exceptions
        // still need the rule number added.
        throw;
      } catch (const std::exception& error) {
        throw Fatal(diag, error_code::kAssimilationRuleText, kHead, "rule ", i,
                    " of section [data_assimilation]: ", error.what(),
                    " (a key missing or written after the rule's \"options\" block?)", kTail);
      }
    }
  } catch (int thrown) {
    // Held back instead of thrown on, because each process has to reach AnyFailed below for the
    // failure to be shared.
    code = thrown;
  } catch (const std::exception& error) {
    code = Fatal(diag, error_code::kConstructionFailed, kHead, "section [data_assimilation]: ", error.what(),
                 kTail);
  }
  const int anyFailure = parallel::Communicator::World().AnyFailed(code);
  // A process throws its own code if it has one and the shared one otherwise, so a list file that
  // cannot be opened on process 0 ends the others as well.
  if (code != 0) throw code;
  if (anyFailure != 0) throw anyFailure;
  SetStatus(1);
}

// The rules refer to this object and hold open list files, so they go before its base part is
// taken down.
void data_assimilation::DeleteModule() {
  if (flowControl > 0) rules.clear();
  modelobject::DeleteModule();
}

void data_assimilation::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                    statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(status, count, table, registry, capacity);
  // A failure of the base reaches the caller both ways, in status and as a thrown int.
  if (status != 0) throw status;
}

void data_assimilation::FreeTracers() {
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

// Grid rules come first, in the order of the section and on every process, then the reservoir
// rules on process 0, which alone holds them. The sending at the end is entered by all processes,
// even in a step without a due row, so it must not be made to depend on what a single process did.
void data_assimilation::Assimilate(const ModelDate& when) {
  if (flowControl == 0) return;
  WriteTimeMessage(when, nullptr, nullptr);
  for (const auto& rule : rules) {
    if (rule->kind == "grid") rule->AssimilateAt(when);
  }
  if (rank == 0) {
    for (const auto& rule : rules) {
      if (rule->kind == "reservoir") rule->AssimilateAt(when);
    }
  }
  // The lakes' ponding goes from process 0 to the cells' owners in every step; without lake-cell
  // counts (no lake model) there is nothing to send.
  if (pondingPosition > 0 && lakeCodesPosition > 0 && lakeCellCounts != nullptr) {
    MPIScatterMasked(pondingPosition, lakeCodesPosition, lakeCellCounts);
  }
}

// Meaningful after Assimilate has run for the step, since each grid rule renews its flag there.
// One rule that replaced snow storages is enough; reservoir rules are not asked, and without rules
// the answer is false.
bool data_assimilation::SnowStoragesReplaced() const {
  for (const auto& rule : rules) {
    if (rule->kind == "grid" && rule->ReplacedSnowStorages()) return true;
  }
  return false;
}

void data_assimilation::FlushBuffers() {}
