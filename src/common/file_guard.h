// Closes a C file handle, held by reference, when an error leaves the scope that opened it.
#pragma once

#include <cstdio>

class FileGuard {
 public:
  explicit FileGuard(FILE*& file) : file_(file) {}
  ~FileGuard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;

 private:
  FILE*& file_;
};
