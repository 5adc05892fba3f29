// Multilayer land-use entry: construction and the reader of one entry.
#include "tables/multilayer_landuse_entry.h"

#include <tuple>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "tables/entry_text.h"

multilayer_landuse_entry::multilayer_landuse_entry() = default;

multilayer_landuse_entry::multilayer_landuse_entry(int32_t entryCode) : code(entryCode) {}

std::vector<int32_t> multilayer_landuse_entry::ReadIntList(const std::string& text, const std::string& key,
                                                           int32_t& count) {
  std::string value;
  entry_text::FindValue(text, key, value);
  std::vector<int32_t> list(1, 0);
  size_t begin = 0;
  while (begin <= value.size()) {
    size_t end = value.find_first_of(",;", begin);
    if (end == std::string::npos) end = value.size();
    int32_t number = 0;
    if (end > begin && entry_text::LeadingInt(value.substr(begin, end - begin), number))
      list.push_back(number);
    begin = end + 1;
  }
  count = static_cast<int32_t>(list.size()) - 1;
  list[0] = count;
  return list;
}

void multilayer_landuse_entry::ReadEntry(DiagStream* diag, const std::string& text) {
  if (text.find("Landuse_Layers") == std::string::npos) {
    throw Fatal(diag, error_code::kMultilayerLayersMissing,
                "multiple landuse table: parameter Landuse_Layers not found ", text);
  }
  int32_t readCode = 0;
  if (entry_text::LeadingInt(text, readCode)) {
    code = readCode;
    size_t at = text.find_first_not_of(" \t\r\n");
    entry_text::NextWord(text, at);  // the code
    std::string word = entry_text::NextWord(text, at);
    if (word.size() > kMaxNameLength) {
      std::string cut = word.substr(0, kMaxNameLength);
      Report(diag, "WARNING: ", "multilayer_landuse_table code ", code, ": name \"", word,
             "\" is longer than ", static_cast<int32_t>(kMaxNameLength), " characters; cut to \"", cut, "\"");
      word = cut;
    }
    name = word;
  }
  code_read = code;

  int32_t count = 0;
  std::vector<int32_t> codes = ReadIntList(text, "Landuse_Layers", count);
  if (count < 1) {
    Fatal(diag, error_code::kMultilayerEntryUnreadable, "multilayer_landuse_table code ", code,
          ": \"Landuse_Layers\" holds no land-use code");
    throw Fatal(diag, error_code::kMultilayerEntryUnreadable, "multilayer_landuse_table code ", code,
                ": some parameters could not be read\n", text);
  }
  layer_codes = codes;
  layer_codes_read = std::move(codes);
  layer_count = count;

  for (auto [key, target, absent] :
       {std::tuple{"k_extinct", &k_extinct, 0.3}, std::tuple{"LAI_scale", &LAI_scale, 10.0}}) {
    *target = absent;
    if (text.find(key) == std::string::npos) continue;
    std::string value;
    entry_text::FindValue(text, key, value);
    entry_text::LeadingDouble(value, *target);
  }
}
