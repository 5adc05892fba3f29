#include "application/program_start.h"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <thread>

#include "application/modellapplication.h"
#include "application/signal_handlers.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"

namespace {

constexpr const char* kUsage =
    "\nusage: kalvovz[o]<32|64>|kalvompi64 <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th "
    "cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
    "[-dumpmode [-closeAfterDump|-repairAfterDump]]\n";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void WriteBanner(DiagStream& diag) {
  diag << std::string(76, '-') << "[end-entry]";
  diag << (parallel::MessagePassing() ? "Kalvo-Rix (MPI) " : "Kalvo-Rix (OpenMP) ") << "[end-entry]";
  diag << "64-bit Version on Linux "
       << "[end-entry]";
  diag << "Version: " << VersionText() << "[end-entry]";
  diag << "Kalvo - distributed hydrological model of the water balance and runoff of river basins\n"
       << "grid-based soil water (Richards equation), snow, glaciers, groundwater and discharge routing\n"
       << "this program comes without any warranty; use its results with the care that models need\n"
       << std::string(75, '-') << "[end-entry]";
  diag.FlushConsole();
}

void ReportOpenMPThreads(int rank) {
#pragma omp parallel
  {
    std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
    if (omp_get_thread_num() == 0) {
      std::printf("*** There are %d OpenMP threads total for MPI process %d\n", omp_get_num_threads(), rank);
    }
  }
  std::fflush(nullptr);
}

// The usage text as a FATAL entry and the dump options as an INFO entry; returns the code to throw.
int WriteUsage(DiagStream& diag) {
  const int code = Fatal(&diag, error_code::kNoArguments, kUsage);
  diag
      << "INFO: \n-dumpmode: if soil moisture or soil temperatures or hydraulic head (all in Richards "
         "approach "
         "only) leave the expected range, a dumpfile is written containing the actual internal registers "
         "(can "
         "be used for debugging) "
      << "\n-closeAfterDump: Kalvo stops the program execution immediately (usefull to prevent the hard disk "
         "from being filled up with dumpfiles)"
      << "\n-repairAfterDump: let Kalvo try to repair the unexpected results, e.g. a soil temperature that "
         "is "
         "higher or lower than that of both neighboring soil layers will be set to the maxumum/minimum of "
         "the "
         "neighboring layers etc. Although the error is repaired it may well happen that the hard disk is "
         "flooded with other dump files."
      << "[end-entry]";
  return code;
}

// The shell sees an exit code modulo 256: codes outside 0..255 name the code it will see.
std::string ShellCodeNote(int code) {
  if (code >= 0 && code <= 255) return "";
  return " (the shell sees " + std::to_string(code & 0xff) + ")";
}

// How long the processes wait for each other at an error before one that has not come is taken
// to be still at work, and the run is aborted.
constexpr double kErrorAgreementSeconds = 5;

// The end at an error. An error that every process meets (at start-up, or in data that all of them
// read) ends every process together, with process 0's code, so that every launcher reports that
// code; an error that only some processes meet aborts the run with its code, since the others wait
// in an exchange that never completes.
[[noreturn]] void EndWithError(int code) {
  if (!parallel::ProcessesStarted()) std::exit(code);
  int agreed = code;
  if (parallel::AllProcessesFailed(agreed, kErrorAgreementSeconds)) {
    std::fflush(nullptr);
    MarkRunComplete(agreed);
    parallel::EndProcesses();
    std::exit(agreed);
  }
  parallel::AbortProcesses(code);
  std::exit(code);
}

int RunControlFiles(DiagStream& diag, const ProcessOptions& options, int argc, char** argv) {
  int exitCode = 0;
  for (int i = 1; i < argc; ++i) {
    if (!IsControlFileArgument(options, argc, argv, i)) continue;
    auto application = std::make_unique<ModellApplication>(&diag, argc, argv, i);
    CurrentApplication.store(application.get());
    exitCode = 0;
    InstallSigIntHandler();
    InstallSigFpeHandler();
    exitCode = application->run();
    application->ClearMemory();
    // A second SIGTERM or SIGHUP during the end of the run: every output is written, the process
    // stops with 98.
    application->StopIfAskedAtOnce(true);
    CurrentApplication.store(nullptr);
    if (application->endedByTermination) break;
  }
  return exitCode;
}

}  // namespace

