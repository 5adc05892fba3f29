/*
 * Cuts a stream into tokens through one block of 1 MiB: Next skips blanks, then extends the token,
 * and calls Refill whenever the block is used up. A token that straddles two blocks is moved to
 * the front so that it stays contiguous. ParseNumber and Printable work on the views this yields.
 */
#include "gridio/textscanner.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool ParseNumber(std::string_view token, double& value) {
  if (token.empty()) return false;
  const char* first = token.data();
  const char* last = first + token.size();
  if (*first == '+' && token.size() > 1 && first[1] != '-' && first[1] != '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last) return true;
  // Hexadecimal forms and values beyond the range of double.
  const std::string copy(token);
  char* stop = nullptr;
  // strtod turns an overflow such as 1e999 into infinity and still consumes the token, so such a
  // value is accepted.
  value = std::strtod(copy.c_str(), &stop);
  return stop == copy.c_str() + copy.size();
}

std::string Printable(std::string_view token, size_t limit) {
  std::string text;
  for (char c : token.substr(0, limit)) text += (c >= 32 && c < 127) ? c : '?';
  if (token.size() > limit) text += "...";
  return text;
}

TextScanner::TextScanner(FILE* file) : file_(file), buffer_(1 << 20) {}

bool TextScanner::Next(std::string_view& token) {
  while (true) {
    while (position_ < end_ && IsBlank(buffer_[position_])) ++position_;
    if (position_ < end_) break;
    if (!Refill(0)) return false;
  }
  size_t start = position_;
  while (true) {
    while (position_ < end_ && !IsBlank(buffer_[position_])) ++position_;
    if (position_ < end_ || atEnd_ || position_ - start == buffer_.size()) break;
    // The token reaches the end of the block: keep its beginning and read on.
    const size_t kept = position_ - start;
    std::memmove(buffer_.data(), buffer_.data() + start, kept);
    start = 0;
    if (!Refill(kept)) break;
  }
  token = std::string_view(buffer_.data() + start, position_ - start);
  return true;
}

bool TextScanner::Refill(size_t kept) {
  position_ = kept;
  end_ = kept;
  if (atEnd_) return false;
  // Next stops at a full block before it gets here, so the request is never for 0 bytes, which
  // would read as the end of the file.
  const size_t read = std::fread(buffer_.data() + kept, 1, buffer_.size() - kept, file_);
  end_ += read;
  if (read == 0) atEnd_ = true;
  return read > 0;
}
