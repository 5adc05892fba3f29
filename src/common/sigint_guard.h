// Deferral of Ctrl-C while a file is read or written: a SIGINT that arrives inside the scope of a
// SigIntGuard is remembered and handed to the interrupt handler when the outermost guard ends,
// so that a file is never left half written and no press is lost.
#pragma once

#include <csignal>

class SigIntGuard {
 public:
  // What SIGINT gets when the outermost guard ends: the interrupt handler, or its default action
  // (Ctrl-C then ends the process at once until the handler is installed again).
  enum class Afterwards { InstallHandler, DefaultAction };

  using Handler = void (*)(int);

  explicit SigIntGuard(Afterwards afterwards) noexcept;
  ~SigIntGuard();
  SigIntGuard(const SigIntGuard&) = delete;
  SigIntGuard& operator=(const SigIntGuard&) = delete;

  // The interrupt handler of the program, installed by Afterwards::InstallHandler and called with
  // a deferred SIGINT. Without one, the disposition found by the outermost guard comes back and a
  // deferred SIGINT is raised again.
  static void SetInterruptHandler(Handler handler) noexcept;
  static Handler InterruptHandler() noexcept;
  // Install the interrupt handler, or give SIGINT its default action, now; inside a guard the
  // outermost guard's end decides instead.
  static void InstallInterruptHandler() noexcept;
  static void GiveDefaultAction() noexcept;
  // True while a guard is alive on any thread.
  static bool Active() noexcept;

 private:
  Afterwards afterwards_;
};
