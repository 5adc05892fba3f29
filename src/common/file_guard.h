// Ownership of C file handles: closed when an error leaves the scope that opened them.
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

// A C file handle owned by this object: closed when it leaves; Close() reports a failed close.
class OwnedFile {
 public:
  OwnedFile() = default;
  ~OwnedFile() {
    if (file != nullptr) std::fclose(file);
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  // False when closing failed.
  bool Close() {
    FILE* open = file;
    file = nullptr;
    return open == nullptr || std::fclose(open) == 0;
  }
  FILE* file = nullptr;
};
