// Application object: the synchronisation wait, the answer file and the end of a run.
#include <cctype>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "application/modellapplication.h"
#include "application/signal_handlers.h"

long ModellApplication::BusyWait(long ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return static_cast<long>(now);
}

int ModellApplication::WaitForFile(const std::string& fileName, long pollInterval) {
  try {
    *diag << "waiting for external synchronisation file " << fileName << "...";
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    while (file == nullptr) {
      if (commandCode != 0) {
        commandCode = 0;
        *diag << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
              << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                 "one of "
                 "the above options: "
              << "[end-entry]";
        diag->FlushConsole();
        commandCode = ReadAnswer();
        if (commandCode == 2) throw error_code::kCancelledByUser;
        if (commandCode > 3) commandCode = 0;
        InstallSigIntHandler();
      }
      if (pollInterval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollInterval));
      InstallSigIntHandler();
      file = std::fopen(fileName.c_str(), "r");
    }
    *diag << "found it! "
          << "[end-entry]";
    std::string line;
    int c;
    while (line.size() < 2399 && (c = std::fgetc(file)) != EOF && c != '\n')
      line.push_back(static_cast<char>(c));
    std::fclose(file);
    const size_t at = line.find("Command=");
    if (at != std::string::npos) {
      std::string word;
      for (size_t k = at + 8; k < line.size(); ++k) {
        const unsigned char ch = static_cast<unsigned char>(line[k]);
        if (!std::isalnum(ch) && ch != '_') break;
        word.push_back(static_cast<char>(ch));
      }
      if (!word.empty()) {
        if (word.find("SaveAndContinue") != std::string::npos) {
          commandCode = 3;
        } else if (word.find("Continue") != std::string::npos) {
          commandCode = 0;
        } else if (word.find("Finish") != std::string::npos) {
          commandCode = 1;
        } else if (word.find("StopWithoutSaving") != std::string::npos) {
          commandCode = 2;
        }
      }
    }
    return 1;
  } catch (int code) {
    throw Fatal(diag, code, "Exception in Modellapplication::WaitForFile() caught!");
  }
}

void ModellApplication::WriteSemaphoreFile(const std::string& fileName, const std::string& text) {
  const char* temporary = "Kalvo_Rix_temporary_semaphore.file";
  std::FILE* file = std::fopen(temporary, "w");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  if (std::fclose(file) != 0) return;
  std::rename(temporary, fileName.c_str());
}

void ModellApplication::ClearMemory() {
  try {
    *diag << "reached end of simulation sucessfully"
          << "[end-entry]";
    FlushAtEnd();
    ReleaseModules();
    *diag << "o.k.\n"
          << "[end-entry]";
    *diag << "deleting modules..."
          << "[end-entry]";
    DestroyModules();
  } catch (int code) {
    throw Fatal(diag, code, "Exception in Modellapplication::ClearMemory() caught!");
  }
}
