// Reader of grids and stacks from netCDF files.
#pragma once

class NcGridReader {
 public:
  NcGridReader() = default;
};
