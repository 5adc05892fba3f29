// Small text helpers used by every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Offset of the first occurrence of pattern in text; 0 when absent (a match at offset 0 reads
// as absent too, so callers test for > 0).
int32_t FindSubstring(const std::string& text, const std::string& pattern);
// Keeps the length + 1 characters from start on (start..start + length); unchanged when start
// or length is negative.
std::string& CutSubstring(std::string& buffer, int64_t start, int64_t length);
// Appends the tokens of text between delimiters to tokens and returns the new size; a token
// that begins with a double quote runs to the next unescaped double quote. Runs of delimiters
// count as one unless keepEmpty is set, when every delimiter ends a (possibly empty) token.
int32_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                    bool keepEmpty = false);
// True when pattern occurs anywhere in text.
bool ContainsText(const std::string& text, const std::string& pattern);
// Number of single-character insertions, deletions and replacements that turn a into b, letters
// compared without regard to case.
int32_t EditDistance(const std::string& a, const std::string& b);
// The word of known nearest to word by EditDistance (the first of equally near ones); empty when
// known is empty.
std::string NearestWord(const std::string& word, const std::vector<std::string>& known);
// The keys written before a "=" in text: for every "=" the word of letters, digits and "_" that
// ends right before it (blanks between them skipped); an "=" without such a word gives none.
std::vector<std::string> KeysBeforeEquals(const std::string& text);
// The file name of a statistic derived from another's: tag inserted before the last "." of the
// file's own name (appended where its name has none, also when a directory name holds one).
std::string TaggedFileName(const std::string& path, const std::string& tag);
