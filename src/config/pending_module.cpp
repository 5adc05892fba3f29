// Helper of the sub-model constructors: the code of a failure during construction.
#include "config/pending_module.h"

int ConstructionFailureCode(int32_t& result) {
  try {
    throw;
  } catch (int code) {
    result = code;
  } catch (...) {
    result = 103;
  }
  return result;
}
