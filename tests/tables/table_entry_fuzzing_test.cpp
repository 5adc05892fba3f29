// Replays the corpora of the soil and land-use table fuzz targets: every input ends with 0 or its
// reader's FATAL code, and a read entry's lookups are finite.
#include <gtest/gtest.h>

#include "fuzz/table_entry_target.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(TableEntryFuzzing, SoilCorpusReplays) {
  TableEntryTarget target;
  for (int32_t variant : {2, 1}) {
    ReplayFuzzCorpus("soil_fuzz_corpus", {29, 30, 110, 131},
                     [&](const uint8_t* data, size_t size) { return target.Soil(data, size, variant); });
  }
}

TEST(TableEntryFuzzing, LanduseCorpusReplays) {
  TableEntryTarget target;
  ReplayFuzzCorpus("landuse_fuzz_corpus", {29, 150, 152, 153, 154},
                   [&](const uint8_t* data, size_t size) { return target.Landuse(data, size); });
}

}  // namespace
