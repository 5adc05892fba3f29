#include "application/signal_handlers.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "common/sigint_guard.h"
#include "framework/diagstream.h"
#include "application/modellapplication.h"

std::atomic<ModellApplication*> CurrentApplication{nullptr};

namespace {

std::atomic<int> terminationRequests{0};
std::atomic<int> lastTerminationSignal{SIGTERM};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> completedRunCode{-1};
std::atomic<int> interruptPresses{0};
std::atomic<int> answeredPresses{0};

void WriteText(int descriptor, const char* text) {
  if (descriptor < 0) return;
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = ::write(descriptor, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// A fault raised by an instruction (si_code > 0) would be raised again on return: the run ends
// here with a last FATAL entry. A SIGFPE sent by kill() only flags the sub-models.
void FpeAction(int signalNumber, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) {
    WriteText(STDOUT_FILENO, "\nFATAL: arithmetic fault (SIGFPE), program aborted\n");
    WriteText(DiagStream::EmergencyDescriptor(),
              "\t<line level=\"0\" description= \"arithmetic fault (SIGFPE), program aborted\"/>\n</Diag>\n");
    ::_exit(kArithmeticFaultCode);
  }
  OnSigFpe(signalNumber);
}

void WriteStopNotice() {
  WriteText(STDOUT_FILENO, lastTerminationSignal.load() == SIGHUP
                               ? "\nSIGHUP received again! program stopped at once, exit code 98\n"
                               : "\nSIGTERM received again! program stopped at once, exit code 98\n");
}

// The stop at once inside a signal handler: rows still buffered are lost.
[[noreturn]] void StopInHandler() {
  WriteStopNotice();
  DiagStream::CloseFromSignalHandler("program stopped at once by a second SIGTERM or SIGHUP, exit code 98");
  ::_exit(kStoppedAtOnceCode);
}

void OnStopTimer(int) {
  StopInHandler();
}

}  // namespace

void OnSigInt(int signalNumber) {
  std::signal(signalNumber, SIG_IGN);
  ModellApplication* application = CurrentApplication.load();
  if (application == nullptr) return;
  if (interruptPresses.load() < answeredPresses.load()) {
    interruptPresses.fetch_add(1);
    return;
  }
  if (application->commandCode != 0) return;
  interruptPresses.fetch_add(1);
  application->commandCode = 1;
  WriteText(STDOUT_FILENO, "\nCntr-C pressed! please wait...\n\n");
}

int InterruptPresses() {
  return interruptPresses.load();
}

int AnsweredInterruptPresses() {
  return answeredPresses.load();
}

void SetAnsweredInterruptPresses(int count) {
  answeredPresses.store(count);
}

// A Ctrl-C held back by a file access goes to OnSigInt when the access ends, and the guards of
// the readers and writers install OnSigInt afterwards.
namespace {
const bool interruptHandlerRegistered = (SigIntGuard::SetInterruptHandler(OnSigInt), true);
}  // namespace

void OnTermination(int signalNumber) {
  if (const int code = completedRunCode.load(); code >= 0) ::_exit(code);
  const bool hangUp = signalNumber == SIGHUP;
  // Each message in one write: the lines of the processes of an MPI run share one console.
  const int before = terminationRequests.fetch_add(1);
  if (before == 0) {
    WriteText(STDOUT_FILENO,
              hangUp ? "\nSIGHUP received! the run ends after this time step, writing every output...\n\n"
                     : "\nSIGTERM received! the run ends after this time step, writing every output...\n\n");
    return;
  }
  if (before == 1) lastTerminationSignal.store(signalNumber);
  // The second: the time loop stops at its next point between two pieces of work, where no file
  // is being written, after it has written every buffered row; the timer stops a process that
  // does not get there.
  if (before == 1 && CurrentApplication.load() != nullptr) {
    ::alarm(kStopAtOnceGraceSeconds);
    return;
  }
  StopInHandler();
}

int TerminationRequests() {
  return terminationRequests.load();
}

bool StopAtOnceRequested() {
  return terminationRequests.load() >= 2;
}

void AnnounceStopAtOnce(unsigned flushSeconds) {
  ::alarm(flushSeconds);
  WriteStopNotice();
}

void InstallTerminationHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTermination;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction timer {};
  timer.sa_handler = OnStopTimer;
  timer.sa_flags = SA_RESTART;
  sigemptyset(&timer.sa_mask);
  sigaction(SIGALRM, &timer, nullptr);
}

void MarkRunComplete(int exitCode) {
  completedRunCode.store(exitCode < 0 ? 1 : exitCode);
}

void OnSigFpe(int /*signalNumber*/) {
  InstallSigFpeHandler();
  ModellApplication* application = CurrentApplication.load();
  if (application == nullptr) return;
  if (application->FlagFloatingPointError()) WriteText(STDOUT_FILENO, "floating point error\n");
}

void InstallSigIntHandler() {
  SigIntGuard::SetInterruptHandler(OnSigInt);
  SigIntGuard::InstallInterruptHandler();
}

void ResetSigIntHandler() {
  SigIntGuard::GiveDefaultAction();
}

void InstallSigFpeHandler() {
  struct sigaction action {};
  action.sa_sigaction = FpeAction;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
