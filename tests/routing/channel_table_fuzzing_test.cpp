// Replays the corpus of the channel table fuzz target: every input builds the routing module or
// ends with the code of a FATAL entry, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/error_codes.h"
#include "fuzz/channel_table_target.h"

namespace {

constexpr int kReservoirElement = 35;  // a reservoir element "SP" without a key it needs

TEST(ChannelTableFuzzing, CorpusReplays) {
  const std::set<int> codes = {error_code::kControlFileValue, error_code::kRoutingInputSearch,
                               error_code::kDescriptionTooLong, error_code::kNoSuchSubbasin,
                               error_code::kInflowNumber, kReservoirElement};
  ChannelTableTarget target;
  int replayed = 0;
  int built = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) / "channel_fuzz_corpus")) {
    std::ifstream input(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const int code = target.Build(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(code == 0 || codes.count(code) == 1) << entry.path() << ": " << code;
    built += code == 0;
    ++replayed;
  }
  EXPECT_GT(replayed, 5);
  EXPECT_GT(built, 2);
}

}  // namespace
