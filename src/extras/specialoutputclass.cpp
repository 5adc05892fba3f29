// Special output: the section with its file and point-set blocks, the row buffers, the rows of
// every step and their writing.
#include "extras/specialoutputclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "extras/key_value_block.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/row_buffer.h"
#include "parallel/communicator.h"
#include "tables/entry_text.h"

namespace {

// Also serves as a marker while sub-steps are summed, where it is compared exactly; it must
// therefore be stored unchanged and never take part in an addition.
constexpr double kMissingPointValue = -9999;
// The value of a point whose cell another process holds: below every value a cell can hold (a
// suction head or a grid of its own nodata value may lie below -9999), so that the largest over the
// processes is the owner's. A point that no process holds ends missing.
constexpr double kOtherProcess = -std::numeric_limits<double>::infinity();
constexpr const char* kSectionText = "Error in section [special_output]: ";

// Identifiers of the quantities that the sub-step loop produces per sub-step.
constexpr const char* kSubStepQuantities[] = {
    "baseflow",           "irrigation_amounts",    "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",    "Percolation",           "DirectRunoffSiltingUp",  "directflow",
    "interflow",          "infiltration_excess",   "total_infiltration",     "drainage_flow",
    "river_infiltration", "river_exfiltration",    "q_down",                 "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",     "SurfaceRoutingQOut",     "gw_flow_x_",
    "gw_flow_y_",         "gw_leakage_",
};

// The formats used here print six significant digits, so the result fits the buffer easily;
// 642500.25 appears in a label as 642500.
std::string FormatG(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// --- SpecialOutputEntity ---

bool SpecialOutputEntity::NamesSubStepQuantity(const std::string& identifier) {
  // A table text may stand anywhere in the identifier, so the entries ending in "_" match names
  // with a suffix, such as "gw_leakage_1". The comparison is case-sensitive.
  for (const char* text : kSubStepQuantities) {
    if (identifier.find(text) != std::string::npos) return true;
  }
  return false;
}

// Turns one entity block into cell indices and a grid position once, so that the steps only look
// values up. Bad counts and points outside the grid end the construction, while an unknown grid or
// level only brings a warning and missing values.
SpecialOutputEntity::SpecialOutputEntity(const std::string& block, DiagStream* diag,
                                         const SpecialOutputDomain& place,
                                         const std::function<int32_t(const std::string&)>& findGrid)
    : domain(place) {
  key_value_block::ReadKeyString(block, "ID", ID);
  key_value_block::ReadKeyString(block, "Symbol", Symbol);
  // The list readers append nothing for a missing key, so absent coordinates give an entity
  // without points and an absent Level gives one without levels; a missing ID or Symbol throws.
  key_value_block::ReadKeyDoubleList(block, "Xcoords", Xcoords);
  key_value_block::ReadKeyDoubleList(block, "Ycoords", Ycoords);
  key_value_block::ReadKeyIntList(block, "Level", Level);
  if (Xcoords.size() != Ycoords.size()) {
    throw Fatal(diag, error_code::kSpecialPointCount, kSectionText,
                "count of X coordinates dos not match the number of Y coordinates for entity ", ID);
  }
  if (!Level.empty() && Level.size() != Xcoords.size()) {
    throw Fatal(diag, error_code::kSpecialLevelsOrFile, kSectionText,
                "number of levels dos not match the number of X and Y coordinates for entity ", ID,
                ". EIther each point has a level or none has.");
  }
  // Compared as doubles first, so that no far-off coordinate is turned into an int.
  for (size_t i = 0; i < Xcoords.size(); ++i) {
    // A point on a cell's right edge belongs to that cell: with corner 1000 and cell size 100, x =
    // 1250 gives column 3, x = 1200 column 2, and x = 1000 gives 0 and is refused.
    const double column = std::ceil((Xcoords[i] - domain.xllcorner) / domain.cellsize);
    // Written as a negated range so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(column >= 1 && column <= domain.ncols)) {
      throw Fatal(diag, error_code::kSpecialPointOutside, kSectionText, "x-coordinate ", Xcoords[i],
                  ", defined as point ", static_cast<int64_t>(i), " for entity ", ID,
                  ", is located outside the actual grid.");
    }
    columns.push_back(static_cast<int32_t>(column));
  }
  for (size_t i = 0; i < Ycoords.size(); ++i) {
    // Rows count downwards from the largest y: with 10 rows, corner 0 and cell size 100, y = 250
    // gives row 8 and y = 0 gives row 10. A point on an edge between two rows takes the one with
    // the larger y, so y = 1000 gives row 0 and is refused.
    const double row = domain.nrows - std::floor((Ycoords[i] - domain.yllcorner) / domain.cellsize);
    if (!(row >= 1 && row <= domain.nrows)) {
      throw Fatal(diag, error_code::kSpecialPointOutside, kSectionText, "y-coordinate ", Ycoords[i],
                  ", defined as point ", static_cast<int64_t>(i), " for entity ", ID,
                  ", is located outside the actual grid.");
    }
    rows.push_back(static_cast<int32_t>(row));
  }
  // Position 0 stands for "not found"; PointValue tests for it before it touches the grid list.
  gridPosition = findGrid(ID);
  if (gridPosition == 0) {
    Report(diag, "WARNING: ", "section [special_output]: entity ", ID, ": no grid of the identifier \"", ID,
           "\" is known; its ", Xcoords.size(), " point(s) are written as -9999");
  } else if (!Level.empty() && domain.gridList[gridPosition].stack != nullptr) {
    // Level 0 and the level equal to this number are both valid, the same bounds that PointValue
    // applies at each read.
    const int32_t levels = domain.gridList[gridPosition].levels;
    for (size_t i = 0; i < Level.size(); ++i) {
      if (Level[i] >= 0 && Level[i] <= levels) continue;
      Report(diag, "WARNING: ", "section [special_output]: entity ", ID, ", point ", static_cast<int64_t>(i),
             ": level ", Level[i], " is not a level of the stack ", ID, " (0 to ", levels,
             "); its values are written as -9999");
      // One warning per entity is enough; PointValue checks the level of every point by itself.
      break;
    }
  }
  // With a single sub-step there is nothing to add up, so such a quantity is then collected like
  // any other.
  sumOverSubSteps = domain.subSteps > 1 && NamesSubStepQuantity(ID);
}

// Begins with its own tab, so labels can be appended directly to the date headings or to one
// another. Points and labels share the same index order as the values in a row.
std::string SpecialOutputEntity::CellLabel(size_t i) const {
  std::string label = "\t" + Symbol + "/" + std::to_string(columns[i]) + "/" + std::to_string(rows[i]);
  if (!Level.empty()) label += "/" + std::to_string(Level[i]);
  return label;
}

std::string SpecialOutputEntity::CoordinateLabel(size_t i) const {
  std::string label = "\t" + Symbol + "/" + FormatG("%lg", Xcoords[i]) + "/" + FormatG("%lg", Ycoords[i]);
  if (!Level.empty()) label += "/" + std::to_string(Level[i]);
  return label;
}

// Ownership is settled before anything else. Only the owner may answer with the missing value; if
// the others did so too, -9999 would win the maximum over an owner's value that lies below it.
double SpecialOutputEntity::PointValue(size_t i) const {
  const int32_t row = rows[i];
  const int32_t column = columns[i];
  if (row < domain.firstRow || row > domain.lastRow) return kOtherProcess;
  int32_t owner = domain.rank;
  // Without a region grid, the process whose row range holds the row counts as the owner.
  if (domain.mpiRegions != nullptr) {
    const double* regions = domain.mpiRegions[row];
    // A negative region becomes -1, which matches no rank: every process then answers
    // kOtherProcess, and WriteStep turns the reduced value into -9999.
    owner = regions == nullptr || regions[column] < 0 ? -1 : static_cast<int32_t>(regions[column]);
  }
  if (owner != domain.rank) return kOtherProcess;
  if (gridPosition == 0) return kMissingPointValue;
  const grid_list_entry& entry = domain.gridList[gridPosition];
  // An entity without levels skips the stack and reads the entry's plain grid, if there is one.
  if (entry.stack != nullptr && !Level.empty()) {
    // A negative level is taken as missing, like one above the stack's levels.
    const int32_t level = Level[i];
    if (level < 0 || level > entry.levels || entry.stack[row] == nullptr) return kMissingPointValue;
    return entry.stack[row][column][level];
  }
  if (entry.grid == nullptr) return kMissingPointValue;
  // For a grid with row extents, a column outside the row's extent is answered with nodata instead
  // of being looked up in the row.
  if (domain.rowExtents != nullptr &&
      (column < domain.rowExtents[row].firstCol || column > domain.rowExtents[row].lastCol) &&
      memory_handling::IsExtentGrid(entry.grid)) {
    return domain.nodata;
  }
  if (entry.grid[row] == nullptr) return kMissingPointValue;
  return entry.grid[row][column];
}

// Each call fills only one kind of entity: subStepCall 0 the plain ones, any other value the
// summed ones. The next free column is returned even when nothing is stored, so that the entities
// behind keep their places in the row.
int32_t SpecialOutputEntity::Collect(double* row, int32_t c0, int32_t subStepCall, int32_t subStep) const {
  const int32_t count = PointCount();
  if (!sumOverSubSteps && subStepCall != 0) return c0 + count;
  if (sumOverSubSteps && subStepCall == 0) return c0 + count;
  for (int32_t i = 0; i < count; ++i) {
    const double value = PointValue(static_cast<size_t>(i));
    double& stored = row[c0 + i];
    // The first sub-step overwrites and later ones add: values 2, 3 and 4 in sub-steps 1 to 3
    // leave 2, 5 and 9.
    if (!sumOverSubSteps || subStep <= 1) {
      stored = value;
    } else if (value == kMissingPointValue || stored == kMissingPointValue) {
      // A value missing in one sub-step leaves the step's sum missing.
      stored = kMissingPointValue;
    } else {
      // On a process that does not own the cell both terms are minus infinity, and so is their
      // sum, which keeps the mark intact for the reduction.
      stored += value;
    }
  }
  return c0 + count;
}

// --- SpecialOutputFile ---

SpecialOutputFile::SpecialOutputFile(const std::string& block, DiagStream* diagStream,
                                     const SpecialOutputDomain& place, const std::string& outputDirectory,
                                     const std::function<int32_t(const std::string&)>& findGrid)
    : diag(diagStream), domain(place) {
  key_value_block::ReadKeyString(block, "header", header);
  key_value_block::ReadKeyString(block, "filename", fileName);
  AddDefaultPath(outputDirectory, fileName);
  // Works on a copy because GetBraceBlock cuts each block it returns off the front. If the file
  // block's own "{" precedes the first entity, the first piece starts there and also carries the
  // file's keys; the entity's keys are found in it by name.
  std::string rest = block;
  while (rest.find("entity") != std::string::npos) {
    const size_t before = rest.size();
    const std::string entityBlock = key_value_block::GetBraceBlock(rest);
    entities.push_back(std::make_unique<SpecialOutputEntity>(entityBlock, diag, domain, findGrid));
    valueCount += entities.back()->PointCount();
    // A last block without "}" leaves the text as it was: it is the last one.
    if (rest.size() == before) break;
  }
  // Size of one row: the values plus the unused slot 0 at 8 bytes each, and 32 bytes more. Nine
  // values give 10 * 8 + 32 = 112 bytes.
  const int64_t rowBytes = (static_cast<int64_t>(valueCount) + 1) * 8 + 32;
  rowCapacity = static_cast<uint64_t>(kBufferBytes / rowBytes);
  // A row larger than the whole buffer is still allowed; it is then written out at the end of each
  // step.
  if (rowCapacity == 0) rowCapacity = 1;
  // The buffer (dates, values) takes memory as its rows begin in WriteStep, up to the capacity.
  if (domain.rank == 0) CreateWithHeader();
}

// Writes the rows still buffered, so that discarding the object is enough to finish the file.
SpecialOutputFile::~SpecialOutputFile() {
  // A row begun by a step that an error ended is not complete: it is left out.
  if (!newRowFlag && rowCount > 0) --rowCount;
  if (rowCount == 0) return;
  // The rows are complete on process 0 (each was reduced when its step ended): the flush needs no
  // other process, so the rows written before an error stay, whichever processes met it.
  try {
    Flush();
  } catch (...) {
    // The FATAL entry is written; a destructor throws nothing.
  }
}

// Opens with "w", which empties an existing file; Flush later appends below these lines. The cell
// labels come first, then the header text, then the same columns again labelled by coordinates.
void SpecialOutputFile::CreateWithHeader() const {
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (file == nullptr) {
    throw Fatal(diag, error_code::kSpecialLevelsOrFile, "error opening file for special output of file\n", fileName,
                "\n-> check file name, disk space or user rights");
  }
  std::string text = "YY\tMM\tDD\tHH";
  for (const auto& entity : entities) {
    for (size_t i = 0; i < static_cast<size_t>(entity->PointCount()); ++i) text += entity->CellLabel(i);
  }
  text += "\n" + header + "\nYY\tMM\tDD\tHH";
  for (const auto& entity : entities) {
    for (size_t i = 0; i < static_cast<size_t>(entity->PointCount()); ++i) text += entity->CoordinateLabel(i);
  }
  text += "\n";
  const bool written = std::fputs(text.c_str(), file) >= 0;
  // The file is closed first in the condition, so it is closed even after a failed write; a full
  // disk may show only when the buffered text goes out at closing.
  if (std::fclose(file) != 0 || !written) {
    throw Fatal(diag, error_code::kFileWrite, "error writing file ", fileName, " (check disk space)");
  }
}

// A row opens with the first call of a step and closes with the call that passes subStep 0, so the
// summed sub-steps must come before that one. A call with 0 for both arguments can open, fill and
// close a row by itself. All processes must make the same calls, as the closing one reduces over
// them.
void SpecialOutputFile::WriteStep(const ModelDate& when, int32_t subStepCall, int32_t subStep) {
  if (newRowFlag) {
    if (rowCount >= rowCapacity) Flush();
    ++rowCount;
    const size_t width = static_cast<size_t>(valueCount) + 1;
    // Rows count from 1 and entry 0 stays unused, hence one more than rowCount here and one more
    // than the capacity.
    GrowRowBuffer(dates, rowCount + 1, rowCapacity + 1);
    GrowRowBuffer(values, (rowCount + 1) * width, (rowCapacity + 1) * width);
    dates[rowCount] = {when.year, when.month, when.day, when.hour, when.minute};
    double* row = Row(rowCount);
    // Clears what an earlier row may have left in the reused place.
    std::fill(row, row + valueCount + 1, 0.0);
    newRowFlag = false;
  }
  // Values start at column 1; slot 0 of each row carries nothing.
  int32_t c = 1;
  // Fetched anew on each call, since a row can stay open over several calls.
  double* row = Row(rowCount);
  for (const auto& entity : entities) c = entity->Collect(row, c, subStepCall, subStep);
  if (subStep == 0) {
    // The row is complete: its values reduced by the maximum over the processes into process 0's
    // row now, so that process 0 holds every finished row whatever happens later.
    if (valueCount > 0) {
      // The largest value is the owner's: minus infinity, 4.2 and minus infinity from three
      // processes give 4.2. The length includes slot 0, which is 0 everywhere.
      parallel::Communicator::World().ReduceToRoot(row, static_cast<size_t>(valueCount) + 1,
                                                   parallel::Reduction::Maximum);
      for (int32_t v = 1; v <= valueCount; ++v) {
        if (row[v] == kOtherProcess) row[v] = kMissingPointValue;
      }
    }
    newRowFlag = true;
    // Every process counts the same rows, so all of them reach the capacity and start over in the
    // same step, although only process 0 writes.
    if (rowCount >= rowCapacity && rowCount > 0) Flush();
  }
}

bool SpecialOutputFile::ReadsGrid(int32_t position) const {
  return std::any_of(entities.begin(), entities.end(),
                     [&](const auto& entity) { return entity->GridPosition() == position; });
}

// To be called on finished rows only. Processes other than 0 merely reset their count, which keeps
// the row numbers equal everywhere.
void SpecialOutputFile::Flush() {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  // The rows were reduced to process 0 as their steps ended.
  if (domain.rank == 0) {
    if (diag != nullptr) *diag << "write " << fileName;
    FILE* file = std::fopen(fileName.c_str(), "a");
    if (file == nullptr) {
      // The entry begun with "write" is still open, so it is ended before the FATAL entry starts.
      if (diag != nullptr) *diag << "[end-entry]";
      throw Fatal(diag, error_code::kOutputFileOpen, "\nerror opening file ", fileName);
    }
    bool written = true;
    for (uint64_t r = 1; r <= rowCount; ++r) {
      const std::array<int64_t, 5>& date = dates[r];
      // The print stands left of "&&" and is therefore carried out even after an earlier failure,
      // while one failure keeps written false to the end. The minute is stored with the date but
      // has no column.
      written = std::fprintf(file, "%lld\t%lld\t%lld\t%lld", static_cast<long long>(date[0]),
                             static_cast<long long>(date[1]), static_cast<long long>(date[2]),
                             static_cast<long long>(date[3])) >= 0 &&
                written;
      const double* row = Row(r);
      for (int32_t v = 1; v <= valueCount; ++v) written = std::fprintf(file, "\t%g", row[v]) >= 0 && written;
      written = std::fputc('\n', file) != EOF && written;
    }
    if (std::fclose(file) != 0 || !written) {
      if (diag != nullptr) *diag << "[end-entry]";
      throw Fatal(diag, error_code::kFileWrite, "error writing file ", fileName, " (check disk space)");
    }
    if (diag != nullptr) {
      // Counts the four printed date columns and the values at 8 bytes each: 6 values in 10 rows
      // give 800.
      const int64_t bytes = (static_cast<int64_t>(valueCount) + 4) * static_cast<int64_t>(rowCount) * 8;
      *diag << "(" << static_cast<long long>(bytes) << " of " << static_cast<long long>(kBufferBytes)
            << " buffer-bytes)"
            << "[end-entry]";
    }
  }
  // Reached only when the writing succeeded, as a failure leaves by the exception above; the next
  // step then begins again at row 1.
  rowCount = 0;
}

// --- SpecialOutputClass ---

SpecialOutputClass::SpecialOutputClass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                       const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, false) {
  result = 0;
  // With flow control 0 no block is read and no file is created, but the control file is still
  // closed below.
  if (flowControl != 0) {
    try {
      Build();
    } catch (...) {
      // Removes the files built before the failure while the rest of the object still exists, then
      // passes the error on.
      files.clear();
      throw;
    }
  }
  CloseFileOrFail(controlFile, diag, controlFileName);
} catch (...) {
  // The handler belongs to the whole constructor, so a failure of the base class arrives here as
  // well as one from the body.
  throw ConstructionFailureCode(result);
}

