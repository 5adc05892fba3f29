// The glacier list of the dynamic glaciers fed with any bytes, for the fuzz target
// (glacier_list_fuzz.cpp, built by scripts/fuzz-rules.sh) and the unit test that replays its corpus
// (tests/snow/glacier_entry_test.cpp). The bytes give the parameters of the volume-area relation
// and the bands, a change of area, and a grid of up to 8 x 8 cells with each cell's subbasin,
// glacier code, glacier fraction, elevation and firn. The list is built, set up and its area changed
// as the annual update does on process 0: a parameter or a code that the set-up refuses ends the
// read with the code of its FATAL entry (80), a glacier in two subbasins with 84; otherwise 0, and
// every fraction that started within [0, 1] stays there.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "snow/glacier_entry.h"

class GlacierListTarget {
 public:
  int Read(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    at_ = 0;
    const int32_t nrows = 1 + Byte() % 8;
    const int32_t ncols = 1 + Byte() % 8;
    glacier_entry prototype;
    prototype.VAscaling = Number();
    prototype.VAexponent = Number();
    prototype.bandCount = static_cast<int8_t>(Byte());
    prototype.extraWeightBand0 = static_cast<int8_t>(Byte()) % 4;
    prototype.cellSize = 100;
    const double change = Number();
    if (GlacierParameterProblem(prototype.VAscaling, prototype.VAexponent, prototype.bandCount,
                                prototype.extraWeightBand0) != nullptr) {
      return 80;
    }
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    subbasin_.assign(cells, 0);
    code_.assign(cells, 0);
    fraction_.assign(cells, 0);
    elevation_.assign(cells, 0);
    firn_.assign(cells, 0);
    for (size_t k = 0; k < cells; ++k) {
      subbasin_[k] = Byte() % 4 == 0 ? kNodata : 1 + Byte() % 3;
      code_[k] = Number();
      fraction_[k] = Number();
      elevation_[k] = Number();
      firn_[k] = Byte() % 2 == 0 ? 0 : Number();
      if (subbasin_[k] != kNodata && GlacierCodeProblem(code_[k]) != nullptr) return 80;
    }
    glacier_list list;
    for (size_t k = 0; k < cells; ++k) {
      if (subbasin_[k] == kNodata || !(code_[k] > 0)) continue;
      prototype.subbasinCode = static_cast<int32_t>(subbasin_[k]);
      glacier_entry& glacier = list.Enter(code_[k], subbasin_[k], prototype);
      if (static_cast<int32_t>(subbasin_[k]) != glacier.subbasinCode) return 84;
      glacier.CountCell(fraction_[k], elevation_[k], firn_[k] == 0, 0.01, kNodata);
    }
    std::vector<char> inside(cells, 0);
    for (size_t k = 0; k < cells; ++k) inside[k] = fraction_[k] >= 0 && fraction_[k] <= 1;
    for (glacier_entry& glacier : list.glaciers) {
      glacier.SetUpVolume(0.01);
      for (size_t k = 0; k < cells; ++k) {
        if (subbasin_[k] != kNodata && code_[k] == glacier.code && fraction_[k] > 0) {
          glacier.AddCellToBand(&fraction_[k], &code_[k], elevation_[k]);
        }
      }
      glacier.volume += change;
      glacier.AreaFromVolume();
      glacier.cellsToChange = change;
      glacier.FractionPerIteration();
      for (int iteration = 0; iteration < 31 && std::fabs(glacier.cellsToChange) > 1e-5; ++iteration) {
        int64_t changeable = 0;
        const double F = glacier.FractionPerIteration(&changeable);
        if (glacier.bands.empty() || changeable == 0) break;
        glacier.cellsToChange = glacier.ChangeBandsOnce(F);
      }
      volatile double sum = glacier.area + glacier.volume + GlacierVolumeChange(change, 0, 0.5, 100);
      (void)sum;
    }
    for (size_t k = 0; k < cells; ++k) {
      if (inside[k] && !(fraction_[k] >= 0 && fraction_[k] <= 1)) __builtin_trap();
    }
    return 0;
  }

 private:
  static constexpr double kNodata = -9999;

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  // A number whose first byte chooses its form: a small whole number, a fraction of 0..1, a value of
  // -32768..32767 (elevations, changes of area) or any eight bytes (NaN and infinities included).
  double Number() {
    switch (Byte() % 4) {
      case 0:
        return static_cast<int8_t>(Byte());
      case 1:
        return Byte() / 255.0;
      case 2:
        return static_cast<int16_t>(Byte() << 8 | Byte());
      default: {
        uint8_t bytes[8] = {};
        for (uint8_t& b : bytes) b = Byte();
        double value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
      }
    }
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  std::vector<double> subbasin_, code_, fraction_, elevation_, firn_;
};
