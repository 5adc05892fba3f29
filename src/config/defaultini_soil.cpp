// defaultini: the reader of the soil table "[soil_table]".
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"
#include "tables/key_record.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr const char* kSoilSection = "[soil_table]";

// A line that begins a "MultipleHorizons" brace entry; any other line is an old-format entry.
bool BeginsBraceEntry(const std::string& line) {
  return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
         line.find('{') != std::string::npos;
}

}  // namespace

void defaultini::ReadSoilTable(int32_t variant) {
  FindSection(kSoilSection, true);
  const int32_t count = entry_text::ReadEntryCount(controlFile, diag, kSoilSection);

  // Entries are collected as they are read, so that a count beyond the section's entries ends
  // with an error before anything of that size is allocated.
  std::vector<soil_table_entry> entries(1);
  entries[0].code = count;
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    entries.emplace_back(i);
    soil_table_entry& entry = entries.back();
    line = entry_text::ReadEntryLine(controlFile, diag, kSoilSection, i, count);
    const bool braceEntry = BeginsBraceEntry(line);
    // The failures of collecting an entry name the section and entry already.
    const std::string text =
        braceEntry ? entry_text::CollectBraceEntry(controlFile, diag, kSoilSection, i, line, 29) : line;
    try {
      if (!braceEntry) {
        soil_table_entry::ReadOldFormat(entry, diag, line, variant);
        continue;
      }
      entry_text::KeyRecord record;
      soil_table_entry::ReadNewFormat(entry, diag, text);
      WarnUnknownKeys(text.substr(text.find('{') == std::string::npos ? 0 : text.find('{')),
                      std::string("[soil_table] (entry ") + std::to_string(i) + ")", record.Keys());
    } catch (int) {
      Fatal(diag, 0, "error in control file ", UserControlFileName(), ", ", kSoilSection, ": entry ", i, " of ",
            count, " (soil type ", entry.code, ") cannot be used");
      throw;
    }
  }

  for (int32_t i = 2; i <= count; ++i) {
    if (entries[i].layers_total == entries[i - 1].layers_total) continue;
    throw Fatal(diag, error_code::kSoilTableEntry,
                "the numbers of soil layers has to be equal for all soil types\n(here: soil type ",
                entries[i].code, ": ", entries[i].layers_total, " layers, but soil type ",
                entries[i - 1].code, ": ", entries[i - 1].layers_total, " layers)\n\n");
  }

  soilTable = new soil_table_entry[count + 1];
  for (int32_t i = 0; i <= count; ++i) soilTable[i] = std::move(entries[i]);
}
