// A directory that all processes share and work in: made by process 0, named after its process id
// and a label, removed at the end.
#pragma once

#include <mpi.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class SharedDir {
 public:
  SharedDir(int rank, const std::string& label) : previous_(std::filesystem::current_path()), rank_(rank) {
    long id = ::getpid();
    MPI_Bcast(&id, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    path_ = std::filesystem::temp_directory_path() / ("kalvo_" + label + "_mpi_" + std::to_string(id));
    if (rank_ == 0) {
      std::filesystem::remove_all(path_);
      std::filesystem::create_directories(path_);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(path_);
  }
  ~SharedDir() {
    std::filesystem::current_path(previous_);
    MPI_Barrier(MPI_COMM_WORLD);
    std::error_code ignored;
    if (rank_ == 0) std::filesystem::remove_all(path_, ignored);
  }
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
  int rank_;
};
