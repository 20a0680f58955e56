/*
 * Decides which signals end the process by default and, for a scope's lifetime, routes each of
 * them that is not ignored to EndBySignal.
 */
#include "platform/signal_policy.h"

#include "platform/abrupt_end.h"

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
    // Where SIGPWR equals SIGIO, a second case label with the same value would not compile.
    case SIGPWR:
#endif
      return true;
    default:
      // SIGRTMIN is the C library's first free one: those below it are its own.
      return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
  }
}

SignalsEndCleanly::SignalsEndCleanly() {
  sigset_t all;
  sigfillset(&all);
  for (int number = 1; number < NSIG; ++number) {
    if (IsEndingSignal(number))
      actions_.Replace(number, HandlingUnlessIgnored(number, EndBySignal, all));
  }
  // IsEndingSignal leaves SIGPIPE out, so the loop has not used up its one replacement.
  actions_.Replace(SIGPIPE, Ignoring());
}

}  // namespace platform
