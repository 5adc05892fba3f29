// Diagnostics writer of the process: console echo and the XML diagnostics file.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class DiagStream {
 public:
  using WidthManipulator = decltype(std::setw(0));
  using FillManipulator = decltype(std::setfill('0'));
  using PrecisionManipulator = decltype(std::setprecision(0));
  using FormatManipulator = std::ios_base& (*)(std::ios_base&);

  // The writer of the program: name ("" for the default) and file threshold 0..4.
  DiagStream(const std::string& name, int32_t threshold);
  // Threshold 4, default name numbered by process, no retry under the default name.
  DiagStream();
  // Explicit console; the name is used as given and the default name is tried on failure.
  DiagStream(std::ostream& console, const std::string& name, int32_t threshold);
  ~DiagStream();

  DiagStream(const DiagStream&) = delete;
  DiagStream& operator=(const DiagStream&) = delete;

  DiagStream& operator<<(const char* text);
  DiagStream& operator<<(const std::string& text);
  DiagStream& operator<<(char value);
  DiagStream& operator<<(int value);
  DiagStream& operator<<(unsigned int value);
  DiagStream& operator<<(long value);
  DiagStream& operator<<(unsigned long value);
  DiagStream& operator<<(long long value);
  DiagStream& operator<<(unsigned long long value);
  DiagStream& operator<<(float value);
  DiagStream& operator<<(double value);
  DiagStream& operator<<(const void* pointer);
  DiagStream& operator<<(WidthManipulator manipulator);
  DiagStream& operator<<(FillManipulator manipulator);
  DiagStream& operator<<(PrecisionManipulator manipulator);
  DiagStream& operator<<(FormatManipulator manipulator);

  const std::string& FileName() const { return fileName; }
  int32_t Threshold() const { return threshold; }
  std::ostream& Console() { return *console; }
  void FlushConsole();

  // A descriptor on the diagnostics file for a last entry written from a signal handler; -1
  // when there is none. Async-signal-safe.
  static int EmergencyDescriptor() noexcept;
  // Ends the diagnostics file from a signal handler with one WARNING entry (description already
  // escaped) and the closing tag, when the file lies between two complete entries; false when
  // that is not certain (an entry is being written) or there is no file. Async-signal-safe; the
  // process must end right after it.
  static bool CloseFromSignalHandler(const char* description) noexcept;

  // Escaped form of a text piece for the file (also used for single characters).
  static std::string Escape(const std::string& text);
  // "2023-11-12T08:05:09" for the current local time.
  static std::string TimeStamp();

 private:
  enum class FailureMode { RetryDefault, ThrowAtOnce };

  void Open(const std::string& name, FailureMode mode, bool numberByProcess);
  void ProcessPiece(const char* text);
  void ConsolePrefix();

  // Pieces written from inside an OpenMP parallel region are collected per thread and written
  // as a whole when the thread ends its entry, so that entries of threads never interleave.
  template <typename Value>
  DiagStream& Insert(const Value& value);
  void InsertNow(const char* text);
  template <typename Value>
  void InsertValueNow(const Value& value);
  void InsertCharNow(char value);
  void ClaimThreadEntry();
  void FlushThreadEntry();

  int32_t rank = 0;
  std::ofstream fileStream;
  std::ostream* console;
  bool entryPending = true;
  bool suppressed = false;
  int32_t level = 0;
  std::string lastText;
  std::string fileName;
  int32_t threshold = 4;
  // This writer opened the descriptor for entries written from signal handlers.
  bool emergencyOwner = false;

  std::recursive_mutex mutex;
};
