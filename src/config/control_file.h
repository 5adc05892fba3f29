// Closing a control file that a reader is done with.
#pragma once

#include <cstdio>
#include <string>

#include "common/diagnostics_sink.h"

// Closes file and sets it to null; nothing for a file that is not open. A failed close writes the
// FATAL entry "<message><fileName>" and throws 11.
void CloseFileOrFail(FILE*& file, DiagnosticsSink* diag, const std::string& fileName,
                     const char* message = "error closing ");
