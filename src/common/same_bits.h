// Whether two values are the same number down to the last bit: a function of one gives the same
// result for the other. The kept results of the soil columns are reused on this test.
#pragma once

#include <bit>
#include <cstdint>

inline bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
