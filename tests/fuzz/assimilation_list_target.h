// The readers of the data assimilation fed with any bytes, for the fuzz target
// (assimilation_list_fuzz.cpp, built by scripts/fuzz-rules.sh) and the unit test that replays its
// corpus (tests/extras/data_assimilation_kernels_test.cpp): the bytes as the brace blocks of a
// rule (its keys and its options) and, line by line, as rows of the list formats (the own rows of a
// grid and of a level, the fixed columns of "bafu"). A block without a key or brace ends with a
// standard exception; every row either reads or not; a row date that names a real hour counts its
// hours. Returns the number of rows read, so that a replay can see that the corpus reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "extras/data_assimilation_kernels.h"
#include "extras/key_value_block.h"

inline int32_t ReadAssimilationBytes(const uint8_t* data, size_t size) {
  namespace dak = data_assimilation_kernels;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::string rest = text;
    const std::string rule = key_value_block::GetBraceBlock(rest);
    std::string word;
    int32_t whole = 0;
    double number = 0;
    std::vector<double> numbers;
    std::vector<int32_t> wholes;
    key_value_block::ReadKeyString(rule, "grid-ID", word);
    key_value_block::ReadKeyInt(rule, "skiprows", whole);
    key_value_block::ReadKeyDouble(rule, "AverageWaterTable", number);
    key_value_block::ReadKeyDoubleList(rule, "default-liquid-percentage", numbers);
    key_value_block::ReadKeyIntList(rule, "lake-ID", wholes);
    const std::string options = key_value_block::GetBraceBlock(rest);
    key_value_block::ReadKeyString(options, "format", word);
  } catch (const std::exception&) {
    // A missing key or brace: the caller's entry names it.
  }
  int32_t read = 0;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t end = std::min(text.find('\n', begin), text.size());
    const std::string line = text.substr(begin, end - begin);
    dak::RowDate date;
    std::string fileName;
    double level = 0;
    const auto count = [&](bool ok) {
      if (!ok) return;
      ++read;
      if (dak::ValidDate(date)) (void)dak::HourCount(date);
    };
    count(dak::ReadGridRow(line, date, fileName));
    date = dak::RowDate{};
    count(dak::ReadLevelRow(line, date, level));
    date = dak::RowDate{};
    count(dak::ReadBafuDate(line, date) && dak::ReadBafuLevel(line, level));
    begin = end + 1;
  }
  return read;
}
