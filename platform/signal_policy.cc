#include "platform/signal_policy.h"

#include <array>

#include "platform/abrupt_end.h"

namespace platform {

namespace {

// SIGPIPE aside, the standard signals whose default terminates the process or
// dumps its core; then the real-time signals, which terminate it.
constexpr std::array kStandardEndingSignals = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

struct EndingSignalSet {
  std::array<int, NSIG> numbers{};
  std::size_t count = 0;

  EndingSignalSet() {
    for (const int number : kStandardEndingSignals) numbers[count++] = number;
    // SIGRTMIN is the C library's first free one: those below it are its own.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers[count++] = number;
  }
};

}  // namespace

std::span<const int> EndingSignals() {
  static const EndingSignalSet set;
  return {set.numbers.data(), set.count};
}

SignalsEndCleanly::SignalsEndCleanly() {
  sigset_t all;
  sigfillset(&all);
  for (const int number : EndingSignals()) {
    const struct sigaction action = HandlingUnlessIgnored(number, EndBySignal, all);
    replaced_[number] = ::sigaction(number, &action, &previous_[number]) == 0;
  }
  const struct sigaction ignore = Ignoring();
  replaced_[SIGPIPE] = ::sigaction(SIGPIPE, &ignore, &previous_[SIGPIPE]) == 0;
}

SignalsEndCleanly::~SignalsEndCleanly() {
  for (int number = 1; number < NSIG; ++number) {
    if (replaced_[number]) (void)::sigaction(number, &previous_[number], nullptr);
  }
}

}  // namespace platform
