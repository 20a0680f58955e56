#include "platform/job_stops.h"

#include <pthread.h>
#include <atomic>
#include <csignal>

namespace platform {

namespace {

struct Hooks {
  JobStopHook before_stop;
  JobStopHook after_continue;
};

// Set and cleared by the scopes, read by StopAsJob on the relay's thread.
std::atomic<Hooks*> registered[AtJobStop::kMaxHooks];
Hooks hooks[AtJobStop::kMaxHooks];

std::atomic<int> terminal_stop{0};

void NoteTerminalStop(int signal_number) { terminal_stop.store(signal_number); }

struct sigaction Noting() {
  sigset_t none;
  sigemptyset(&none);
  return HandlingUnlessIgnored(SIGTSTP, NoteTerminalStop, none, SA_RESTART);
}

}  // namespace

AtJobStop::AtJobStop(JobStopHook before_stop, JobStopHook after_continue) : slot_(-1) {
  for (int slot = 0; slot < kMaxHooks; ++slot) {
    if (registered[slot].load() != nullptr) continue;
    hooks[slot] = {before_stop, after_continue};
    registered[slot].store(&hooks[slot]);
    slot_ = slot;
    return;
  }
}

AtJobStop::~AtJobStop() {
  if (slot_ >= 0) registered[slot_].store(nullptr);
}

bool IsJobStopSignal(int signal_number) noexcept {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

void StopAsJob(int signal_number) noexcept {
  // Started so, the process was not meant to stop by it.
  if (IsIgnored(signal_number)) return;
  for (int slot = AtJobStop::kMaxHooks - 1; slot >= 0; --slot) {
    if (const Hooks* hook = registered[slot].load()) hook->before_stop();
  }
  {
    // At its default and unblocked for the moment, the signal stops every
    // thread of the process before raise returns; SIGCONT lets it return.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    const ScopedSignalAction stopping(signal_number, stop);
    sigset_t only;
    sigset_t previous;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    const bool unblocked = ::pthread_sigmask(SIG_UNBLOCK, &only, &previous) == 0;
    (void)::raise(signal_number);
    // raise returns here, once the process is continued.
    // cppcheck-suppress unreachableCode
    if (unblocked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  for (const std::atomic<Hooks*>& slot : registered) {
    if (const Hooks* hook = slot.load()) hook->after_continue();
  }
}

TerminalStopsNoted::TerminalStopsNoted() : terminal_stop_(SIGTSTP, Noting()) {
  terminal_stop.store(0);
}

TerminalStopsNoted::~TerminalStopsNoted() {
  if (const int stop = TakeTerminalStop()) StopAsJob(stop);
}

int TakeTerminalStop() noexcept { return terminal_stop.exchange(0); }

}  // namespace platform
