// SIGINT (interrupt menu request) and SIGFPE handlers of the program.
#pragma once

#include <atomic>

#include "common/error_codes.h"

class ModellApplication;

// The application of the control file being run; null while none is complete.
extern std::atomic<ModellApplication*> CurrentApplication;

// Exit code of a run ended by an arithmetic fault (integer division by zero and the like).
constexpr int kArithmeticFaultCode = error_code::kArithmeticFault;

void OnSigInt(int signalNumber);
void OnSigFpe(int signalNumber);
void InstallSigIntHandler();
void ResetSigIntHandler();
void InstallSigFpeHandler();
