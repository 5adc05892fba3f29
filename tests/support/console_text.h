// Console text without the "(mpi-rank NN) " prefixes that the MPI build puts before each line.
#pragma once

#include <regex>
#include <string>

inline std::string ConsoleText(const std::string& console) {
  static const std::regex prefix(R"(\(mpi-rank [ 0-9]\d\) )");
  return std::regex_replace(console, prefix, "");
}
