// One entry of the multilayer land-use table: the land uses of the vegetation layers of a cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DiagStream;

struct multilayer_landuse_entry {
  static constexpr size_t kMaxNameLength = 199;
  // The keys of an entry; others are reported by the table's reader.
  inline static const std::vector<std::string> kKeys = {"Landuse_Layers", "k_extinct", "LAI_scale"};

  multilayer_landuse_entry();
  explicit multilayer_landuse_entry(int32_t code);

  // Fills the entry from the collected text of one entry. Without "Landuse_Layers" writes a
  // FATAL entry and throws 112; a text that cannot be taken apart (no layer code) throws 110.
  void ReadEntry(DiagStream* diag, const std::string& text);
  // The integers of key's value text (items between "," and ";"; items without an integer are
  // dropped): element 0 the count, elements 1..count the values; count receives the count.
  static std::vector<int32_t> ReadIntList(const std::string& text, const std::string& key, int32_t& count);

  std::string name;
  int32_t code = 0;
  // Element 0 the number of layers, elements 1..layer_count the land-use codes (layer 1 first);
  // the code check replaces them by positions in the land-use table.
  std::vector<int32_t> layer_codes;
  int32_t layer_count = 1;
  std::vector<int32_t> layer_codes_read;  // layer_codes as read
  int32_t code_read = 0;
  double k_extinct = 0.3;
  double LAI_scale = 10.0;
};
