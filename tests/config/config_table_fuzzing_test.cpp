// Replays the corpora of the irrigation and multilayer land-use table fuzz targets: every input ends
// with 0 or its reader's FATAL code, and a table read whole holds what its users take from it.
#include <gtest/gtest.h>

#include "fuzz/config_table_target.h"
#include "support/fuzz_corpus.h"

namespace {

TEST(ConfigTableFuzzing, IrrigationCorpusReplays) {
  ConfigTableTarget target;
  ReplayFuzzCorpus("irrigation_fuzz_corpus", {17, 29},
                   [&](const uint8_t* data, size_t size) { return target.Irrigation(data, size); }, 2);
}

TEST(ConfigTableFuzzing, MultilayerCorpusReplays) {
  ConfigTableTarget target;
  ReplayFuzzCorpus("multilayer_fuzz_corpus", {17, 110, 111, 112},
                   [&](const uint8_t* data, size_t size) { return target.Multilayer(data, size); }, 2);
}

}  // namespace
