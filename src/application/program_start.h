// The program: process options, banners, the loop over control files and the top-level handler.
#pragma once

#include <cstdint>
#include <string>

// The process-wide options of the command line; positions are 0 when the option is absent.
struct ProcessOptions {
  int levelIndex = 0;
  int fileIndex = 0;
  int modeIndex = 0;
  int32_t threshold = 4;
  std::string diagnosticsFileName;
};

ProcessOptions ScanProcessOptions(int argc, char** argv);
// True when argument i names a control file (not a process option or a dump option).
bool IsControlFileArgument(const ProcessOptions& options, int argc, char** argv, int i);
std::string ToUpperString(std::string text);
// "Richards ... compiled at <date>, <time>" without any "$".
std::string VersionText();

// Runs the whole program and returns the exit code of the process.
int KalvoMain(int argc, char** argv);
