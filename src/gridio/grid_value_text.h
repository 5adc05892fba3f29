// The text of one value of a text grid: printf's "%g" (six significant digits, trailing zeros dropped).
#pragma once

#include <cstddef>

// Room that WriteGridValue needs at out: the longest "%g" text ("-1.23457e-308") and a margin.
inline constexpr size_t kGridValueTextMax = 24;

// Writes value as std::to_chars(out, ..., value, std::chars_format::general, 6) writes it (the bytes
// of printf's "%g") and returns the end. The values of everyday magnitude are rounded to six digits
// by one exactly rounded scaling; a value whose scaled digits lie too near a rounding tie for that,
// and every value of other magnitudes, goes through std::to_chars itself. Defined with the grid
// writer (gridfileobject_gridwrite.cpp).
char* WriteGridValue(char* out, double value);
