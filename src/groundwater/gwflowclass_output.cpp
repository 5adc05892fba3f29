// Groundwater flow: the begin of a step, the step output, the flush of the buffered output and the
// control-point file with the heads around one cell in every sub-step.
#include <cstdio>

#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "framework/diagstream.h"
#include "framework/row_buffer.h"
#include "groundwater/gwflowclass.h"

namespace {

// Upper bound in bytes for the buffered rows, dates and values together; ControlPointCapacity
// turns it into a number of rows.
constexpr int64_t kControlPointBufferBytes = 2097152;
// Stands in for the head of a neighbour that would lie outside the grid, so that every row of the
// file keeps the same number of columns.
constexpr double kControlPointNoNeighbour = -8888;

}  // namespace

// A row holds five 8-byte date parts and six 8-byte values per layer. With 3 layers that is 8 * 19
// + 32 = 184 bytes, so 2097152 / 184 gives 11397 whole rows.
int64_t gwflowclass::ControlPointCapacity(int32_t layers) {
  const int64_t rowBytes = 8 * (6 * static_cast<int64_t>(layers) + 1) + 32;
  // A row larger than the whole buffer still gets a capacity of 1: each record is then flushed at
  // once, and the result never becomes 0, which RecordControlPoint takes as "do not record".
  return rowBytes <= kControlPointBufferBytes ? kControlPointBufferBytes / rowBytes : 1;
}

// True on the process that owns the control cell. The row must lie in this process's band before
// mpiRegions is indexed with it; a control row below 1 means that there is no control point.
bool gwflowclass::ControlCellHere() const {
  if (controlRow < 1 || controlRow < firstRow || controlRow > lastRow) return false;
  return mpiRegions == nullptr || mpiRegions[controlRow][controlColumn] == rank;
}

// Truncates the file and writes the header line, which the flushes later append to. Setting the
// capacity here is also what lets RecordControlPoint store rows, so this has to come before the
// first record.
void gwflowclass::CreateControlPointFile() {
  if (controlRow < 1 || !ControlCellHere()) return;
  controlPointCapacity = ControlPointCapacity(layerCount);
  controlPointDates = std::vector<int64_t>();
  controlPointValues = std::vector<double>();
  controlPointFill = 0;
  FILE* file = std::fopen(controlPointFile.c_str(), "wt");
  bool written = file != nullptr;
  if (written) {
    written = std::fprintf(file, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow, controlColumn) >= 0;
    for (int32_t l = 1; l <= layerCount && written; ++l) {
      written = std::fprintf(file, "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
                             l, l, l, l, l, l) >= 0;
    }
    written = std::fputc('\n', file) != EOF && written;
    // The close stands to the left of && so that it also runs after a failed write; otherwise the
    // file would stay open.
    written = std::fclose(file) == 0 && written;
  }
  if (!written) {
    throw Fatal(diag, error_code::kControlPointFileOpen,
                "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n");
  }
}

// Appends one row to the memory buffer: the date and, for each layer, the head of the cell, those
// of its four neighbours and the baseflow. The disk is touched only when the buffer is full.
void gwflowclass::RecordControlPoint() {
  if (controlRow < 1 || !ControlCellHere() || controlPointCapacity == 0) return;
  const size_t k = static_cast<size_t>(controlPointFill);
  const size_t width = 6 * static_cast<size_t>(layerCount);
  const size_t capacity = static_cast<size_t>(controlPointCapacity);
  GrowRowBuffer(controlPointDates, 5 * (k + 1), 5 * capacity);
  GrowRowBuffer(controlPointValues, width * (k + 1), width * capacity);
  ++controlPointFill;
  // Taken after the buffers have grown, because growing a vector can move its storage.
  int64_t* date = controlPointDates.data() + 5 * k;
  date[0] = currentYear;
  date[1] = currentMonth;
  date[2] = currentDay;
  date[3] = currentHour;
  date[4] = currentMinute;
  const int32_t r = controlRow;
  const int32_t c = controlColumn;
  for (int32_t l = 1; l <= layerCount; ++l) {
    double** h = layers[l].head.grid;
    // Rows lie one after another, six values per layer. With 3 layers (width 18), layer 2 of row k
    // = 3 starts at 18 * 3 + 6 = 60.
    double* v = controlPointValues.data() + width * k + 6 * static_cast<size_t>(l - 1);
    v[0] = h[r][c];
    // The neighbours follow in the order r - 1, c + 1, r + 1, c - 1; each test keeps the read
    // inside the grid.
    v[1] = r > 1 ? h[r - 1][c] : kControlPointNoNeighbour;
    v[2] = c < ncols ? h[r][c + 1] : kControlPointNoNeighbour;
    v[3] = r < nrows ? h[r + 1][c] : kControlPointNoNeighbour;
    v[4] = c > 1 ? h[r][c - 1] : kControlPointNoNeighbour;
    v[5] = baseflow[r][c];
  }
  if (controlPointFill >= controlPointCapacity) FlushControlPointFile();
}

