// Replays the corpus of a fuzz target kept in tests/fixtures/<corpus>: every input ends with 0 (read
// whole) or one of the reader's FATAL codes, more than five inputs are replayed and more than
// leastReadWhole of them are read whole.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

template <typename Read>
void ReplayFuzzCorpus(const char* corpus, const std::set<int>& codes, Read read, int leastReadWhole = 0) {
  int replayed = 0;
  int readWhole = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) / corpus)) {
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const int code = read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(code == 0 || codes.count(code) == 1) << entry.path() << ": " << code;
    readWhole += code == 0;
    ++replayed;
  }
  EXPECT_GT(replayed, 5);
  EXPECT_GT(readWhole, leastReadWhole);
}
