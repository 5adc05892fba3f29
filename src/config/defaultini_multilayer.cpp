// defaultini: the reader of the multilayer land-use table "[multilayer_landuse]".
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Loads the multilayer land-use section of the control file into a table indexed by entry number.
// Entries are parsed one by one into a local vector, checked for a common layer count, and moved
// to multilayerLanduseTable only when all of them have passed. Without the section, or after an
// error, the pointer therefore stays null, which RecheckCodeGrid takes as no multilayer land use.
constexpr const char* kMultilayerSection = "[multilayer_landuse]";

}  // namespace

void defaultini::ReadMultilayerLanduse([[maybe_unused]] int32_t variant) {
  multilayerLanduseTable = nullptr;
  if (FindSection(kMultilayerSection, false) == 0) return;
  const int32_t count = entry_text::ReadEntryCount(controlFile, diag, kMultilayerSection);

  // Slot 0 is no entry: its code carries the count, so entry i sits at index i.
  std::vector<multilayer_landuse_entry> entries(1);
  entries[0].code = count;
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    entries.emplace_back(i);
    multilayer_landuse_entry& entry = entries.back();
    line = entry_text::ReadEntryLine(controlFile, diag, kMultilayerSection, i, count);
    // An entry runs to its "}"; a line with neither the key nor "{" is an entry without the key.
    std::string text = line;
    if (text.find("Landuse_Layers") != std::string::npos || text.find('{') != std::string::npos) {
      text = entry_text::CollectBraceEntry(controlFile, diag, kMultilayerSection, i, line, 110);
    }
    try {
      entry.ReadEntry(diag, text);
    } catch (int) {
      Fatal(diag, 0, "error in control file ", UserControlFileName(), ", ", kMultilayerSection, ": entry ", i, " of ",
            count, " (multilayer land use ", entry.code, ") cannot be used");
      throw;
    }
    // The check starts at the brace, so the text before it is not taken for keys; without a brace
    // the whole text is checked.
    WarnUnknownKeys(text.substr(text.find('{') == std::string::npos ? 0 : text.find('{')),
                    std::string(kMultilayerSection) + " (entry " + std::to_string(i) + ")",
                    multilayer_landuse_entry::kKeys);
    // Comparing neighbours is enough to make all counts equal: with 2, 2 and 3 layers, entry 3
    // fails against entry 2.
    if (i >= 2 && entry.layer_count != entries[i - 1].layer_count) {
      throw Fatal(diag, error_code::kMultilayerLayerCount,
                  "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                  "(here: multilayer-landuse type ",
                  entry.code, ": ", entry.layer_count, " layers, but multilayer-landuse type ",
                  entries[i - 1].code, ": ", entries[i - 1].layer_count, " layers)\n\n");
    }
  }

  multilayerLanduseTable = new multilayer_landuse_entry[count + 1];
  for (int32_t i = 0; i <= count; ++i) multilayerLanduseTable[i] = std::move(entries[i]);
}
