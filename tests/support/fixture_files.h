// The committed fixtures of tests/fixtures (KALVO_FIXTURES_DIR) for the unit tests.
#pragma once

#include <filesystem>
#include <string>

// Copies every file of the fixture folder into the current directory.
inline void CopyFixtureFiles(const std::string& folder) {
  for (const auto& file :
       std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) / folder)) {
    std::filesystem::copy_file(file.path(), file.path().filename());
  }
}
