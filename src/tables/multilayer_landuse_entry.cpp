// Multilayer land-use entry: construction and the reader of one entry.
#include "tables/multilayer_landuse_entry.h"

#include <cmath>
#include <cstdlib>
#include <tuple>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "tables/entry_text.h"

multilayer_landuse_entry::multilayer_landuse_entry() = default;

multilayer_landuse_entry::multilayer_landuse_entry(int32_t entryCode) : code(entryCode) {}

// Slot 0 of the list repeats the count and the numbers start at index 1: "3,5;7" gives 3, 3, 5, 7
// and a count of 3. Items without a leading number are skipped silently, which is why ReadEntry
// also asks NotACode.
std::vector<int32_t> multilayer_landuse_entry::ReadIntList(const std::string& text, const std::string& key,
                                                           int32_t& count) {
  std::string value;
  entry_text::FindValue(text, key, value);
  std::vector<int32_t> list(1, 0);
  size_t begin = 0;
  // The comparison includes the size so that an empty value or a trailing separator ends in one
  // empty item, which adds nothing.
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

namespace {

// The first comma-separated item of "Landuse_Layers" that is not one whole number; empty when
// there is none.
std::string NotACode(const std::string& text) {
  std::string value;
  entry_text::FindValue(text, "Landuse_Layers", value);
  size_t begin = 0;
  while (begin <= value.size()) {
    size_t end = value.find_first_of(",;", begin);
    if (end == std::string::npos) end = value.size();
    const std::string item = value.substr(begin, end - begin);
    const size_t first = item.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const std::string trimmed = item.substr(first, item.find_last_not_of(" \t\r\n") + 1 - first);
      char* stop = nullptr;
      std::strtol(trimmed.c_str(), &stop, 10);
      // The item is a whole number only if strtol used up all of it. "12.5" stops at the point and
      // "12 13" at the blank, and either is returned for the message.
      if (stop != trimmed.c_str() + trimmed.size()) return trimmed;
    }
    begin = end + 1;
  }
  return {};
}

}  // namespace

void multilayer_landuse_entry::ReadEntry(DiagStream* diag, const std::string& text) {
  if (text.find("Landuse_Layers") == std::string::npos) {
    throw Fatal(diag, error_code::kMultilayerLayersMissing,
                "multiple landuse table: parameter Landuse_Layers not found ", text);
  }
  int32_t readCode = 0;
  // The leading code is optional; without it, code and name keep the values they had before the
  // call.
  if (entry_text::LeadingInt(text, readCode)) {
    code = readCode;
    size_t at = text.find_first_not_of(" \t\r\n");
    entry_text::NextWord(text, at);  // the code
    std::string word = entry_text::NextWord(text, at);
    // A name that is too long is only reported and cut, and reading goes on.
    if (word.size() > kMaxNameLength) {
      std::string cut = word.substr(0, kMaxNameLength);
      Report(diag, "WARNING: ", "multilayer_landuse_table code ", code, ": name \"", word,
             "\" is longer than ", static_cast<int32_t>(kMaxNameLength), " characters; cut to \"", cut, "\"");
      word = cut;
    }
    name = word;
  }
  code_read = code;

  // Makes two reports with the same error code, first the specific problem and then the full entry
  // text. Only the second is returned, and it is up to the caller to throw it.
  auto fail = [&](const auto&... problem) {
    Fatal(diag, error_code::kMultilayerEntryUnreadable, "multilayer_landuse_table code ", code, ": ", problem...);
    return Fatal(diag, error_code::kMultilayerEntryUnreadable, "multilayer_landuse_table code ", code,
                 ": some parameters could not be read\n", text);
  };
  int32_t count = 0;
  std::vector<int32_t> codes = ReadIntList(text, "Landuse_Layers", count);
  if (count < 1) throw fail("\"Landuse_Layers\" holds no land-use code");
  // Codes separated by blanks, or with decimals, would be read as fewer or other codes.
  const std::string item = NotACode(text);
  // Must come before the layers are stored, so that a malformed list leaves the previous layers in
  // place.
  if (!item.empty()) {
    throw fail("\"Landuse_Layers\" holds \"", item, "\"; expected whole land-use codes separated by commas");
  }
  // The copy has to be made before codes is moved from on the next line.
  layer_codes = codes;
  layer_codes_read = std::move(codes);
  layer_count = count;

  // Each key comes with its target and the value that holds when the text does not name it. The
  // layers are already stored by now, so a failure here leaves the entry partly updated.
  for (auto [key, target, absent] :
       {std::tuple{"k_extinct", &k_extinct, 0.3}, std::tuple{"LAI_scale", &LAI_scale, 10.0}}) {
    *target = absent;
    if (text.find(key) == std::string::npos) continue;
    std::string value;
    entry_text::FindValue(text, key, value);
    entry_text::LeadingDouble(value, *target);
    // An extinction coefficient of 0 lets all light through; a scale of 0 cannot be meant.
    const bool zeroAllowed = target == &k_extinct;
    // Infinity and NaN are rejected as well as negative numbers. A 0 passes for k_extinct but
    // fails for LAI_scale.
    if (!std::isfinite(*target) || *target < 0 || (*target == 0 && !zeroAllowed)) {
      throw fail("\"", key, "\" is ", *target, zeroAllowed ? "; expected a number of 0 or more" : "; expected a number above 0");
    }
  }
}
