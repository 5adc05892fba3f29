// Application object: the coupling with an outside model (the synchronisation wait, the exchange
// of each coupling period, the answer file) and the end of a run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "application/modellapplication.h"
#include "application/signal_handlers.h"
#include "config/defaultini.h"
#include "parallel/communicator.h"
#include "unsatzone/unsatzonmodellklasse.h"

long ModellApplication::BusyWait(long ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return static_cast<long>(now);
}

ModellApplication::SynchronisationLine ModellApplication::ReadSynchronisationFile(const std::string& fileName) {
  SynchronisationLine read;
  std::FILE* file = std::fopen(fileName.c_str(), "r");
  if (file == nullptr) return read;
  read.found = true;
  int c;
  while (read.line.size() < 2399 && (c = std::fgetc(file)) != EOF && c != '\n')
    read.line.push_back(static_cast<char>(c));
  std::fclose(file);
  const size_t at = read.line.find("Command=");
  if (at == std::string::npos) return read;
  read.complete = read.line.find(';', at + 8) != std::string::npos;
  for (size_t k = at + 8; k < read.line.size(); ++k) {
    const unsigned char ch = static_cast<unsigned char>(read.line[k]);
    if (!std::isalnum(ch) && ch != '_') break;
    read.word.push_back(static_cast<char>(ch));
  }
  return read;
}

int ModellApplication::WaitForFile(const std::string& fileName, long pollInterval) {
  try {
    *diag << "waiting for external synchronisation file " << fileName << "...";
    // The entry shows on the console while the wait goes on.
    diag->FlushConsole();
    // A file without a complete command line is waited for as a missing one, as long as the
    // partner goes on writing it; unchanged for the limit, it ends the run.
    using Clock = std::chrono::steady_clock;
    const double limit = std::max(incompleteSynchronisationSeconds, 10 * static_cast<double>(pollInterval) / 1000);
    std::string incompleteLine;
    Clock::time_point incompleteSince;
    bool incomplete = false;
    SynchronisationLine read = ReadSynchronisationFile(fileName);
    while (!read.complete) {
      if (read.found) {
        if (!incomplete || read.line != incompleteLine) {
          incomplete = true;
          incompleteLine = read.line;
          incompleteSince = Clock::now();
        } else if (std::chrono::duration<double>(Clock::now() - incompleteSince).count() >= limit) {
          *diag << "[end-entry]";
          Fatal(diag, error_code::kCouplingCommand, "synchronisation file ", fileName,
                " holds no complete command line after ", limit, " s: its first line is \"", read.line,
                "\"; expected Command= followed by SaveAndContinue, Continue, Finish or StopWithoutSaving and \";\"");
          return kUnknownCommand;
        }
      } else {
        incomplete = false;
      }
      // A SIGTERM or SIGHUP ends the wait: the run ends before the step that waited.
      StopIfAskedAtOnce();
      if (TerminationRequests() > 0) {
        *diag << " not found: a termination signal (SIGTERM or SIGHUP) ends the wait"
              << "[end-entry]";
        diag->FlushConsole();
        return 0;
      }
      if (commandCode != 0) {
        commandCode = 0;
        *diag << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
              << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                 "one of "
                 "the above options: "
              << "[end-entry]";
        diag->FlushConsole();
        commandCode = ReadAnswer();
        if (commandCode == 2) throw error_code::kCancelledByUser;
        if (commandCode > 3) commandCode = 0;
        InstallSigIntHandler();
      }
      if (pollInterval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollInterval));
      InstallSigIntHandler();
      read = ReadSynchronisationFile(fileName);
    }
    *diag << "found it! "
          << "[end-entry]";
    const std::string& word = read.word;
    if (!word.empty()) {
      if (word.find("SaveAndContinue") != std::string::npos) {
        commandCode = 3;
      } else if (word.find("Continue") != std::string::npos) {
        commandCode = 0;
      } else if (word.find("Finish") != std::string::npos) {
        commandCode = 1;
      } else if (word.find("StopWithoutSaving") != std::string::npos) {
        commandCode = 2;
      } else {
        // A command that the model does not know is not taken as the last one: the controller
        // asked for something else than the run would do.
        Fatal(diag, error_code::kCouplingCommand, "synchronisation file ", fileName, ": the command \"", word,
              "\" is unknown; expected Command= followed by SaveAndContinue, Continue, Finish or "
              "StopWithoutSaving");
        return kUnknownCommand;
      }
    }
    return 1;
  } catch (int code) {
    throw Fatal(diag, code, "Exception in Modellapplication::WaitForFile() caught!");
  }
}

