// The one way to write FATAL, ERROR and WARNING entries. A fatal error writes its FATAL entry,
// then the int code is thrown:
//   throw Fatal(diag, error_code::kGridFileOpen, "still error opening ", file, " - no retry.");
//   Report(diag, "WARNING: ", "station file ", name, " has a row without a readable date");
// An entry whose further lines are entries of their own (the first carries the level prefix,
// the others have none):
//   FatalLines entry(diag, error_code::kStationFilesDiffer);
//   entry.Line("error reading date from stationfiles:");
//   for (const StationFile& file : files) entry.Line("file ", file.fileName, ": YYYY=", ...);
//   throw entry.Code();
// A null diag writes nothing; the code is returned all the same.
#pragma once

#include "common/diagnostics_sink.h"
#include "common/error_codes.h"

// The prefix of a FATAL entry, for the entries after which the run ends otherwise than by
// throwing (a retry note, the last words of main).
inline constexpr const char* kFatalPrefix = "FATAL: ";

// Writes one entry: prefix ("" for none), the pieces in turn, "[end-entry]".
template <typename... Pieces>
void WriteEntry(DiagnosticsSink* diag, const char* prefix, const Pieces&... pieces) {
  if (diag == nullptr) return;
  if (*prefix != '\0') *diag << prefix;
  ((*diag << pieces), ...);
  *diag << "[end-entry]";
}

// Writes the FATAL entry and returns the code to throw.
template <typename... Pieces>
int Fatal(DiagnosticsSink* diag, int code, const Pieces&... pieces) {
  WriteEntry(diag, kFatalPrefix, pieces...);
  return code;
}

// Writes one entry of the given level prefix ("ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ").
template <typename... Pieces>
void Report(DiagnosticsSink* diag, const char* prefix, const Pieces&... pieces) {
  WriteEntry(diag, prefix, pieces...);
}

// An entry written line by line: the first Line carries the prefix, every further Line is an
// entry without one.
class ReportLines {
 public:
  ReportLines(DiagnosticsSink* diag, const char* prefix) : diag_(diag), prefix_(prefix) {}

  template <typename... Pieces>
  ReportLines& Line(const Pieces&... pieces) {
    WriteEntry(diag_, prefix_, pieces...);
    prefix_ = "";
    return *this;
  }

 private:
  DiagnosticsSink* diag_;
  const char* prefix_;
};

// The FATAL form of ReportLines; Code() gives the code to throw after the last line.
class FatalLines : public ReportLines {
 public:
  FatalLines(DiagnosticsSink* diag, int code) : ReportLines(diag, kFatalPrefix), code_(code) {}

  [[nodiscard]] int Code() const { return code_; }

 private:
  int code_;
};