SpecialOutputClass::~SpecialOutputClass() = default;

bool SpecialOutputClass::ReadsGrid(int32_t position) const {
  return std::any_of(files.begin(), files.end(), [&](const auto& file) { return file->ReadsGrid(position); });
}

// Fills place completely before the first file is made, because the constructors of files and
// entities already compute cells from it and ask its rank.
void SpecialOutputClass::Build() {
  place.gridList = gridList;
  // Null when the regions are not known; PointValue then decides by the row range alone.
  place.mpiRegions = RegionsKnown() ? mpiRegions : nullptr;
  place.rowExtents = rowExtents;
  place.nodata = nodata;
  place.xllcorner = xllcorner;
  place.yllcorner = yllcorner;
  place.cellsize = cellsize;
  place.ncols = ncols;
  place.nrows = nrows;
  place.firstRow = firstRow;
  place.lastRow = lastRow;
  place.rank = parallel::Communicator::World().Rank();
  place.subSteps = subSteps;
  *diag << "file "
        << "teilmod"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

  const auto findGrid = [this](const std::string& identifier) { return FindGrid(identifier, false); };
  // Follows the reading position, so that the message for a missing key or brace can name the
  // block concerned.
  std::string where = "the line after the time interval";
  try {
    std::string line;
    // A line that cannot be read is treated as empty; the missing "numfiles" key then throws and
    // is reported like any other block error.
    if (!entry_text::ReadLine(controlFile, line)) line.clear();
    key_value_block::ReadKeyInt(line, "numfiles", numfiles);
    // A count of 0 or below reads no block and leaves the section without files.
    for (int32_t i = 1; i <= numfiles; ++i) {
      where = "file block " + std::to_string(i);
      const std::string block = key_value_block::ReadBraceBlockLines(controlFile);
      files.push_back(std::make_unique<SpecialOutputFile>(block, diag, place, defaultOutputDirectory, findGrid));
    }
  } catch (const std::exception& error) {
    // The readers of blocks and keys throw plain standard exceptions; here they gain the section,
    // the position and the error code.
    throw Fatal(diag, error_code::kSpecialOutputBlock, kSectionText, where, ": ", error.what());
  }
}

void SpecialOutputClass::DeleteModule() {
  // Destroying the files writes their remaining rows, so no separate flush is needed before.
  files.clear();
  modelobject::DeleteModule();
}

// The flag is handed on as subStepCall and so chooses between the plain and the summed entities in
// every file.
void SpecialOutputClass::WriteStep(const ModelDate& when, int32_t flag, int32_t subStep) {
  for (const auto& file : files) file->WriteStep(when, flag, subStep);
}

// Belongs between steps: the row count includes a row that is still open, and its values are not
// yet reduced.
void SpecialOutputClass::FlushAll() {
  for (const auto& file : files) {
    // Skipping files without rows avoids opening them and logging a write of nothing.
    if (file->RowCount() > 0) file->Flush();
  }
}
