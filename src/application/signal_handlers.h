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
// to end after the current time step as the interrupt answer 1 does; the second asks it to stop at
// once with kStoppedAtOnceCode, which the time loop does at its next point between two pieces of
// work, after it has written every buffered row (no row is lost and none is torn); a third stops
// the process in the handler, closing the diagnostics file when it lies between entries.
void OnTermination(int signalNumber);
// Number of SIGTERM and SIGHUP received by this process.
int TerminationRequests();
// True once a second SIGTERM or SIGHUP has asked this process to stop at once.
bool StopAtOnceRequested();
// Seconds that a process asked to stop at once has to reach a point between two pieces of work;
// a process held longer (in a file that does not take its bytes, in an exchange with a process
// that has stopped) is stopped by the timer, as a third signal would.
constexpr unsigned kStopAtOnceGraceSeconds = 3;
// The console line of the stop at once ("SIGTERM received again! program stopped at once, exit
// code 98"), and the time granted for the flush of the buffered rows that comes before it.
void AnnounceStopAtOnce(unsigned flushSeconds);
void InstallTerminationHandlers();
// Once every output of the run is complete and every process has said so: a SIGTERM or SIGHUP
// then ends the process at once and quietly with the run's exit code (a launcher that ends the
// other processes when one has ended sends one).
void MarkRunComplete(int exitCode);
void OnSigFpe(int signalNumber);
void InstallSigIntHandler();
void ResetSigIntHandler();
void InstallSigFpeHandler();
