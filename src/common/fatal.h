// The one way to raise a fatal error: write the FATAL entry, then throw the int code.
//   throw Fatal(diag, 21, "still error opening ", file, " - no retry.");
#pragma once

#include "framework/diagstream.h"

template <typename... Pieces>
int Fatal(DiagStream* diag, int code, const Pieces&... pieces) {
  if (diag != nullptr) {
    *diag << "FATAL: ";
    ((*diag << pieces), ...);
    *diag << "[end-entry]";
  }
  return code;
}

// Writes one entry of the given level prefix ("ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ").
template <typename... Pieces>
void Report(DiagStream* diag, const char* prefix, const Pieces&... pieces) {
  if (diag == nullptr) return;
  *diag << prefix;
  ((*diag << pieces), ...);
  *diag << "[end-entry]";
}
