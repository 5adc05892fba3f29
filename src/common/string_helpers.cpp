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

bool ContainsText(const std::string& text, const std::string& pattern) {
  return text.find(pattern) != std::string::npos;
}

int32_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                    bool keepEmpty) {
  auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string::npos; };
  const bool quotesGroup = !isDelimiter('"');
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (isDelimiter(text[i]) && !keepEmpty) {
      ++i;
      continue;
    }
    size_t next = 0;  // where the search for the following token starts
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
      next = j + 2;  // the character after the closing quote is passed over
    } else {
      size_t j = i;
      while (j < n && !isDelimiter(text[j])) ++j;
      tokens.push_back(text.substr(i, j - i));
      next = j + 1;
    }
    // With keepEmpty, a delimiter that ends the text ends one more, empty token.
    if (keepEmpty && next == n) tokens.emplace_back();
    i = next;
  }
  return static_cast<int32_t>(tokens.size());
}
