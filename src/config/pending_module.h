// Construction of the sub-models whose own sections and computations are not built yet: they
// read the head of their section, stay off, and refuse a section that switches them on.
#pragma once

#include <cstdint>
#include <string>

class DiagStream;
class teilmodellklasse;

// Writes the FATAL entry "the <title> is not available yet (section [<section>]); ..." and
// returns the code to throw.
int RefuseUnavailableModule(DiagStream* diag, const std::string& title, const std::string& section);

// The same for a command-line option: "the <title> is not available yet (command-line option
// <option>); run without that option"; returns the code to throw.
int RefuseUnavailableOption(DiagStream* diag, const std::string& title, const std::string& option);

// Ends the construction of a sub-model after its base has read the section head: the module is
// switched off in routing-only or response-unit mode where it is off there, the control file
// is closed (11 when that fails), and a module that is still on is refused.
void FinishPendingConstruction(teilmodellklasse& model, const std::string& title, bool offInRoutingOnly,
                               bool offInResponseUnitMode = false);

// For the catch (...) of a sub-model constructor: stores the code of the failure in flight in
// result (103 for anything that is not an int code) and returns it to be thrown on.
int ConstructionFailureCode(int32_t& result);
