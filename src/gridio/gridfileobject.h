// A modelobject that reads and writes grid and stack files: text, binary float and double,
// netCDF and GIF grids, text, binary and netCDF stacks, and the output of grid-list entries by
// their write codes. Every object that reads or writes files derives from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "gridio/ncgridreader.h"
#include "gridio/ncgridwriter.h"

// Longest file name, directory included, that a grid or stack file may have.
constexpr size_t kMaxFileNameLength = 2400;

// name gets directory in front, without a separator, unless it begins with "/" or "~"; an empty
// directory leaves it as it is.
void AddDefaultPath(const std::string& directory, std::string& name);

// Bilinear samples of source at the lower-left corners of the target cells; -9999 and below is
// missing in source and mask, and a mask value of -9999 or below is copied into the target.
void ResampleBilinear(double** source, int32_t sourceFirstCol, int32_t sourceLastCol, int32_t sourceFirstRow,
                      int32_t sourceLastRow, double sourceX, double sourceY, double sourceCellSize, double targetX,
                      double targetY, double targetCellSize, double** target, int32_t targetFirstCol,
                      int32_t targetLastCol, int32_t targetFirstRow, int32_t targetLastRow, double** mask);

class GridFileObject;
// Why a netCDF slice read cell for cell does not lie on the cells of the model grid: its coordinate
// variables missing, unevenly spaced or spaced otherwise than the cell size, a "default_cellsize" of
// another size, or corners whose integer parts differ from the model's. Empty when it lies on them.
std::string NcGeometryFault(const GridFileObject& object, const NcSlice& slice);

class OwnCellOutput;
// Deletes an OwnCellOutput where its type is complete.
struct OwnCellOutputDeleter {
  void operator()(OwnCellOutput* output) const;
};

class GridFileObject : public modelobject {
 public:
  using modelobject::modelobject;
  ~GridFileObject() override;

  // Stack files. ReadStack always allocates the stack and stores it in stack; it returns the highest
  // level n. With wholeStack process 0 keeps rows 1..nrows, otherwise every process its band.
  virtual int32_t ReadStack(const std::string& fileName, double***& stack, bool wholeStack);
  // Text and netCDF stacks are written by process 0, which holds the whole stack; binary stacks by
  // every process together, each with the stack of its band.
  virtual void WriteStack(const std::string& fileName, double*** stack, int32_t levels, bool asText,
                          bool asDouble, bool asNetcdf);
  // As WriteStack from one process, with every level of the cells where valid(r, c) is false written
  // as nodata in text and netCDF stacks (a binary stack is written as it is), so that a stack
  // shows nodata outside the basin without a copy of it.
  void WriteStackOfCells(const std::string& fileName, double*** stack, int32_t levels, bool asText,
                         bool asDouble, bool asNetcdf, const std::function<bool(int32_t, int32_t)>& valid);
  // Grid files. ReadGrid replaces grid when it allocates (or when process 0 keeps only its band);
  // callers take the grid from the reference afterwards.
  virtual void ReadGrid(const std::string& fileName, double**& grid, int32_t fillcode, bool allocate, bool verbose,
                        double fillValue, bool reportReplacements, bool wholeGrid = false, bool localOnly = false,
                        bool withHalo = false);
  virtual void WriteGrid(const std::string& fileName, double** grid, bool asText, bool asDouble, bool asNetcdf);
  // As WriteGrid, after setting every cell outside its row's extent to nodata in grid itself.
  virtual void WriteGridClipped(const std::string& fileName, double** grid, bool asText, bool asDouble,
                                bool asNetcdf);
  // Collective over every process of a run whose cells are divided ("MPIRegions" known): each
  // process's own cells of grid, every other cell nodata, into the text or binary grid files
  // fileNames (writeAsciiGrids, writeDoubleGrids), byte for byte the files that WriteGrid writes of
  // the grid gathered to process 0. Each process formats the rows it writes (text in threads) and
  // writes them at their offsets; the cells of a row that several processes share travel to the
  // one that writes the row.
  void WriteOwnCells(double** grid, const std::vector<std::string>& fileNames);
  // Collective: on process 0 the grid gathered from the owners of its cells into a full grid that
  // the object keeps for the next gather (valid until then); null on the others and while the
  // cells are not divided.
  double** GatherForOutput(int32_t index, double** grid);
  // A grid of rows first..last (every other row absent), each cell nodata: the statistic and masked
  // grids of OutputGrid. The objects of a process share one such grid per shape (rows, columns), kept
  // while any object lives: the grid is valid until the next call of any object.
  double** OutputScratch(int32_t first, int32_t last);
  // Gives back the shared output scratch grids of every object of the process (made again by the next
  // call of OutputScratch): for the end of a phase whose outputs are written, so that they hold no
  // memory while the next phase makes its grids. No grid of OutputScratch is valid after.
  static void ReleaseOutputScratch();
  // A full stack (rows 1..nrows) of levels + 1 values a cell, kept for the next call with as many
  // levels (valid until then): the whole stack that text and netCDF stacks are written from.
  double*** OutputStackScratch(int32_t levels);
  virtual void OutputGrid(int32_t index, int32_t restrictToOwnCells, bool suppressStatisticsOutput);
  // The stack of grid-list entry index by its write mode (1 to 5); collective like OutputGrid.
  virtual void OutputStack(int32_t index);
  // Hands the model's georeference and the "latitude" and "longitude" grids (when the grid list
  // has them) to the netCDF writer before a write.
  void PrepareNcWriter();
  // Slice sliceIndex of the netCDF variable that name names, the object's grid header standing in
  // for the measures and the missing value the file does not give. Grids and stacks read netCDF
  // through it. Once the module has released its reader, a FATAL entry of code:
  // "<action> <name>: the netCDF reader of <object> is gone".
  // With expectedRows and expectedCols, a variable of another size comes back without values.
  NcSlice ReadNetcdfSlice(const std::string& name, int32_t sliceIndex, int code, const char* action,
                          int32_t expectedRows = 0, int32_t expectedCols = 0);

  std::unique_ptr<NcGridWriter> ncWriter = std::make_unique<NcGridWriter>(diag);
  std::unique_ptr<NcGridReader> ncReader = std::make_unique<NcGridReader>(diag);

 protected:
  void ReleaseFileAccess() override;

 private:
  void FreeGatherBuffer();
  void FreeOutputStackScratch();
  // WriteStack, showing only the cells where *valid is true when valid is given.
  void WriteStackShowing(const std::string& fileName, double*** stack, int32_t levels, bool asText, bool asDouble,
                         bool asNetcdf, const std::function<bool(int32_t, int32_t)>* valid);

  std::unique_ptr<OwnCellOutput, OwnCellOutputDeleter> ownCellOutput_;  // made by the first WriteOwnCells
  double** gatherBuffer_ = nullptr;  // process 0: rows 1..nrows of gatherRows_ x gatherCols_
  int32_t gatherRows_ = 0;
  int32_t gatherCols_ = 0;
  // Counts the object among the users of the shared output scratch grids, which go with the last.
  struct ScratchUser {
    ScratchUser();
    ~ScratchUser();
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
  };
  ScratchUser scratchUser_;
  double*** stackScratch_ = nullptr;  // rows 1..stackScratchRows_
  int32_t stackScratchRows_ = 0;
  int32_t stackScratchCols_ = 0;
  int32_t stackScratchLevels_ = -1;
};
