#include "common/sigint_guard.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<SigIntGuard::Handler> interruptHandler{nullptr};
std::atomic<bool> deferred{false};
// Number of live guards over all threads; the mutex orders the outermost begin and end so that
// the disposition saved by one is the one restored by it.
int depth = 0;
std::mutex depthMutex;
struct sigaction savedAction {};

void DeferSigInt(int) {
  deferred.store(true);
}

void SetAction(void (*action)(int)) {
  struct sigaction next {};
  next.sa_handler = action;
  next.sa_flags = SA_RESTART;
  sigemptyset(&next.sa_mask);
  sigaction(SIGINT, &next, nullptr);
}

}  // namespace

SigIntGuard::SigIntGuard(Afterwards afterwards) noexcept : afterwards_(afterwards) {
  std::lock_guard<std::mutex> lock(depthMutex);
  if (depth++ > 0) return;
  struct sigaction defer {};
  defer.sa_handler = DeferSigInt;
  defer.sa_flags = SA_RESTART;
  sigemptyset(&defer.sa_mask);
  sigaction(SIGINT, &defer, &savedAction);
}

SigIntGuard::~SigIntGuard() {
  {
    std::lock_guard<std::mutex> lock(depthMutex);
    if (--depth > 0) return;
    if (afterwards_ == Afterwards::DefaultAction) {
      SetAction(SIG_DFL);
    } else if (Handler handler = interruptHandler.load(); handler != nullptr) {
      SetAction(handler);
    } else {
      sigaction(SIGINT, &savedAction, nullptr);
    }
  }
  if (!deferred.exchange(false)) return;
  // The press that came during the file access is acted on now, as if it came at this moment
  // to the interrupt handler; a default action does not end the process for a press that the
  // guard held back.
  if (Handler handler = interruptHandler.load(); handler != nullptr) {
    handler(SIGINT);
  } else {
    std::raise(SIGINT);
  }
}

void SigIntGuard::SetInterruptHandler(Handler handler) noexcept {
  interruptHandler.store(handler);
}

SigIntGuard::Handler SigIntGuard::InterruptHandler() noexcept {
  return interruptHandler.load();
}

void SigIntGuard::InstallInterruptHandler() noexcept {
  std::lock_guard<std::mutex> lock(depthMutex);
  // Inside a guard the handler is installed by the outermost guard's end.
  if (depth > 0) return;
  if (Handler handler = interruptHandler.load(); handler != nullptr) SetAction(handler);
}

void SigIntGuard::GiveDefaultAction() noexcept {
  std::lock_guard<std::mutex> lock(depthMutex);
  if (depth > 0) return;
  SetAction(SIG_DFL);
}

bool SigIntGuard::Active() noexcept {
  std::lock_guard<std::mutex> lock(depthMutex);
  return depth > 0;
}
