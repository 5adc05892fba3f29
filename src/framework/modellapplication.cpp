/*
 * Sets up the application from its command line and passes a floating-point error on to registered
 * flags. Construction fails unless the control file opens. Flags must be registered before
 * FlagFloatingPointError can reach them.
 */
#include "framework/modellapplication.h"

#include <fstream>

#include "common/fatal.h"

ModellApplication::ModellApplication(DiagStream* diagStream, int argc, char** argv, int index) {
  diag = diagStream;
  name = "ModellApplication";
  try {
    init(argc, argv, index);
  } catch (int code) {
    *diag << "FATAL: exceptions in ModellApplication::init() caught!"
          << "[end-entry]";
    // Rethrown after logging, so the caller still gets the int code and no half-built object.
    throw;
  }
}

void ModellApplication::init(int argc, char** argv, int index) {
  *diag << "file "
        << "modapuzr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  controlFileName = argv[index];
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).compare(0, 6, "-mode:") == 0) routingOnly = true;
  }
  // Opened only to test that it can be read; the stream closes when init returns.
  std::ifstream control(controlFileName);
  if (!control.is_open()) throw Fatal(diag, 28, "error opening ", controlFileName);
  *diag << "end of initialization reached..."
        << "[end-entry]";
}

int ModellApplication::run() {
  return commandCode;
}

void ModellApplication::ClearMemory() {
  *diag << "reached end of simulation sucessfully"
        << "[end-entry]";
  *diag << "deleting modules..."
        << "[end-entry]";
}

void ModellApplication::RegisterFpeFlag(int slot, volatile std::sig_atomic_t* flag) {
  // A slot out of range is ignored; registering a slot again replaces its flag.
  if (slot >= 0 && slot < kFpeSlotCount) fpeFlags[slot] = flag;
}

bool ModellApplication::FlagFloatingPointError() noexcept {
  volatile std::sig_atomic_t* unsatzone = fpeFlags[kUnsatzoneFpeSlot];
  // The kUnsatzoneFpeSlot flag gates the rest: unregistered or already nonzero, nothing is set, so
  // a repeat call returns false until that flag is cleared.
  if (unsatzone == nullptr || *unsatzone != 0) return false;
  for (volatile std::sig_atomic_t* flag : fpeFlags) {
    if (flag != nullptr) *flag = 1;
  }
  return true;
}
