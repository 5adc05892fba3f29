// SIGINT (interrupt menu request), SIGTERM and SIGHUP (end of the run) and SIGFPE handlers of the
// program.
#pragma once

#include <atomic>

#include "common/error_codes.h"

class ModellApplication;

// The application of the control file being run; null while none is complete.
extern std::atomic<ModellApplication*> CurrentApplication;

// Exit code of a run ended by an arithmetic fault (integer division by zero and the like).
constexpr int kArithmeticFaultCode = error_code::kArithmeticFault;

// Exit code of a process stopped at once by a second SIGTERM or SIGHUP.
constexpr int kStoppedAtOnceCode = 98;

void OnSigInt(int signalNumber);
// Ctrl-C presses taken by this process. A launcher passes a press on to every process, each at
// its own moment: a press that comes while the count of this process is below the count agreed as
// answered (the largest count of all processes at the last agreement) is the late copy of a press
// already answered, and is only counted.
int InterruptPresses();
int AnsweredInterruptPresses();
void SetAnsweredInterruptPresses(int count);
// SIGTERM and SIGHUP, as batch schedulers send them before they end a job: the first asks the run
// to end after the current time step as the interrupt answer 1 does; the second stops the process
// at once with kStoppedAtOnceCode, closing the diagnostics file when it lies between entries.
void OnTermination(int signalNumber);
// Number of SIGTERM and SIGHUP received by this process.
int TerminationRequests();
void InstallTerminationHandlers();
// Once every output of the run is complete and every process has said so: a SIGTERM or SIGHUP
// then ends the process at once and quietly with the run's exit code (a launcher that ends the
// other processes when one has ended sends one).
void MarkRunComplete(int exitCode);
void OnSigFpe(int signalNumber);
void InstallSigIntHandler();
void ResetSigIntHandler();
void InstallSigFpeHandler();
