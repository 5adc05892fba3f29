// What the error helpers need of a diagnostics writer: the insertion operators. The writer of
// the process (DiagStream) implements it; a test can record the pieces instead.
#pragma once

#include <iomanip>
#include <ios>
#include <string>

// Takes an entry piece by piece through overloaded insertions, with text, numbers and stream
// manipulators each reaching an overload by static type. WriteEntry in fatal.h sends prefix,
// pieces and "[end-entry]" through them in that order, so an implementation sees an entry's end
// only as ordinary text.
class DiagnosticsSink {
 public:
  using WidthManipulator = decltype(std::setw(0));
  using FillManipulator = decltype(std::setfill('0'));
  using PrecisionManipulator = decltype(std::setprecision(0));
  using FormatManipulator = std::ios_base& (*)(std::ios_base&);

  virtual DiagnosticsSink& operator<<(const char* text) = 0;
  virtual DiagnosticsSink& operator<<(const std::string& text) = 0;
  virtual DiagnosticsSink& operator<<(char value) = 0;
  // Types without an overload of their own promote to int: a bool true arrives here as 1.
  virtual DiagnosticsSink& operator<<(int value) = 0;
  virtual DiagnosticsSink& operator<<(unsigned int value) = 0;
  virtual DiagnosticsSink& operator<<(long value) = 0;
  virtual DiagnosticsSink& operator<<(unsigned long value) = 0;
  virtual DiagnosticsSink& operator<<(long long value) = 0;
  virtual DiagnosticsSink& operator<<(unsigned long long value) = 0;
  virtual DiagnosticsSink& operator<<(float value) = 0;
  virtual DiagnosticsSink& operator<<(double value) = 0;
  virtual DiagnosticsSink& operator<<(const void* pointer) = 0;
  // The standard leaves the type of std::setw unspecified, hence the decltype alias.
  virtual DiagnosticsSink& operator<<(WidthManipulator manipulator) = 0;
  virtual DiagnosticsSink& operator<<(FillManipulator manipulator) = 0;
  virtual DiagnosticsSink& operator<<(PrecisionManipulator manipulator) = 0;
  // Takes std::hex or std::fixed, but not std::endl, whose signature differs.
  virtual DiagnosticsSink& operator<<(FormatManipulator manipulator) = 0;

 protected:
  DiagnosticsSink() = default;
  // Protected and not virtual: a sink cannot be deleted through this base.
  ~DiagnosticsSink() = default;
  DiagnosticsSink(const DiagnosticsSink&) = default;
  DiagnosticsSink& operator=(const DiagnosticsSink&) = default;
};
