// Helper of the sub-model constructors: the code of a failure during construction.
#pragma once

#include <cstdint>

// For the catch (...) of a sub-model constructor: stores the code of the failure in flight in
// result (103 for anything that is not an int code) and returns it to be thrown on.
int ConstructionFailureCode(int32_t& result);
