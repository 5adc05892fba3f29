// The text of the values of a text grid: printf's "%g" (six significant digits, trailing zeros dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Room that WriteGridValue needs at out: the longest "%g" text ("-1.23457e-308") and a margin.
inline constexpr size_t kGridValueTextMax = 24;

// Writes value as std::to_chars(out, ..., value, std::chars_format::general, 6) writes it (the bytes
// of printf's "%g") and returns the end. The values of everyday magnitude are rounded to six digits
// by one exactly rounded scaling; a value whose scaled digits lie too near a rounding tie for that,
// and every value of other magnitudes, goes through std::to_chars itself. Defined with the grid
// writer (gridfileobject_gridwrite.cpp).
char* WriteGridValue(char* out, double value);

// The text of a row of ncols cells that all hold value: the values tab-separated, and a line end.
std::string UniformRowText(double value, int32_t ncols);

// Writes the text of columns 1..ncols of row (as UniformRowText lays it out) at out and returns the
// end. The columns outside first..last hold the value of uniformRow, UniformRowText(value, ncols):
// their text is copied from it (the whole of it when first > last) instead of formatted anew. out
// has room for ncols * (kGridValueTextMax + 1) + 1 characters.
char* WriteGridRowText(char* out, const double* row, int32_t ncols, int32_t first, int32_t last,
                       std::string_view uniformRow);
