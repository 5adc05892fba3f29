// The expression evaluator fed with arbitrary bytes, shared by the libFuzzer target and the unit
// test that replays its corpus. The bytes are cut into lines; each line is evaluated by one parser
// over a list that holds the silting-up model's variables. Returns false when a returned text is
// neither an answer nor an error, or is longer than 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "landsurface/expression_parser.h"

inline bool EvaluateExpressionBytes(const uint8_t* data, size_t size) {
  ParserVariableList variables;
  ExpressionParser parser(&variables);
  std::string line;
  size_t start = 0;
  while (start <= size) {
    size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    line.assign(reinterpret_cast<const char*>(data) + start, end - start);
    variables.Clear();
    const char* names[] = {"A", "B", "C", "K", "L", "O", "P", "Q", "R"};
    double value = 0.25;
    for (const char* name : names) variables.Set(name, value *= 3);
    // Embedded NUL bytes end the text, as they would in a line of the control file.
    const char* result = parser.Parse(line.c_str());
    const size_t length = std::strlen(result);
    if (length > 255) return false;
    if (std::strncmp(result, "Ans = ", 6) != 0 && std::strncmp(result, "Error: ", 7) != 0) return false;
    start = end + 1;
  }
  return true;
}
