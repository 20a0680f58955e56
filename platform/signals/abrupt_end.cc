#include "platform/signals/abrupt_end.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Read by EndBySignal in a signal handler, on any thread: atomics of
// pointers, lock-free on every ARM Linux (on ARMv5 through the kernel's
// restartable helpers, which the compiler cannot count on, but are).
std::atomic<LetGo> held[Held::kMaxHeld];
std::atomic<bool> ending{false};

}  // namespace

Held::Held(LetGo let_go) noexcept : slot_(-1) {
  for (int slot = 0; slot < kMaxHeld; ++slot) {
    if (held[slot].load() != nullptr) continue;
    held[slot].store(let_go);
    slot_ = slot;
    return;
  }
}

Held::~Held() {
  if (slot_ >= 0) held[slot_].store(nullptr);
}

void EndBySignal(int signal_number) noexcept {
  // Held back from here on, whichever way the ending came (a handler, a write
  // that met a broken pipe): nothing interrupts the letting go.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // Once: an ending that comes second, on another thread, waits for the
  // first one to end the process.
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  // Each is taken out before it is let go of: should that fail by a fault of
  // its own, nothing lets go of it again.
  for (int slot = Held::kMaxHeld - 1; slot >= 0; --slot) {
    if (const LetGo let_go = held[slot].exchange(nullptr)) let_go();
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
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