void gwflowclass::FlushControlPointFile() {
  if (controlPointFill <= 0) return;
  // A Ctrl-C during the write waits until the block is complete.
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  *diag << "write " << controlPointFile;
  // Append mode keeps the header and the blocks of earlier flushes.
  FILE* file = std::fopen(controlPointFile.c_str(), "a+");
  if (file == nullptr) throw Fatal(diag, error_code::kOutputFileOpen, "error opening file ", controlPointFile);
  bool written = true;
  const size_t width = 6 * static_cast<size_t>(layerCount);
  for (int64_t k = 0; k < controlPointFill; ++k) {
    const int64_t* date = controlPointDates.data() + 5 * static_cast<size_t>(k);
    written = std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]), static_cast<long>(date[1]),
                           static_cast<long>(date[2]), static_cast<long>(date[3])) >= 0 &&
              written;
    const double* values = controlPointValues.data() + width * static_cast<size_t>(k);
    for (size_t v = 0; v < width; ++v) written = std::fprintf(file, "\t%g", values[v]) >= 0 && written;
    written = std::fputc('\n', file) != EOF && written;
  }
  // Buffered output may reach the disk only on closing, so a full disk can show up here first.
  written = std::fclose(file) == 0 && written;
  // Rows that did not reach the disk are not reported as written.
  if (!written) throw Fatal(diag, error_code::kFileWrite, "error writing file ", controlPointFile, " (check disk space)");
  *diag << "(" << (6 * static_cast<int64_t>(layerCount) + 5) * controlPointFill * 8 << " of " << kControlPointBufferBytes
        << " buffer-bytes)"
        << "[end-entry]";
  // Reset only after a successful write; the next record starts again at row 0 and reuses the
  // storage.
  controlPointFill = 0;
}

void gwflowclass::BeginStep(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  WriteTimeMessage(when, nullptr, nullptr);
}

void gwflowclass::WriteGrids(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  // "baseflow" is written by its owner every step: a second output would count the step twice.
  for (int32_t l = 1; l <= layerCount; ++l) {
    AquiferLayer& layer = layers[l];
    for (const OwnGrid* own : {&layer.head, &layer.startHead, &layer.flowX, &layer.flowY, &layer.balance}) {
      OutputGrid(own->entry, 1, false);
    }
    // Tracers are counted from 1, like the layers; entry 0 is skipped in all these loops.
    for (size_t k = 1; k < aquiferTracers.size(); ++k) {
      TracerLayer& tracer = aquiferTracers[k].layers[static_cast<size_t>(l)];
      OutputGrid(tracer.store.entry, 1, false);
      tracer.statistic->EndZoneStep(when, 1);
    }
  }
  if (soilColumnsHoldTopLayer) {
    for (size_t k = 1; k < aquiferTracers.size(); ++k) OutputGrid(aquiferTracers[k].topLoad.entry, 1, false);
  }
  WriteBoundaryLoads(when);
}

void gwflowclass::FlushBuffers() {
  if (flowControl == 0) return;
  for (size_t k = 1; k < aquiferTracers.size(); ++k) {
    for (size_t l = 1; l < aquiferTracers[k].layers.size(); ++l) {
      aquiferTracers[k].layers[l].statistic->Flush();
      if (aquiferTracers[k].layers[l].boundaryStatistic != nullptr) aquiferTracers[k].layers[l].boundaryStatistic->Flush();
    }
  }
  // A process without the control cell has recorded nothing, so its fill is 0 and the call returns
  // without opening the file.
  if (controlRow > 0) FlushControlPointFile();
}
