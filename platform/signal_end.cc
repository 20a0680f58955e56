#include "platform/signal_end.h"

#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include "platform/stop_signals.h"
#include "platform/terminal_keys.h"

namespace platform {

namespace {

struct sigaction EndingCleanly(int signal_number) {
  sigset_t all;
  sigfillset(&all);
  return HandlingUnlessIgnored(signal_number, EndBySignal, all);
}

}  // namespace

SignalsEndCleanly::SignalsEndCleanly()
    : terminate_(SIGTERM, EndingCleanly(SIGTERM)),
      hang_up_(SIGHUP, EndingCleanly(SIGHUP)),
      interrupt_(SIGINT, EndingCleanly(SIGINT)),
      quit_(SIGQUIT, EndingCleanly(SIGQUIT)) {}

void EndBySignal(int signal_number) {
  KillForwardedChild();
  RestoreTerminalKeys();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // A signal left pending (by a failed write, say) arrives as soon as it is unblocked.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal_number);
  // Not reached: the default action ends the process.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + signal_number);
}

}  // namespace platform
