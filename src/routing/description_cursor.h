// A reading position in the text of one routing description: the next element token, numbers,
// words and the values after "=", moving forward through the text.
#pragma once

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

// Reads the numbers and words of one description text from a position that moves forward.
class DescriptionCursor {
  static constexpr const char* kElementTokens[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

 public:
  explicit DescriptionCursor(const std::string& text) : text_(text) {}

  // Moves behind the next token from the current position; false when there is none.
  bool Next(const char* token) {
    const size_t at = text_.find(token, position_);
    if (at == std::string::npos) return false;
    position_ = at + std::char_traits<char>::length(token);
    return true;
  }
  void Rewind() { position_ = 0; }

  bool Integer(int64_t& value) {
    const char* begin = text_.c_str() + position_;
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(begin, &end, 10);
    if (end == begin || errno != 0) return false;
    value = read;
    position_ += static_cast<size_t>(end - begin);
    return true;
  }
  bool Real(double& value) {
    const char* begin = text_.c_str() + position_;
    char* end = nullptr;
    const double read = std::strtod(begin, &end);
    if (end == begin) return false;
    value = read;
    position_ += static_cast<size_t>(end - begin);
    return true;
  }
  // The number after the next "=".
  bool ValueAfterEquals(double& value) { return Next("=") && Real(value); }
  // The number after the next "=" when that "=" lies before limit.
  bool ValueAfterEqualsBefore(size_t limit, double& value) {
    const size_t at = text_.find('=', position_);
    if (at == std::string::npos || at >= limit) return false;
    position_ = at + 1;
    return Real(value);
  }
  // Where the next element token begins after the current position (the text's end when none).
  size_t NextElement() const {
    size_t next = text_.size();
    for (const char* token : kElementTokens) next = std::min(next, text_.find(token, position_));
    return next;
  }
  size_t Position() const { return position_; }
  const std::string& Text() const { return text_; }
  std::string Between(size_t begin, size_t end) const { return text_.substr(begin, end - begin); }
  // The next word of at most limit characters (longer words are cut there, the rest is skipped).
  std::string Word(size_t limit) {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    const size_t begin = position_;
    while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    return text_.substr(begin, std::min(limit, position_ - begin));
  }
  // The text from the position to the first blank, "(" or "k".
  std::string UpToLabel() const {
    const size_t end = text_.find_first_of(" (k", position_);
    return text_.substr(position_, end == std::string::npos ? std::string::npos : end - position_);
  }

 private:
  const std::string& text_;
  size_t position_ = 0;
};

