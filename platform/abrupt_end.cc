#include "platform/abrupt_end.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Read by EndBySignal in a signal handler, on any thread: atomics of function
// pointers, lock-free on every ARM Linux (on ARMv5 through the kernel's
// restartable helpers, which the compiler cannot count on, but are).
std::atomic<AbruptEndCleanup> cleanups[AtAbruptEnd::kMaxCleanups];

}  // namespace

AtAbruptEnd::AtAbruptEnd(AbruptEndCleanup cleanup) : slot_(-1) {
  for (int slot = 0; slot < kMaxCleanups; ++slot) {
    if (cleanups[slot].load() != nullptr) continue;
    cleanups[slot].store(cleanup);
    slot_ = slot;
    return;
  }
}

AtAbruptEnd::~AtAbruptEnd() {
  if (slot_ >= 0) cleanups[slot_].store(nullptr);
}

void EndBySignal(int signal_number) noexcept {
  // Each cleanup is taken out before it runs: should it fail by a signal of
  // its own, the next ending does not run it again.
  for (int slot = AtAbruptEnd::kMaxCleanups - 1; slot >= 0; --slot) {
    if (const AbruptEndCleanup cleanup = cleanups[slot].exchange(nullptr)) cleanup();
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // Unblocked, the signal is delivered before raise returns, and its default
  // action ends the process.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal_number);
  // Not reached: the default action ends the process.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + signal_number);
}

}  // namespace platform
