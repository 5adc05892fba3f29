#include "application/signal_handlers.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "framework/diagstream.h"
#include "application/modellapplication.h"

std::atomic<ModellApplication*> CurrentApplication{nullptr};

namespace {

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

}  // namespace

void OnSigInt(int signalNumber) {
  std::signal(signalNumber, SIG_IGN);
  ModellApplication* application = CurrentApplication.load();
  if (application == nullptr || application->commandCode != 0) return;
  application->commandCode = 1;
  WriteText(STDOUT_FILENO, "\nCntr-C pressed! please wait...\n\n");
}

void OnSigFpe(int /*signalNumber*/) {
  InstallSigFpeHandler();
  ModellApplication* application = CurrentApplication.load();
  if (application == nullptr) return;
  if (application->FlagFloatingPointError()) WriteText(STDOUT_FILENO, "floating point error\n");
}

void InstallSigIntHandler() {
  std::signal(SIGINT, OnSigInt);
}

void ResetSigIntHandler() {
  std::signal(SIGINT, SIG_DFL);
}

void InstallSigFpeHandler() {
  struct sigaction action {};
  action.sa_sigaction = FpeAction;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}