void ModellApplication::WriteSemaphoreFile(const std::string& fileName, const std::string& text,
                                           DiagnosticsSink* diag) {
  // A temporary file of its own beside the answer, created new (never through a link that lies in
  // the way), so that the rename is atomic and no other writer shares it.
  const size_t slash = fileName.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  std::string temporary = directory + "Kalvo_Rix_temporary_semaphore.file.XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    Report(diag, "ERROR: ", "cannot create a temporary file beside the answer file ", fileName, " (",
           std::strerror(errno), "); the answer is not written");
    return;
  }
  temporary = name.data();
  size_t done = 0;
  bool failed = false;
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failed = true;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (::close(descriptor) != 0) failed = true;
  if (failed) {
    Report(diag, "ERROR: ", "cannot write the answer file ", fileName, " through ", temporary, " (",
           std::strerror(errno), ")");
    ::unlink(temporary.c_str());
    return;
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
    Report(diag, "ERROR: ", "cannot move ", temporary, " to the answer file ", fileName, " (",
           std::strerror(errno), ")");
    ::unlink(temporary.c_str());
  }
}

// Step of the time loop before the command: waits for the outside model when this step starts a
// coupling period, takes its command and reads its grids.
void ModellApplication::Synchronise() {
  if (routingOnly || !defaults->CouplingActive()) return;
  couplingLetter = defaults->GetExternalGridMode();
  bool synchronise = couplingLetter == 'I';
  if (couplingLetter == 'H') synchronise = date.hour != lastSyncHour;
  if (couplingLetter == 'D') synchronise = date.day != lastSyncDay;
  if (couplingLetter == 'M') synchronise = date.month != lastSyncMonth;
  if (couplingLetter == 'Y') synchronise = date.year != lastSyncYear;
  if (!synchronise) return;
  const parallel::Communicator& world = parallel::Communicator::World();
  int found = 1;
  if (world.Rank() == 0) found = WaitForFile(defaults->GetSemaphoreFileName(), defaults->GetWaitInterval());
  // Process 0's outcome of the wait: every process ends the run before this step when a
  // termination signal ended it, and together with the code of an unknown command.
  found = world.ShareOutcome(found);
  if (found == kUnknownCommand) throw error_code::kCouplingCommand;
  if (found == 0) {
    endedByTermination = true;
    waitEndedByTermination = true;
    Report(diag, "WARNING: ",
           "termination signal (SIGTERM or SIGHUP) received while waiting for the synchronisation file: the run "
           "ends before this time step, writing every output of the steps before it");
    return;
  }
  int command = commandCode;
  world.ReduceToRoot(&command, 1, parallel::Reduction::Maximum);
  world.Broadcast(command);
  commandCode = command;
  agreedCommand = command;
  lastSyncHour = date.hour;
  lastSyncDay = date.day;
  lastSyncMonth = date.month;
  lastSyncYear = date.year;
  defaults->ReadExternalGrids(date.year, date.month, date.day, date.hour);
  if (defaults->HasExternalGWTable()) unsatzone->ApplyExternalGWTable(defaults->GetExternalTimeStep());
}

// Step of the time loop after the end test: the output of a completed coupling period and the
// answer to the outside model; otherwise the step is accumulated.
void ModellApplication::AnswerCoupling() {
  if (routingOnly || !defaults->CouplingActive()) return;
  ModelDate next = date;
  if (VariableCount() > 0) ReadVariableDate(1, next);
  couplingLetter = defaults->GetExternalGridMode();
  const bool ending = endFlag != 0;
  const bool newHour = next.hour != lastSyncHour || ending;
  const bool newDay = next.day != lastSyncDay || ending;
  const bool newMonth = next.month != lastSyncMonth || ending;
  const bool newYear = next.year != lastSyncYear || ending;
  bool complete = couplingLetter == 'I' || ending;
  if (couplingLetter == 'H') complete = complete || newHour;
  if (couplingLetter == 'D') complete = complete || newDay;
  if (couplingLetter == 'M') complete = complete || newMonth;
  if (couplingLetter == 'Y') complete = complete || newYear;
  if (!complete) {
    defaults->AccumulateCouplingStatistics();
    return;
  }
  defaults->WriteCouplingOutput(static_cast<int32_t>(next.hour), static_cast<int32_t>(next.day),
                                static_cast<int32_t>(next.month), static_cast<int32_t>(next.year), newHour,
                                newDay, newMonth, newYear);
  const parallel::Communicator& world = parallel::Communicator::World();
  if (world.Rank() == 0) {
    const std::string& answer = defaults->GetInformSemaphoreFileName();
    if (ending) {
      WriteSemaphoreFile(answer, "Command=Finish;", diag);
      WriteSemaphoreFile(answer + "_Done", "Command=Finish;", diag);
    } else {
      WriteSemaphoreFile(answer, defaults->GetInformSemaphoreContent(), diag);
    }
  }
  world.Barrier();
}

void ModellApplication::ClearMemory() {
  try {
    *diag << "reached end of simulation sucessfully"
          << "[end-entry]";
    FlushAtEnd();
    ReleaseModules();
    *diag << "o.k.\n"
          << "[end-entry]";
    *diag << "deleting modules..."
          << "[end-entry]";
    DestroyModules();
  } catch (int code) {
    throw Fatal(diag, code, "Exception in Modellapplication::ClearMemory() caught!");
  }
}
