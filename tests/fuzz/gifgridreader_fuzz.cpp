// libFuzzer target of the GIF decoder: any bytes decode into a grid of the screen size they give,
// or end with a text (scripts/fuzz-gif.sh builds and runs it; the unit tests replay its corpus).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gridio/gifgridreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t width = 0;
  int32_t height = 0;
  if (!GifGridReader::ScreenSize(data, size, width, height)) return 0;
  // Large screens only cost memory; the unit tests' replay skips them alike.
  if (int64_t(width) * height > (1 << 16)) return 0;
  std::vector<double> cells(size_t(height + 1) * size_t(width + 1), 0.5);
  std::vector<double*> rows(size_t(height) + 1);
  for (int32_t r = 0; r <= height; ++r) rows[r] = cells.data() + size_t(r) * size_t(width + 1);
  try {
    GifGridReader::DecodeBytes(data, size, rows.data(), width, height);
  } catch (const std::string&) {
    return 0;
  }
  if (width > 0 && height > 0) {
    GifGridReader::ConvertExponential(rows.data(), 1, width, 1, height, 8.916787e-05, 0.0767528404, 6e-06,
                                      0.098, 127);
  }
  return 0;
}
