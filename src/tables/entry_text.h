// Reading values out of the text of one brace entry of a parameter table: a key's value is the
// text between the first "=" after the key's first occurrence and the next ";".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagStream;

namespace entry_text {

enum class KeyState { absent, noEquals, found };

// The value text of key in text. With no ";" after the "=" the value runs to the end of text;
// noEquals when no "=" follows the key before the next ";".
KeyState FindValue(const std::string& text, const std::string& key, std::string& value);

// Which occurrence of a key counts.
enum class Occurrence { first, last };
// Position of the first or last occurrence of key in text as a whole key, neither preceded nor
// followed by a letter, digit or "_" (so "ksat" is not found in "ksat_topmodel"); npos when absent.
size_t FindKey(const std::string& text, const std::string& key, Occurrence which = Occurrence::first);
// FindValue for the occurrence of key that FindKey gives.
KeyState FindKeyValue(const std::string& text, const std::string& key, Occurrence which, std::string& value);

// The leading number of text, white space before it skipped; false (and 0) when there is none.
bool LeadingDouble(const std::string& text, double& value);
// The leading integer of text (clamped to the int32 range); false (and 0) when there is none.
bool LeadingInt(const std::string& text, int32_t& value);
// Reads up to count white-space separated numbers into values[1..count]; returns how many.
int32_t ReadNumbers(const std::string& text, double* values, int32_t count);
// The number of white-space separated numbers at the start of text.
int32_t CountNumbers(const std::string& text);

// The first white-space separated word from position at on, and the position after it.
std::string NextWord(const std::string& text, size_t& at);

// One WARNING entry for each key before a "=" in text that is not among known, naming the key, the
// section, the control file and the nearest known key.
void WarnUnknownKeys(DiagStream* diag, const std::string& text, const std::string& section, const std::string& file,
                     const std::vector<std::string>& known);
// The name of a control file as the user gave it: the preprocessed copy without ".intern".
std::string UserFileName(const std::string& name);

// Whether the first word of line is a section tag "[...]".
bool IsSectionLine(const std::string& line);

// line without its line end.
std::string WithoutLineEnd(std::string line);
// Reads the next line with its line end (none at the end of the file); false at the end of the
// file when nothing was read.
bool ReadLine(FILE* file, std::string& line);
// Reads the next line without its line end; false at the end of the file when nothing was read.
bool ReadLineWithoutEnd(FILE* file, std::string& line);
// Reads the number of entries of a table section: the first integer after the section line (the
// rest of its line is skipped). A missing, negative or non-numeric count writes a FATAL entry
// naming the section and throws 17.
int32_t ReadEntryCount(FILE* file, DiagStream* diag, const std::string& section);
// Reads the first line of entry i of count; a section that ends before it writes a FATAL entry
// naming the section and throws 17.
std::string ReadEntryLine(FILE* file, DiagStream* diag, const std::string& section, int32_t i, int32_t count);
// Collects a brace entry from its first line on up to the line that holds its "}"; an entry that
// the file or the next section ends first writes a FATAL entry and throws code.
std::string CollectBraceEntry(FILE* file, DiagStream* diag, const std::string& section, int32_t i,
                              const std::string& firstLine, int code);

// Sequential reads from one line as a formatted scan does: white space before each value skipped.
class LineCursor {
 public:
  explicit LineCursor(const std::string& line) : at_(line.c_str()) {}
  bool Int(int32_t& value);
  bool Double(double& value);
  bool Word(std::string& word);

 private:
  const char* at_;
};

}  // namespace entry_text
