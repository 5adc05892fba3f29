// Whitespace-separated tokens of a text file read in large blocks, and the numbers they hold.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

bool IsBlank(char c);

// A whole token as a number, in the forms that "%lf" reads.
bool ParseNumber(std::string_view token, double& value);

// A token for a message: printable characters only, at most limit of them.
std::string Printable(std::string_view token, size_t limit = 40);

class TextScanner {
 public:
  explicit TextScanner(FILE* file);

  // The next token, valid until the next call; false at the end of the file. A token longer than
  // the block is cut at the block's length.
  bool Next(std::string_view& token);

 private:
  // Keeps the first kept characters of the block and reads after them.
  bool Refill(size_t kept);

  FILE* file_;
  std::vector<char> buffer_;
  size_t position_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
};
