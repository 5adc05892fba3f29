// Carries an error out of an OpenMP parallel region. Exceptions must not leave a region, so
// each iteration body runs through Run(); the first error raised by any thread is kept and the
// remaining iterations are skipped. After the region, Rethrow() throws it again on the calling
// thread: an int code (whose FATAL entry the raising thread already wrote) or any other
// exception as it was.
//
//   ParallelErrorCarrier errors;
//   #pragma omp parallel for schedule(runtime)
//   for (long r = first; r <= last; ++r) errors.Run([&] { ComputeRow(r); });
//   errors.Rethrow();
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

class ParallelErrorCarrier {
 public:
  template <typename Body>
  void Run(Body&& body) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      body();
    } catch (int code) {
      Keep(code, nullptr);
    } catch (...) {
      Keep(0, std::current_exception());
    }
  }

  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  void Rethrow() const {
    if (!Failed()) return;
    if (exception_) std::rethrow_exception(exception_);
    throw code_;
  }

 private:
  void Keep(int code, std::exception_ptr exception) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_.load(std::memory_order_relaxed)) return;
    code_ = code;
    exception_ = exception;
    failed_.store(true, std::memory_order_release);
  }

  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  int code_ = 0;
  std::exception_ptr exception_;
};
