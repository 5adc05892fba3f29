// Value lookup and number reading in the text of one parameter-table entry.
#include "tables/entry_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/fatal.h"
#include "common/string_helpers.h"
#include "tables/key_record.h"
#include "framework/diagstream.h"

namespace entry_text {

namespace {

// Finds keys and numbers in the text of a table entry and reads such entries line by line from the
// control file. FindValue and FindKeyValue both end in ValueAt, which cuts out the value text that
// callers hand to the number readers. Both note the key in the thread's current KeyRecord, even
// when the key is absent. The entry readers build on ReadLine, which leaves the line empty at the
// end of the file, so that their messages can tell that end from a following section tag.
bool IsKeyCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The value text of the key that stands at keyAt.
KeyState ValueAt(const std::string& text, size_t keyAt, const std::string& key, std::string& value) {
  value.clear();
  if (keyAt == std::string::npos) return KeyState::absent;
  const size_t equalsAt = text.find('=', keyAt + key.size());
  const size_t firstEndAt = text.find(';', keyAt + key.size());
  // In "a; b = 3" the ";" comes before the "=", so key a has no value rather than that of b.
  // Without any ";" firstEndAt is npos, the largest size_t, and the test passes.
  if (equalsAt == std::string::npos || firstEndAt < equalsAt) return KeyState::noEquals;
  const size_t endAt = text.find(';', equalsAt + 1);
  value = text.substr(equalsAt + 1, endAt == std::string::npos ? std::string::npos : endAt - equalsAt - 1);
  return KeyState::found;
}

}  // namespace

namespace {
// One pointer per thread, so entries read in parallel do not mix their keys.
thread_local KeyRecord* currentRecord = nullptr;
}  // namespace

// Records nest: the new one becomes current and remembers the one it covers. They must end in
// reverse order on the same thread, as local objects do, or the destructor would restore the wrong
// one.
KeyRecord::KeyRecord() : outer_(currentRecord) {
  currentRecord = this;
}

KeyRecord::~KeyRecord() {
  currentRecord = outer_;
}

void KeyRecord::Note(const std::string& key) {
  if (currentRecord == nullptr) return;
  std::vector<std::string>& keys = currentRecord->keys_;
  for (const std::string& known : keys) {
    // A key looked up several times, such as an optional one tested first and read later, is kept
    // once.
    if (known == key) return;
  }
  keys.push_back(key);
}

KeyState FindValue(const std::string& text, const std::string& key, std::string& value) {
  KeyRecord::Note(key);
  // Takes the first match of the characters, without FindKey's test of what stands around it.
  return ValueAt(text, text.find(key), key, value);
}

size_t FindKey(const std::string& text, const std::string& key, Occurrence which) {
  KeyRecord::Note(key);
  // An empty key would match at every position.
  if (key.empty()) return std::string::npos;
  size_t found = std::string::npos;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t end = at + key.size();
    const bool whole =
        (at == 0 || !IsKeyCharacter(text[at - 1])) && (end == text.size() || !IsKeyCharacter(text[end]));
    if (!whole) continue;
    found = at;
    if (which == Occurrence::first) break;
  }
  return found;
}

KeyState FindKeyValue(const std::string& text, const std::string& key, Occurrence which, std::string& value) {
  return ValueAt(text, FindKey(text, key, which), key, value);
}

void WarnUnknownKeys(DiagStream* diag, const std::string& text, const std::string& section, const std::string& file,
                     const std::vector<std::string>& known) {
  for (const std::string& key : KeysBeforeEquals(text)) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    Report(diag, "WARNING: ", "unknown key ", key, " in section ", section, " of ", file,
           "; the nearest known key is ", NearestWord(key, known));
  }
}