std::string ToUpperString(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string VersionText() {
  std::string version = "Richards 10.07.02, last change: 12 Nov 2023, 01:24 compiled at ";
  version += __DATE__;
  version += ", ";
  version += __TIME__;
  std::erase(version, '$');
  return version;
}

ProcessOptions ScanProcessOptions(int argc, char** argv) {
  ProcessOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (StartsWith(argument, "-diaglevel:")) {
      options.levelIndex = i;
      std::string word = ToUpperString(argument.substr(11));
      const char* words[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
      options.threshold = 4;
      for (int level = 0; level < 5; ++level) {
        if (word == words[level]) options.threshold = level;
      }
    } else if (StartsWith(argument, "-diagfile:")) {
      options.fileIndex = i;
      options.diagnosticsFileName = argument.substr(10);
    } else if (StartsWith(argument, "-mode:")) {
      options.modeIndex = i;
    }
  }
  return options;
}

bool IsControlFileArgument(const ProcessOptions& options, int /*argc*/, char** argv, int i) {
  if (i == options.levelIndex || i == options.fileIndex || i == options.modeIndex) return false;
  std::string argument = argv[i];
  for (const char* dumpOption : {"-dumpmode", "-closeAfterDump", "-repairAfterDump"}) {
    if (argument.find(dumpOption) != std::string::npos) return false;
  }
  return true;
}

int KalvoMain(int argc, char** argv) {
  parallel::StartProcesses(argc, argv);
  const int rank = parallel::Communicator::World().Rank();
  const int size = parallel::Communicator::World().Size();
  const ProcessOptions options = ScanProcessOptions(argc, argv);

  std::unique_ptr<DiagStream> diag;
  try {
    diag = std::make_unique<DiagStream>(options.diagnosticsFileName, options.threshold);
  } catch (int code) {
    if (rank == 0) std::cout << "Program aborted with exit code " << code << ShellCodeNote(code) << std::endl;
    EndWithError(code);
  }
  CurrentApplication.store(nullptr);
  InstallTerminationHandlers();
  // Command 2 of the interrupt menu: the diagnostics file is closed and the process ends at once,
  // without end-of-run output. Every process carries out the answer of process 0 at the same
  // point, so they end MPI together: a launcher then reports the code of every process, instead of
  // killing the others once the first has left.
  DiagStream* writer = diag.get();
  ModellApplication::stopProcess = [writer, &diag](int code) {
    if (diag.get() == writer) diag.reset();
    std::fflush(nullptr);
    if (parallel::Communicator::World().Several()) {
      MarkRunComplete(code);
      parallel::Communicator::World().Barrier();
      parallel::EndProcesses();
    }
    std::_Exit(code);
  };

  ModellApplication::stopProcessAlone = [writer, &diag](int code) {
    if (diag.get() == writer) diag.reset();
    std::fflush(nullptr);
    std::_Exit(code);
  };

  int exitCode = 0;
  try {
    WriteBanner(*diag);
    if (parallel::MessagePassing()) {
      if (rank == 0) {
        *diag << "\n this is the MPI-Version of Kalvo, here is instance " << 1 << " of " << size
              << "[end-entry]";
      } else {
        std::printf("\n this is the MPI-Version of Kalvo, here is instance %d of %d\n", rank + 1, size);
      }
      ReportOpenMPThreads(rank);
      diag->FlushConsole();
    }
    if (argc < 2) {
      throw WriteUsage(*diag);
    }
    exitCode = RunControlFiles(*diag, options, argc, argv);
  } catch (int code) {
    Report(diag.get(), kFatalPrefix, "Exception ", code, " caught at top level!");
    Report(diag.get(), kFatalPrefix, "Program aborted with exit code ", code, ShellCodeNote(code));
    CurrentApplication.store(nullptr);
    diag.reset();
    EndWithError(code);
  } catch (const std::bad_alloc&) {
    // A request for memory that no reader or module foresaw: the run ends as at a FATAL entry of
    // code 1, with a complete diagnostics file.
    const int code = error_code::kOutOfMemory;
    Report(diag.get(), kFatalPrefix, "out of memory: a request for memory was refused (std::bad_alloc); "
           "the input is larger than this machine can hold");
    Report(diag.get(), kFatalPrefix, "Program aborted with exit code ", code, ShellCodeNote(code));
    CurrentApplication.store(nullptr);
    diag.reset();
    EndWithError(code);
  }

  // Every process ends with the code of the run, so that each launcher reports it.
  if (size > 1) exitCode = parallel::Communicator::World().MaximumOverAll(exitCode);
  *diag << "exitcode " << exitCode << "[end-entry]";
  *diag << "o.k.\n\nthe end."
        << "[end-entry]";
  // The diagnostics file is complete before any process leaves: a launcher may end the others as
  // soon as one of them returns a code other than 0.
  diag.reset();
  parallel::Communicator::World().Barrier();
  MarkRunComplete(exitCode);
  parallel::EndProcesses();
  return exitCode;
}
