// Reading values out of the text of one brace entry of a parameter table: a key's value is the
// text between the first "=" after the key's first occurrence and the next ";".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace entry_text {

enum class KeyState { absent, noEquals, found };

// The value text of key in text. With no ";" after the "=" the value runs to the end of text;
// noEquals when no "=" follows the key before the next ";".
KeyState FindValue(const std::string& text, const std::string& key, std::string& value);

// The leading number of text, white space before it skipped; false (and 0) when there is none.
bool LeadingDouble(const std::string& text, double& value);
// The leading integer of text (clamped to the int32 range); false (and 0) when there is none.
bool LeadingInt(const std::string& text, int32_t& value);
// Reads up to count white-space separated numbers into values[1..count]; returns how many.
int32_t ReadNumbers(const std::string& text, double* values, int32_t count);

// The first white-space separated word from position at on, and the position after it.
std::string NextWord(const std::string& text, size_t& at);

// Whether the first word of line is a section tag "[...]".
bool IsSectionLine(const std::string& line);

}  // namespace entry_text
