// defaultini: the reader of the multilayer land-use table "[multilayer_landuse]".
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Reads the multilayer land-use section of the control file into an array of entries numbered from
// 1. The text of an entry is gathered up to its closing brace, parsed, and compared with its
// predecessor before the next one is read. The entries grow in a vector and move to the member
// array after the last has passed, so a missing section or a failure leaves the table pointer
// null.
constexpr const char* kSection = "[multilayer_landuse]";

}  // namespace

void defaultini::ReadMultilayerLanduse([[maybe_unused]] int32_t variant) {
  multilayerLanduseTable = nullptr;
  if (FindSection(kSection, false) == 0) return;
  const int32_t count = entry_text::ReadEntryCount(controlFile, diag, kSection);

  std::vector<multilayer_landuse_entry> entries(1);
  // Element 0 is no land use: its code carries the number of entries that follow.
  entries[0].code = count;
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    entries.emplace_back(i);
    multilayer_landuse_entry& entry = entries.back();
    if (!entry_text::ReadLine(controlFile, line) || entry_text::IsSectionLine(line)) {
      throw Fatal(diag, 17, "error in control file, ", kSection, ": the section ends after ", i - 1,
                  " of its ", count, " entries",
                  line.empty() ? std::string(" at the end of the file")
                               : " before " + entry_text::WithoutLineEnd(line));
    }
    // An entry runs to its "}"; a line with neither the key nor "{" is an entry without the key.
    std::string text = line;
    if (text.find("Landuse_Layers") != std::string::npos || text.find('{') != std::string::npos) {
      while (text.find('}') == std::string::npos) {
        if (!entry_text::ReadLine(controlFile, line) || entry_text::IsSectionLine(line)) {
          throw Fatal(diag, 110, kSection, ": entry ", i, " has no \"}\"",
                      line.empty() ? std::string(" before the end of the file")
                                   : " before " + entry_text::WithoutLineEnd(line),
                      ":\n", text);
        }
        text += line;
      }
    }
    entry.ReadEntry(diag, text);
    // Comparing neighbours is enough to make all layer counts equal. Entry 1 has just the count
    // element before it, so the check starts at 2.
    if (i >= 2 && entry.layer_count != entries[i - 1].layer_count) {
      throw Fatal(diag, 111,
                  "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                  "(here: multilayer-landuse type ",
                  entry.code, ": ", entry.layer_count, " layers, but multilayer-landuse type ",
                  entries[i - 1].code, ": ", entries[i - 1].layer_count, " layers)\n\n");
    }
  }

  // A count of 0 still gives a table of one element, unlike a missing section.
  multilayerLanduseTable = new multilayer_landuse_entry[count + 1];
  for (int32_t i = 0; i <= count; ++i) multilayerLanduseTable[i] = std::move(entries[i]);
}
