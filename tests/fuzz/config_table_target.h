// The readers of the irrigation table and of the multilayer land-use table fed with any bytes, for
// the fuzz targets (irrigation_table_fuzz.cpp, multilayer_table_fuzz.cpp, built by
// scripts/fuzz-tables.sh) and the unit test that replays their corpora
// (tests/config/config_table_fuzzing_test.cpp). The bytes are the body of the table's section in a
// preprocessed control file held in memory: after "[irrigation]\n1\n[irrigation_table]\n" or after
// "[multilayer_landuse]\n". Each read ends with 0 or the code of its FATAL entry; a table that was
// read holds what its users take from it: irrigation events on dates of the calendar with amounts
// of 0 mm or more, and multilayer entries of one and the same number of layers (-2 otherwise).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/modelobject.h"
#include "tables/irrigation_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

class ConfigTableTarget {
 public:
  ConfigTableTarget() : diag_(console_, "/dev/null", 0), gridList_(modelobject::kGridListSize) {
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, "run.ctl", nullptr, 200, 2, gridList_.data());
  }
  ~ConfigTableTarget() { Close(); }

  int Irrigation(const uint8_t* data, size_t size) {
    int code = Read("[irrigation]\n1\n[irrigation_table]\n", data, size, [&] { object_->ReadIrrigationTable(2); });
    const irrigation_table_entry* table = object_->irrigationTable;
    if (code == 0 && table != nullptr) {
      for (int32_t i = 1; i <= table[0].code && code == 0; ++i) code = IrrigationEntryHolds(table[i]) ? 0 : -2;
    }
    delete[] object_->irrigationTable;
    object_->irrigationTable = nullptr;
    return code;
  }

  int Multilayer(const uint8_t* data, size_t size) {
    int code = Read("[multilayer_landuse]\n", data, size, [&] { object_->ReadMultilayerLanduse(2); });
    const multilayer_landuse_entry* table = object_->multilayerLanduseTable;
    if (code == 0 && table != nullptr) {
      for (int32_t i = 1; i <= table[0].code && code == 0; ++i) {
        const multilayer_landuse_entry& entry = table[i];
        const bool holds = entry.layer_count >= 1 && entry.layer_count == table[1].layer_count &&
                           entry.layer_codes.size() == static_cast<size_t>(entry.layer_count) + 1 &&
                           entry.layer_codes[0] == entry.layer_count && std::isfinite(entry.k_extinct) &&
                           entry.k_extinct >= 0 && std::isfinite(entry.LAI_scale) && entry.LAI_scale > 0;
        code = holds ? 0 : -2;
      }
    }
    delete[] object_->multilayerLanduseTable;
    object_->multilayerLanduseTable = nullptr;
    return code;
  }

 private:
  static bool IrrigationEntryHolds(const irrigation_table_entry& entry) {
    const size_t events = static_cast<size_t>(entry.tabcnt) + 1;
    if (entry.tabcnt < 0 || entry.month.size() != events || entry.day.size() != events ||
        entry.amount.size() != events) {
      return false;
    }
    for (int32_t k = 1; k <= entry.tabcnt; ++k) {
      if (entry.month[k] < 1 || entry.month[k] > 12 || entry.day[k] < 1 || entry.day[k] > 31 ||
          !(entry.amount[k] >= 0) || !std::isfinite(entry.amount[k])) {
        return false;
      }
    }
    return true;
  }

  // The code thrown by read() on the section made of head and the bytes, 0 for none.
  template <typename ReadTable>
  int Read(const char* head, const uint8_t* data, size_t size, ReadTable&& read) {
    text_.assign(head);
    text_.append(reinterpret_cast<const char*>(data), size);
    text_.append("\n");
    Close();
    object_->controlFile = fmemopen(text_.data(), text_.size(), "r");
    int code = 0;
    try {
      read();
    } catch (int thrown) {
      code = thrown;
    }
    console_.str("");
    return code;
  }

  void Close() {
    if (object_ != nullptr && object_->controlFile != nullptr) {
      std::fclose(object_->controlFile);
      object_->controlFile = nullptr;
    }
  }

  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
  std::string text_;
};
