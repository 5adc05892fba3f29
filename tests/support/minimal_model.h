// The smallest complete model (two zones, no meteorological variables, every sub-model off),
// written into the working directory under a chosen control-file name.
#pragma once

#include <filesystem>
#include <string>

inline void WriteMinimalModel(const std::string& controlFileName = "model.ctl") {
  const std::filesystem::path source = std::filesystem::path(KALVO_FIXTURES_DIR) / "minimal_model";
  for (const char* grid : {"zones.asc", "dem.asc"}) {
    std::filesystem::copy_file(source / grid, grid, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::copy_file(source / "model.ctl", controlFileName,
                             std::filesystem::copy_options::overwrite_existing);
}
