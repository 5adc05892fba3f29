// Construction of the sub-models that only exist switched off so far.
#include "config/pending_module.h"

#include <cstdio>

#include "common/fatal.h"
#include "config/control_file.h"
#include "framework/diagstream.h"
#include "config/teilmodellklasse.h"

int RefuseUnavailableModule(DiagStream* diag, const std::string& title, const std::string& section) {
  return Fatal(diag, error_code::kControlFileValue, "the ", title, " is not available yet (section [",
               section, "]); set the first value of that section to 0 to run without it");
}

int RefuseUnavailableOption(DiagStream* diag, const std::string& title, const std::string& option) {
  return Fatal(diag, error_code::kControlFileValue, "the ", title, " is not available yet (command-line option ",
               option, "); run without that option");
}

void FinishPendingConstruction(teilmodellklasse& model, const std::string& title, bool offInRoutingOnly,
                               bool offInResponseUnitMode) {
  if ((offInRoutingOnly && model.routingOnly) || (offInResponseUnitMode && model.responseUnitMode != 0)) {
    model.flowControl = 0;
  }
  CloseFileOrFail(model.controlFile, model.diag, model.controlFileName);
  if (model.flowControl != 0) throw RefuseUnavailableModule(model.diag, title, model.name);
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
