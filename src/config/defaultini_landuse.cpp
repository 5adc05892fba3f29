// defaultini: the reader of the land-use table "[landuse_table]".
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"
#include "tables/key_record.h"
#include "tables/landuse_table_entry.h"

namespace {

constexpr const char* kSection = "[landuse_table]";
constexpr const char* kMethodWords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                        "DynamicPhenology_3", "DynamicPhenology_4"};

// The method word of a brace entry's first line: the first word that the line contains when it
// also contains "method" and "{"; empty for an old-format line.
std::string MethodWordOf(const std::string& line) {
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return {};
  for (const char* word : kMethodWords) {
    if (line.find(word) != std::string::npos) return word;
  }
  return {};
}

}  // namespace

void defaultini::ReadLanduseTable(int32_t variant) {
  FindSection(kSection, true);
  const int32_t count = entry_text::ReadEntryCount(controlFile, diag, kSection);

  // Entries are collected as they are read, so that a count beyond the section's entries ends
  // with an error before anything of that size is allocated.
  std::vector<landuse_table_entry> entries(1);
  entries[0].SetCode(count);
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    entries.emplace_back(i);
    landuse_table_entry& entry = entries.back();
    line = entry_text::ReadEntryLine(controlFile, diag, kSection, i, count);
    const std::string methodWord = MethodWordOf(line);
    // The failures of collecting an entry name the section and entry already.
    const std::string text =
        methodWord.empty() ? line : entry_text::CollectBraceEntry(controlFile, diag, kSection, i, line, 29);
    try {
      if (methodWord.empty()) {
        landuse_table_entry::ReadOldFormat(entry, diag, line, variant);
      } else {
        entry_text::KeyRecord record;
        entry_text::KeyRecord::Note("method");  // found by MethodWordOf
        landuse_table_entry::ReadNewFormat(entry, diag, text, methodWord);
        WarnUnknownKeys(text.substr(text.find('{') == std::string::npos ? 0 : text.find('{')),
                        std::string("[landuse_table] (entry ") + std::to_string(i) + ")", record.Keys());
      }
      const std::string problem = entry.ValueProblem();
      if (!problem.empty()) throw Fatal(diag, error_code::kTableEntryUnreadable, problem);
      std::vector<std::string> warnings = entry.DoubtfulValues();
      for (std::string& replaced : entry.ReplacedValues()) warnings.push_back(std::move(replaced));
      for (const std::string& warning : warnings) {
        Report(diag, "WARNING: ", "control file ", UserControlFileName(), ", ", kSection, ": entry ", i, " of ",
               count, " (land use ", entry.code(), "): ", warning);
      }
    } catch (int) {
      Fatal(diag, 0, "error in control file ", UserControlFileName(), ", ", kSection, ": entry ", i, " of ", count,
            " (land use ", entry.code(), ") cannot be used");
      throw;
    }
  }

  // Table-wide days of the vegetation-period balance: the first positive ones of the entries.
  int32_t resetDay = 1;
  int32_t writeDay = 365;
  for (int32_t i = count; i >= 1; --i) {
    if (entries[i].GetJDVegetationResetForBalance() > 0)
      resetDay = entries[i].GetJDVegetationResetForBalance();
    if (entries[i].GetJDVegetationWriteForBalance() > 0)
      writeDay = entries[i].GetJDVegetationWriteForBalance();
  }
  entries[0].SetJDVegetationResetForBalance(resetDay);
  entries[0].SetJDVegetationWriteForBalance(writeDay);

  landuseTable = new landuse_table_entry[count + 1];
  for (int32_t i = 0; i <= count; ++i) landuseTable[i] = std::move(entries[i]);
}
