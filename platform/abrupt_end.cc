#include "platform/abrupt_end.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Read by EndBySignal in a signal handler, on any thread: atomics of
// pointers, lock-free on every ARM Linux (on ARMv5 through the kernel's
// restartable helpers, which the compiler cannot count on, but are).
std::atomic<const Holding*> held[Held::kMaxHeld];
std::atomic<bool> ending{false};

}  // namespace

Held::Held(const Holding& holding) noexcept : slot_(-1) {
  for (int slot = 0; slot < kMaxHeld; ++slot) {
    if (held[slot].load() != nullptr) continue;
    held[slot].store(&holding);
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
    if (const Holding* holding = held[slot].exchange(nullptr)) holding->let_go();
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

void UndoBeforeStop() noexcept {
  for (int slot = Held::kMaxHeld - 1; slot >= 0; --slot) {
    const Holding* holding = held[slot].load();
    if (holding != nullptr && holding->before_stop != nullptr) holding->before_stop();
  }
}

void RedoAfterContinue() noexcept {
  for (const std::atomic<const Holding*>& slot : held) {
    const Holding* holding = slot.load();
    if (holding != nullptr && holding->after_continue != nullptr) holding->after_continue();
  }
}

}  // namespace platform
