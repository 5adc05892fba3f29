// SIGINT (interrupt menu request), SIGTERM and SIGHUP (end of the run) and SIGFPE handlers of the
// program.
#pragma once

#include <atomic>

class ModellApplication;

// The application of the control file being run; null while none is complete.
extern std::atomic<ModellApplication*> CurrentApplication;

// Exit code of a run ended by an arithmetic fault (integer division by zero and the like).
constexpr int kArithmeticFaultCode = 136;

// Exit code of a process stopped at once by a second SIGTERM or SIGHUP.
constexpr int kStoppedAtOnceCode = 98;

void OnSigInt(int signalNumber);
// SIGTERM and SIGHUP, as batch schedulers send them before they end a job: the first asks the run
// to end after the current time step as the interrupt answer 1 does; the second stops the process
// at once with kStoppedAtOnceCode, closing the diagnostics file when it lies between entries.
void OnTermination(int signalNumber);
// Number of SIGTERM and SIGHUP received by this process.
int TerminationRequests();
void InstallTerminationHandlers();
void OnSigFpe(int signalNumber);
void InstallSigIntHandler();
void ResetSigIntHandler();
void InstallSigFpeHandler();
