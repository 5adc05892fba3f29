// Helpers of the sub-model constructors: refusals and the code of a failure during construction.
#include "config/pending_module.h"

#include "common/fatal.h"
#include "framework/diagstream.h"

int RefuseUnavailableModule(DiagStream* diag, const std::string& title, const std::string& section) {
  return Fatal(diag, error_code::kControlFileValue, "the ", title, " is not available yet (section [",
               section, "]); set the first value of that section to 0 to run without it");
}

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
