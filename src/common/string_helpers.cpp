#include "common/string_helpers.h"

int32_t FindSubstring(const std::string& text, const std::string& pattern) {
  size_t position = text.find(pattern);
  return position == std::string::npos ? 0 : static_cast<int32_t>(position);
}

std::string& CutSubstring(std::string& buffer, int64_t start, int64_t length) {
  if (start < 0 || length < 0) return buffer;
  if (static_cast<size_t>(start) >= buffer.size()) {
    buffer.clear();
  } else {
    buffer = buffer.substr(static_cast<size_t>(start), static_cast<size_t>(length) + 1);
  }
  return buffer;
}

int32_t SplitString(const std::string& text, const std::string& delimiters,
                    std::vector<std::string>& tokens) {
  auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
  const bool quotesGroup = !isDelimiter('"');
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (isDelimiter(text[i])) {
      ++i;
      continue;
    }
    if (quotesGroup && text[i] == '"') {
      size_t j = i + 1;
      for (; j < n; ++j) {
        if (text[j] != '"') continue;
        size_t backslashes = 0;
        while (backslashes < j - i - 1 && text[j - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;  // not escaped
      }
      if (j >= n) {
        tokens.push_back(text.substr(i));
        break;
      }
      tokens.push_back(text.substr(i, j - i + 1));
      i = j + 2;  // the character after the closing quote is passed over
      continue;
    }
    size_t j = i;
    while (j < n && !isDelimiter(text[j])) ++j;
    tokens.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return static_cast<int32_t>(tokens.size());
}
