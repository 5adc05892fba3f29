// Closing a control file that a reader is done with.
#include "config/control_file.h"

#include "common/error_codes.h"
#include "common/fatal.h"

void CloseFileOrFail(FILE*& file, DiagnosticsSink* diag, const std::string& fileName, const char* message) {
  if (file == nullptr) return;
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) throw Fatal(diag, error_code::kFileClose, message, fileName);
}
