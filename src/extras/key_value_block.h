// Reading the brace blocks of the sections "[special_output]" and "[data_assimilation]": blocks of
// text between "{" and "}" that hold pairs key = value; and lists key = value, value, ...;.
// A key is found as a whole key (not inside a longer word of letters, digits and "_"); its value
// runs from the "=" after it to the next ";".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace key_value_block {

// Longest piece of a line read at once (with its line end); a longer line counts as several.
constexpr size_t kLineLimit = 2400;

// Gathers the block that opens on the next line of file: that line sets the depth to 1, every
// further line adds 1 when it holds a "{" and takes 1 away when it holds a "}" (each once per
// line); the block ends with the line that brings the depth to 0 or below once the text holds a
// "}". Returns the lines joined, line ends kept; the file then stands after the block. Throws
// std::logic_error when the file ends inside the block.
std::string ReadBraceBlockLines(FILE* file);

// The contents of the first brace block of text: from after its first "{" up to and including the
// first "}" after it (the rest of the text when none follows). The text is shortened to what
// follows its first "}", wherever that stands; without any "}" it stays as it is. Throws
// std::out_of_range naming the "{" when text holds none.
std::string GetBraceBlock(std::string& text);

// Set target from the value of the key's first occurrence, read as a formatted stream reads it: a
// value that does not begin with a number gives 0, a value of white space only leaves the target
// as it was; a text is one word. Throw std::out_of_range naming the key when it is missing.
void ReadKeyInt(const std::string& block, const std::string& key, int32_t& target);
void ReadKeyDouble(const std::string& block, const std::string& key, double& target);
void ReadKeyString(const std::string& block, const std::string& key, std::string& target);

// Append the values of the key's last occurrence, separated by blanks, tabs, ";" or ",", to list
// and return the list's new length; a missing key appends nothing. A line end is no separator, so
// a list stands on one line; pieces of white space only are dropped.
int32_t ReadKeyDoubleList(const std::string& block, const std::string& key, std::vector<double>& list);
int32_t ReadKeyIntList(const std::string& block, const std::string& key, std::vector<int32_t>& list);

}  // namespace key_value_block
