// Writer of grids and stacks into netCDF files.
#pragma once

class NcGridWriter {
 public:
  NcGridWriter() = default;
};
