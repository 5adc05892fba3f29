// Replays the corpora of the soil and land-use table fuzz targets: every input ends with 0 or its
// reader's FATAL code, and a read entry's lookups are finite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fuzz/table_entry_target.h"

namespace {

template <typename Read>
void Replay(const char* corpus, const std::set<int>& codes, Read read) {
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
  EXPECT_GT(readWhole, 0);
}

TEST(TableEntryFuzzing, SoilCorpusReplays) {
  TableEntryTarget target;
  for (int32_t variant : {2, 1}) {
    Replay("soil_fuzz_corpus", {29, 30, 110, 131},
           [&](const uint8_t* data, size_t size) { return target.Soil(data, size, variant); });
  }
}

TEST(TableEntryFuzzing, LanduseCorpusReplays) {
  TableEntryTarget target;
  Replay("landuse_fuzz_corpus", {29, 150, 152, 153, 154},
         [&](const uint8_t* data, size_t size) { return target.Landuse(data, size); });
}

}  // namespace
