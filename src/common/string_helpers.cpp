/*
 * Finds, cuts, splits and compares std::string values and derives file names, keeping no state
 * between calls. CutSubstring edits its argument in place and SplitString appends to the caller's
 * vector; the others only return a result. NearestWord ranks its candidates by EditDistance, so it
 * ignores letter case as well. Nothing here reports an error: an absent pattern, an empty list or
 * a negative range ends in a plain return value or an unchanged buffer.
 */
#include "common/string_helpers.h"

#include <algorithm>
#include <cctype>

int32_t FindSubstring(const std::string& text, const std::string& pattern) {
  size_t position = text.find(pattern);
  return position == std::string::npos ? 0 : static_cast<int32_t>(position);
}

std::string& CutSubstring(std::string& buffer, int64_t start, int64_t length) {
  if (start < 0 || length < 0) return buffer;
  if (static_cast<size_t>(start) >= buffer.size()) {
    buffer.clear();
  } else {
    // With start 2 and length 3, "abcdefgh" becomes "cdef", four characters; substr stops at the
    // end of the buffer when fewer are left.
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
  // When the double quote is itself a delimiter it only separates, and no token is grouped by
  // quotes.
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
        // An even run of backslashes escapes only itself, so the quote closes the token; an odd
        // run escapes the quote. The bound keeps the count from passing the opening quote.
        size_t backslashes = 0;
        while (backslashes < j - i - 1 && text[j - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;  // not escaped
      }
      if (j >= n) {
        // Without a closing quote the rest of the text, opening quote included, becomes the last
        // token.
        tokens.push_back(text.substr(i));
        break;
      }
      tokens.push_back(text.substr(i, j - i + 1));
      next = j + 2;  // the character after the closing quote is passed over
    } else {
      size_t j = i;
      while (j < n && !isDelimiter(text[j])) ++j;
      tokens.push_back(text.substr(i, j - i));
      // With keepEmpty, "a,,b," split at "," gives "a", "", "b" and a final "", because next
      // reaches n just behind the last delimiter.
      next = j + 1;
    }
    // With keepEmpty, a delimiter that ends the text ends one more, empty token.
    if (keepEmpty && next == n) tokens.emplace_back();
    i = next;
  }
  return static_cast<int32_t>(tokens.size());
}

int32_t EditDistance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // Two rows of the distance table suffice: previous[j] is the distance from the first i - 1
  // characters of a to the first j of b. "Sun" and "sand" end at 2, one replacement and one
  // insertion.
  std::vector<int32_t> previous(b.size() + 1);
  std::vector<int32_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int32_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int32_t replace = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string NearestWord(const std::string& word, const std::vector<std::string>& known) {
  std::string nearest;
  int32_t best = 0;
  for (const std::string& candidate : known) {
    const int32_t distance = EditDistance(word, candidate);
    if (nearest.empty() || distance < best) {
      nearest = candidate;
      best = distance;
    }
  }
  return nearest;
}

std::vector<std::string> KeysBeforeEquals(const std::string& text) {
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> keys;
  for (size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
    size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    size_t start = end;
    while (start > 0 && isWordChar(text[start - 1])) --start;
    // In "a b = 3" the key is "b"; the second sign of "==" has no word before it and adds nothing.
    if (start < end) keys.push_back(text.substr(start, end - start));
  }
  return keys;
}

std::string TaggedFileName(const std::string& path, const std::string& tag) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t point = path.find_last_of('.');
  // A point before nameStart belongs to a directory: "out.d/run" with tag "_x" becomes
  // "out.d/run_x", while "out/run.dat" becomes "out/run_x.dat".
  if (point == std::string::npos || point < nameStart) return path + tag;
  return path.substr(0, point) + tag + path.substr(point);
}
