// Helpers of the sub-model constructors: the refusal of a combination that cannot run yet and the code of
// a failure during construction.
#pragma once

#include <cstdint>
#include <string>

class DiagStream;

// Writes the FATAL entry "the <title> is not available yet (section [<section>]); ..." and
// returns the code to throw.
int RefuseUnavailableModule(DiagStream* diag, const std::string& title, const std::string& section);

// For the catch (...) of a sub-model constructor: stores the code of the failure in flight in
// result (103 for anything that is not an int code) and returns it to be thrown on.
int ConstructionFailureCode(int32_t& result);
