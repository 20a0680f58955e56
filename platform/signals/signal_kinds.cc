/*
 * Sorts signals into kinds by number alone. The kinds overlap: every fault signal is an ending
 * signal too, while no job stop signal is.
 */
#include "platform/signals/signal_kinds.h"

#include <csignal>

namespace platform {

bool IsEndingSignal(int signal_number) noexcept {
  switch (signal_number) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGSYS:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
#if defined(SIGPWR) && SIGPWR != SIGIO
    // Where both names share one number, a second case label would not compile.
    case SIGPWR:
#endif
      return true;
    // SIGRTMIN and SIGRTMAX may be library calls rather than constants, so this range cannot be
    // written as case labels.
    default:
      // SIGRTMIN is the C library's first free one: those below it are its own.
      return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
  }
}

bool IsJobStopSignal(int signal_number) noexcept {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

bool IsFaultSignal(int signal_number) noexcept {
  switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
