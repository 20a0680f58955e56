#include "platform/job_stops.h"

#include <pthread.h>
#include <atomic>
#include <csignal>

#include "platform/abrupt_end.h"

namespace platform {

namespace {

std::atomic<int> terminal_stop{0};

void NoteTerminalStop(int signal_number) { terminal_stop.store(signal_number); }

struct sigaction Noting() {
  sigset_t none;
  sigemptyset(&none);
  return HandlingUnlessIgnored(SIGTSTP, NoteTerminalStop, none, SA_RESTART);
}

}  // namespace

bool IsJobStopSignal(int signal_number) noexcept {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

void StopAsJob(int signal_number) noexcept {
  // Started so, the process was not meant to stop by it.
  if (IsIgnored(signal_number)) return;
  UndoBeforeStop();
  {
    // At its default and unblocked for the moment, the signal stops every
    // thread of the process before raise returns; SIGCONT lets it return.
    const ScopedSignalAction stopping(signal_number, Defaulting());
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
  RedoAfterContinue();
}

TerminalStopsNoted::TerminalStopsNoted() noexcept : terminal_stop_(SIGTSTP, Noting()) {
  terminal_stop.store(0);
}

int TakeTerminalStop() noexcept { return terminal_stop.exchange(0); }

}  // namespace platform
