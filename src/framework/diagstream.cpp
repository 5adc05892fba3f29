/*
 * Writes diagnostic entries to the console and to an XML file, both from process 0 only. An entry
 * arrives as a chain of << pieces: a level prefix such as "INFO: " opens it, the end mark closes
 * it, and ProcessPiece keeps the state between them. Outside a parallel region a piece is written
 * at once under the mutex; inside one, each thread collects its pieces and writes them together
 * when the end mark comes. The constructors open the XML document and the destructor closes it.
 * File-wide atomics record whether the file ends with a complete entry, so that a signal handler
 * can close the document instead.
 */
#include "framework/diagstream.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <sstream>

#include "common/error_codes.h"
#include "parallel/communicator.h"
#include "parallel/mpi_environment.h"

namespace {

// Closes an entry. It has to be the last text of its piece, because the code finds it anywhere but
// then cuts the last kEndEntryLength characters.
constexpr const char* kEndEntry = "[end-entry]";
constexpr size_t kEndEntryLength = 11;
constexpr const char* kDefaultName = "Kalvo_Diag.xml";
constexpr const char* kPiNamespace = "http://www.wldelft.nl/fews/PI";
constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kDiagSchema = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

struct LevelPrefix {
  const char* text;
  int32_t level;
};
// A lower level is more severe; an entry reaches the file when its level is not above the
// threshold, so threshold 2 keeps FATAL, ERROR and WARNING.
constexpr LevelPrefix kPrefixes[] = {
    {"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2}, {"INFO: ", 3}, {"DEBUG: ", 4}};
// An entry with this prefix is shown on the console and kept out of the file.
constexpr const char* kSkipPrefix = "SKIP: ";
constexpr const char* kConsolePrefixes[] = {"SKIP: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "FATAL: "};

bool HasPrefix(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool InParallelRegion() {
  // OpenMP reports true only inside an active region, so a region run by a single thread writes
  // directly.
  return omp_in_parallel() != 0;
}

// Pieces of the entry that the current thread builds inside a parallel region.
struct ThreadEntry {
  // The stream that the pieces belong to; null when the thread has no entry in progress.
  DiagStream* owner = nullptr;
  std::vector<std::function<void()>> pieces;
};
thread_local ThreadEntry threadEntry;

// Second descriptor of the diagnostics file for the signal handler, which must not touch the
// stream; -1 while there is none.
std::atomic<int> emergencyDescriptor{-1};
// True while everything written to the file is on disk and ends with a complete entry line.
std::atomic<bool> fileBetweenEntries{false};
// Set once and not reset, so that the closing lines are written from a handler at most once per
// process.
std::atomic<bool> closedFromSignalHandler{false};

// Offset of local time from UTC at the opening of the file, for the end line written from a
// signal handler (where the time zone functions must not be called).
std::atomic<long> localOffsetSeconds{0};

// "2023-11-12T08:05:09" for a time in seconds since 1970 (local time: the offset added), with
// integer arithmetic only (days to year, month, day: the proleptic Gregorian calendar counted
// in 400-year eras from 1 March of year 0). Async-signal-safe.
void FormatTimeStamp(long long seconds, char (&out)[20]) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 needs this step: -1 becomes day -1 with
  // 86399 seconds, 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // 719468 is the number of days from 1 March of year 0 to 1 January 1970. For 0 seconds the lines
  // below give era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and shiftedMonth 10, which is
  // day 1, month 1, year 369 + 1600 + 1 = 1970.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long dayOfEra = z - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, which puts the leap day at the end of the year; January and
  // February are 10 and 11 and belong to the next calendar year.
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const long long fields[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
  const int widths[] = {4, 2, 2, 2, 2, 2};
  const char separators[] = {'-', '-', 'T', ':', ':', '\0'};
  int at = 0;
  for (int k = 0; k < 6; ++k) {
    long long value = fields[k];
    // Digits are filled from the right, which pads with zeros: 8 in width 2 gives "08". The last
    // separator is the terminating null, the 20th character.
    for (int digit = widths[k] - 1; digit >= 0; --digit) {
      out[at + digit] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += widths[k];
    out[at++] = separators[k];
  }
}

// Uses write alone, which a signal handler may call, and goes on after a partial write with the
// rest of the text.
void WriteAll(int descriptor, const char* text) {
  size_t length = std::char_traits<char>::length(text);
  while (length > 0) {
    const ssize_t written = ::write(descriptor, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteEntryLine(std::ostream& out, int32_t level, const std::string& description) {
  out << "\t<line level=\"" << level << "\" description= \"" << description << "\"/>\n";
}

}  // namespace

DiagStream::DiagStream(const std::string& name, int32_t threshold)
    : console(&std::cout), threshold(threshold) {
  // The MPI program numbers its diagnostics file by process.
  Open(name, FailureMode::RetryDefault, parallel::MessagePassing());
}

// An empty name already selects the default one, so a failed opening throws here without a second
// try.
DiagStream::DiagStream() : console(&std::cout), threshold(4) {
  Open("", FailureMode::ThrowAtOnce, parallel::MessagePassing());
}

// The file name is used as given, without the process number, even in an MPI run.
DiagStream::DiagStream(std::ostream& consoleStream, const std::string& name, int32_t threshold)
    : console(&consoleStream), threshold(threshold) {
  Open(name, FailureMode::RetryDefault, false);
}

void DiagStream::Open(const std::string& name, FailureMode mode, bool numberByProcess) {
  fileName = name.empty() ? kDefaultName : name;
  rank = mpi_environment::Rank();
  // The extension is replaced by the process number and .xml: "run.log" on process 0 becomes
  // "run_0.xml".
  if (numberByProcess) {
    size_t dot = fileName.rfind('.');
    std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    fileName = base + "_" + std::to_string(rank) + ".xml";
  }
  // The other processes open no file. An fstream that was never opened still reports good(), so
  // each later write to the file has to test the rank as well.
  if (rank > 0) return;

  fileStream.open(fileName, std::ios::out | std::ios::trunc);
  if (!fileStream.is_open()) {
    if (mode == FailureMode::ThrowAtOnce) {
      ConsolePrefix();
      *console << "Error opening diagnostics output file " << fileName << std::endl;
      throw error_code::kDiagnosticsFileOpen;
    }
    fileStream.clear();
    ConsolePrefix();
    *console << "\n ----- Warning -----\n error opening diagnostics output file " << fileName << std::endl;
    ConsolePrefix();
    *console << "\nusing default name Kalvo_Diag.xml in actual working directory\n -------------------\n\n"
             << std::endl;
    fileName = kDefaultName;
    fileStream.open(fileName, std::ios::out | std::ios::trunc);
    if (!fileStream.is_open()) {
      ConsolePrefix();
      *console << "Error opening diagnostics output file " << fileName << std::endl;
      throw error_code::kDiagnosticsFileOpen;
    }
  }
  // The Diag element stays open while the stream lives; the destructor or CloseFromSignalHandler
  // writes its end tag.
  fileStream << "<?xml version='1.0' encoding='UTF-8'?>\n"
             << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
             << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
             << "xsi:schemaLocation=\"" << kPiNamespace << " " << kDiagSchema << "\">\n";
  WriteEntryLine(fileStream, 3, "Kalvo start at " + TimeStamp());
  fileStream.flush();
  // The first stream that gets here becomes the emergency owner, and only that one updates
  // fileBetweenEntries. O_APPEND puts the handler's text behind everything the stream has flushed,
  // hence the flush above.
  if (emergencyDescriptor.load() < 0) {
    emergencyDescriptor.store(::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    emergencyOwner = true;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    localOffsetSeconds.store(local.tm_gmtoff);
    // Set last, when the descriptor and the time offset that the handler reads are in place.
    fileBetweenEntries.store(fileStream.good());
  }
}

int DiagStream::EmergencyDescriptor() noexcept {
  return emergencyDescriptor.load();
}

// Returns true when it has closed the document, false when an entry is in progress, no descriptor
// exists or the closing was done before. The description is written as it stands, so it must
// already be valid inside a quoted XML attribute.
bool DiagStream::CloseFromSignalHandler(const char* description) noexcept {
  // The exchange takes the flag in one step, so of two handlers running at once only one goes on.
  if (!fileBetweenEntries.exchange(false)) return false;
  const int descriptor = emergencyDescriptor.load();
  if (descriptor < 0 || closedFromSignalHandler.exchange(true)) return false;
  char stamp[20];
  FormatTimeStamp(static_cast<long long>(std::time(nullptr)) + localOffsetSeconds.load(), stamp);
  WriteAll(descriptor, "\t<line level=\"2\" description= \"");
  WriteAll(descriptor, description);
  WriteAll(descriptor, "\"/>\n\t<line level=\"3\" description= \"Kalvo finished at ");
  WriteAll(descriptor, stamp);
  WriteAll(descriptor, "\"/>\n</Diag>\n");
  return true;
}

DiagStream::~DiagStream() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The collected pieces hold a pointer to this stream and must not run after its end.
  if (threadEntry.owner == this) {
    threadEntry.owner = nullptr;
    threadEntry.pieces.clear();
  }
  if (rank != 0) return;
  if (emergencyOwner) {
    // The flag is cleared before the descriptor is closed, so a signal arriving from here on finds
    // nothing to write to.
    fileBetweenEntries.store(false);
    int descriptor = emergencyDescriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
  }
  if (!fileStream.good()) return;
  // An entry that was started in the file but got no end mark is closed here to keep the XML
  // well-formed.
  if (!entryPending && !suppressed) fileStream << "\"/>\n";
  WriteEntryLine(fileStream, 3, "Kalvo finished at " + TimeStamp());
  fileStream << "</Diag>\n";
  fileStream.close();
}

void DiagStream::ConsolePrefix() {
  *console << "(mpi-rank " << std::setw(2) << rank << ") ";
}

void DiagStream::FlushConsole() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (rank == 0) console->flush();
}

std::string DiagStream::TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream out;
  // The stamp is built in its own stream, which leaves fill and width of the console and the file
  // unchanged.
  out << std::setfill('0') << std::setw(4) << local.tm_year + 1900 << '-' << std::setw(2) << local.tm_mon + 1
      << '-' << std::setw(2) << local.tm_mday << 'T' << std::setw(2) << local.tm_hour << ':' << std::setw(2)
      << local.tm_min << ':' << std::setw(2) << local.tm_sec;
  std::string stamp = out.str();
  return stamp.substr(0, stamp.find(' '));
}

namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i], 0 when there is none.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  // Past the end of the text this gives 0, which no continuation range accepts, so a truncated
  // sequence yields 0.
  const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = byte(i);
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 lie beyond U+10FFFF;
  // both fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrower ranges of the second byte exclude overlong forms (0xE0, 0xF0), surrogates
    // (0xED) and values above U+10FFFF (0xF4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned next = byte(i + k);
    const unsigned first = k == 1 ? low : 0x80;
    const unsigned last = k == 1 ? high : 0xBF;
    if (next < first || next > last) return 0;
  }
  return length;
}

}  // namespace

std::string DiagStream::Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The file is UTF-8: a well-formed sequence is copied, any other byte becomes the character
      // reference of its Latin-1 reading ("\366" gives "&#246;").
      const size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
      } else {
        out.append(text, i, length);
        // The loop adds the last step itself.
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\n':
        // A line break becomes a semicolon, which keeps each description on one line of the file.
        out += ';';
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '-':
        // A run of three or more dashes shrinks to two.
        if (out.size() >= 2 && out[out.size() - 1] == '-' && out[out.size() - 2] == '-') break;
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Moves the entry state on by one piece and leaves its escaped text, without the prefix, in
// lastText for InsertNow. Null stands for an empty piece: the value inserters pass it to start a
// pending entry before they write the value themselves.
void DiagStream::ProcessPiece(const char* text) {
  std::string work = text != nullptr ? text : "";
  // -1 means that the piece has no prefix and continues the current entry or starts one without a
  // level.
  int32_t newLevel = -1;
  bool skip = false;
  for (const LevelPrefix& prefix : kPrefixes) {
    if (HasPrefix(work, prefix.text)) {
      newLevel = prefix.level;
      work.erase(0, std::char_traits<char>::length(prefix.text));
      break;
    }
  }
  if (newLevel < 0 && HasPrefix(work, kSkipPrefix)) {
    skip = true;
    newLevel = 5;
    work.erase(0, std::char_traits<char>::length(kSkipPrefix));
  }

  auto startLine = [this] {
    if (rank == 0 && fileStream.good() && level <= threshold) {
      fileStream << "\t<line level=\"" << level << "\" description= \"";
    }
  };

  if (newLevel >= 0) {
    // A prefix in the middle of an entry starts a new one, so the line still open in the file is
    // closed first.
    if (!entryPending && !suppressed && rank == 0 && fileStream.good()) {
      fileStream << "\"/>\n";
      fileStream.flush();
    }
    level = newLevel;
    suppressed = skip || threshold < level;
    if (!skip) startLine();
    entryPending = false;
  } else if (entryPending) {
    // An entry that starts without a prefix counts as DEBUG.
    level = 4;
    suppressed = threshold < level;
    startLine();
    entryPending = false;
  } else {
    suppressed = threshold < level;
  }

  std::string escaped = Escape(work);
  if (escaped.find(kEndEntry) != std::string::npos) {
    // The mark contains nothing that Escape changes, so its length still fits here. "INFO:
    // a<b[end-entry]" leaves a&lt;b followed by the closing quote and bracket.
    escaped.erase(escaped.size() - kEndEntryLength);
    escaped += "\"/>";
  }
  lastText = std::move(escaped);
}

// Writes one text piece to both outputs; the caller holds the mutex. The console receives it
// unescaped, without its prefix and whatever its level, while the file depends on the state set by
// ProcessPiece.
void DiagStream::InsertNow(const char* text) {
  // Cleared before the first write, so that a signal in the middle of the entry does not append to
  // a half-written line.
  if (emergencyOwner) fileBetweenEntries.store(false);
  std::string piece = text != nullptr ? text : "";
  bool endsEntry = piece.find(kEndEntry) != std::string::npos;
  if (rank == 0) {
    std::string consoleText = piece;
    if (endsEntry) consoleText.erase(consoleText.size() - kEndEntryLength);
    for (const char* prefix : kConsolePrefixes) {
      if (HasPrefix(consoleText, prefix)) {
        consoleText.erase(0, std::char_traits<char>::length(prefix));
        break;
      }
    }
    if (!consoleText.empty()) *console << consoleText;
  }
  ProcessPiece(piece.c_str());
  // Has to be read after ProcessPiece, which decides whether the entry is suppressed.
  bool toFile = rank == 0 && fileStream.good() && !suppressed;
  if (toFile) fileStream << lastText;
  if (endsEntry) {
    if (rank == 0) {
      *console << '\n';
      console->flush();
      if (parallel::MessagePassing()) ConsolePrefix();
    }
    if (toFile) fileStream << '\n';
    if (rank == 0 && fileStream.good()) fileStream.flush();
    // The next piece starts a new entry. The suppression ends with the entry it belonged to.
    entryPending = true;
    suppressed = false;
    // Set only after the flush above, when the entry has left the stream's buffer, and only while
    // the stream is good.
    if (emergencyOwner) fileBetweenEntries.store(rank == 0 && fileStream.good());
  }
}

// Numbers, pointers and manipulators go to both streams through the same <<; a suppressed entry
// leaves the file out. The value is written without Escape, unlike text and single characters.
template <typename Value>
void DiagStream::InsertValueNow(const Value& value) {
  if (emergencyOwner) fileBetweenEntries.store(false);
  if (rank == 0) *console << value;
  ProcessPiece(nullptr);
  if (rank == 0 && fileStream.good() && !suppressed) fileStream << value;
}

void DiagStream::ClaimThreadEntry() {
  // A thread collects for one stream at a time; pieces left over from another stream's unfinished
  // entry are dropped.
  if (threadEntry.owner != this) {
    threadEntry.pieces.clear();
    threadEntry.owner = this;
  }
}

// Runs all pieces of the entry under one lock, so entries of different threads do not mix. It is
// reached only through a text piece with the end mark, so an entry begun in a parallel region has
// to be ended there by the same thread.
void DiagStream::FlushThreadEntry() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::vector<std::function<void()>> pieces;
  // The swap empties the thread's list before the pieces run, ready for its next entry.
  pieces.swap(threadEntry.pieces);
  threadEntry.owner = nullptr;
  for (auto& piece : pieces) piece();
}

template <typename Value>
DiagStream& DiagStream::Insert(const Value& value) {
  if (InParallelRegion()) {
    ClaimThreadEntry();
    // The value is captured by copy because the piece runs later, when the caller's variable may
    // have changed or gone.
    threadEntry.pieces.push_back([this, value] { InsertValueNow(value); });
    return *this;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InsertValueNow(value);
  return *this;
}

DiagStream& DiagStream::operator<<(const char* text) {
  if (InParallelRegion()) {
    // The text is copied for the same reason: the pointer may no longer be valid when the entry is
    // flushed.
    std::string piece = text != nullptr ? text : "";
    ClaimThreadEntry();
    bool endsEntry = piece.find(kEndEntry) != std::string::npos;
    threadEntry.pieces.push_back([this, piece] { InsertNow(piece.c_str()); });
    if (endsEntry) FlushThreadEntry();
    return *this;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InsertNow(text);
  return *this;
}

DiagStream& DiagStream::operator<<(const std::string& text) {
  // Passing c_str() ends the text at its first null character.
  return *this << text.c_str();
}

void DiagStream::InsertCharNow(char value) {
  if (emergencyOwner) fileBetweenEntries.store(false);
  if (rank == 0) *console << value;
  ProcessPiece(nullptr);
  // A single character goes to the file escaped, so that the document stays well-formed.
  if (rank == 0 && fileStream.good() && !suppressed) fileStream << Escape(std::string(1, value));
}

DiagStream& DiagStream::operator<<(char value) {
  if (InParallelRegion()) {
    ClaimThreadEntry();
    threadEntry.pieces.push_back([this, value] { InsertCharNow(value); });
    return *this;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  InsertCharNow(value);
  return *this;
}

DiagStream& DiagStream::operator<<(int value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(unsigned int value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(long value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(unsigned long value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(long long value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(unsigned long long value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(float value) {
  // Widened to double, so both types print alike; with precision 9, 0.1f appears as 0.100000001.
  return Insert(static_cast<double>(value));
}
DiagStream& DiagStream::operator<<(double value) {
  return Insert(value);
}
DiagStream& DiagStream::operator<<(const void* pointer) {
  // Only the address is kept and printed, never what it points to.
  return Insert(pointer);
}
DiagStream& DiagStream::operator<<(WidthManipulator manipulator) {
  // Manipulators are queued like values, so inside a parallel region they take effect at their
  // place in the entry. As the first piece, one starts a DEBUG entry just as a value does.
  return Insert(manipulator);
}
DiagStream& DiagStream::operator<<(FillManipulator manipulator) {
  return Insert(manipulator);
}
DiagStream& DiagStream::operator<<(PrecisionManipulator manipulator) {
  return Insert(manipulator);
}
DiagStream& DiagStream::operator<<(FormatManipulator manipulator) {
  return Insert(manipulator);
}
