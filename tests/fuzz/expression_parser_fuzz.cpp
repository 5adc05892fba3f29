// libFuzzer target of the expression evaluator: any bytes give an answer or an error text, never a
// crash or a hang (scripts/fuzz-expressions.sh builds and runs it; the unit tests replay its corpus).
#include <cstdlib>

#include "fuzz/expression_parser_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!EvaluateExpressionBytes(data, size)) std::abort();
  return 0;
}