std::string UserFileName(const std::string& name) {
  const std::string suffix = ".intern";
  // The name must be longer than the suffix, so a file called just ".intern" keeps its name.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

bool LeadingDouble(const std::string& text, double& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // A number too large for a double comes back as infinity with true; a caller that needs a finite
  // value has to test for it.
  value = std::strtod(begin, &end);
  if (end == begin) {
    value = 0;
    return false;
  }
  return true;
}

bool LeadingInt(const std::string& text, int32_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Read in 64 bits and then clamped: "3000000000" gives 2147483647. Beyond 64 bits strtoll itself
  // stops at its limits, so the clamp still holds.
  long long read = std::strtoll(begin, &end, 10);
  if (end == begin) {
    value = 0;
    return false;
  }
  if (read > std::numeric_limits<int32_t>::max()) read = std::numeric_limits<int32_t>::max();
  if (read < std::numeric_limits<int32_t>::min()) read = std::numeric_limits<int32_t>::min();
  value = static_cast<int32_t>(read);
  return true;
}

// The array needs count + 1 elements. Element 0 and the elements after the last number read keep
// their old values.
int32_t ReadNumbers(const std::string& text, double* values, int32_t count) {
  const char* at = text.c_str();
  for (int32_t i = 1; i <= count; ++i) {
    char* end = nullptr;
    const double read = std::strtod(at, &end);
    if (end == at) return i - 1;
    values[i] = read;
    at = end;
  }
  return count;
}

int32_t CountNumbers(const std::string& text) {
  const char* at = text.c_str();
  int32_t count = 0;
  for (;;) {
    char* end = nullptr;
    std::strtod(at, &end);
    // strtod consumes nothing both at the end of the text and at the first piece that is no
    // number, so either ends the count.
    if (end == at) return count;
    ++count;
    at = end;
  }
}

std::string NextWord(const std::string& text, size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const size_t begin = at;
  while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return text.substr(begin, at - begin);
}

bool IsSectionLine(const std::string& line) {
  size_t at = 0;
  const std::string word = NextWord(line, at);
  // The size test comes first because front() and back() need a word that is not empty. A tag with
  // a blank inside does not count, as its first word lacks the "]".
  return word.size() >= 2 && word.front() == '[' && word.back() == ']';
}

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

namespace {

// Holds the lock of a stream while a line is read from it character by character: once the process
// has started threads, each fgetc takes and releases the lock itself, which costs several times the
// read (the station data of every time step are read this way).
class StreamLock {
 public:
  explicit StreamLock(FILE* file) : file_(file) { flockfile(file_); }
  ~StreamLock() { funlockfile(file_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  FILE* file_;
};

}  // namespace

bool ReadLine(FILE* file, std::string& line) {
  line.clear();
  // getc_unlocked requires the lock to be held; the guard releases it on each return.
  const StreamLock lock(file);
  int c = getc_unlocked(file);
  // Only an end of file before the first character gives false. A last line without a line end is
  // still delivered, and the next call reports the end.
  if (c == EOF) return false;
  while (c != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
    c = getc_unlocked(file);
  }
  return true;
}

// An empty line gives true with an empty string, so here the return value alone tells the end of
// the file.
bool ReadLineWithoutEnd(FILE* file, std::string& line) {
  line.clear();
  const StreamLock lock(file);
  int c = getc_unlocked(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = getc_unlocked(file);
  }
  return true;
}

int32_t ReadEntryCount(FILE* file, DiagStream* diag, const std::string& section) {
  std::string line;
  std::string word;
  // Blank lines before the count are skipped. A null file is treated like one that has ended.
  while (word.empty()) {
    if (file == nullptr || !ReadLine(file, line)) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", section,
                  ": the number of entries is missing at the end of the file");
    }
    size_t at = 0;
    word = NextWord(line, at);
  }
  int32_t count = 0;
  const bool number = LeadingInt(word, count);
  if (!number || count < 0) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", section,
                ": the number of entries \"", word, "\" is not a whole number of 0 or more");
  }
  return count;
}

std::string ReadEntryLine(FILE* file, DiagStream* diag, const std::string& section, int32_t i,
                          int32_t count) {
  std::string line;
  if (!ReadLine(file, line) || IsSectionLine(line)) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", section,
                ": the section ends after ", i - 1, " of its ", count, " entries",
                line.empty() ? std::string(" at the end of the file") : " before " + WithoutLineEnd(line));
  }
  return line;
}

std::string CollectBraceEntry(FILE* file, DiagStream* diag, const std::string& section, int32_t i,
                              const std::string& firstLine, int code) {
  // The collected lines keep their line ends, so numbers on neighbouring lines stay separated. An
  // entry closed on its first line reads nothing from the file.
  std::string text = firstLine;
  std::string line;
  while (text.find('}') == std::string::npos) {
    if (!ReadLine(file, line) || IsSectionLine(line)) {
      throw Fatal(
          diag, code, section, ": entry ", i, " has no \"}\"",
          line.empty() ? std::string(" before the end of the file") : " before " + WithoutLineEnd(line),
          ":\n", text);
    }
    text += line;
  }
  return text;
}

bool LineCursor::Int(int32_t& value) {
  char* end = nullptr;
  const long long read = std::strtoll(at_, &end, 10);
  // A failed read leaves both the cursor and value as they were, so the caller can stop with the
  // count so far. The cursor points into the caller's string, which must outlive it.
  if (end == at_) return false;
  value = static_cast<int32_t>(read < INT32_MIN ? INT32_MIN : read > INT32_MAX ? INT32_MAX : read);
  at_ = end;
  return true;
}

bool LineCursor::Double(double& value) {
  char* end = nullptr;
  const double read = std::strtod(at_, &end);
  if (end == at_) return false;
  value = read;
  at_ = end;
  return true;
}

bool LineCursor::Word(std::string& word) {
  while (*at_ != '\0' && std::isspace(static_cast<unsigned char>(*at_))) ++at_;
  const char* begin = at_;
  while (*at_ != '\0' && !std::isspace(static_cast<unsigned char>(*at_))) ++at_;
  word.assign(begin, at_);
  return !word.empty();
}

}  // namespace entry_text
