#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/process.h"

namespace platform {

namespace {

// Shared with the signal handler, which may run on any thread.
std::atomic<pid_t> forwarded_child{0};
// A signal that came while there was no child to pass it on to.
std::atomic<int> not_yet_forwarded{0};
std::atomic<int> first_received{0};

void Forward(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  first_received.compare_exchange_strong(none, signal_number);
  // Stored before the child is looked at, and ForwardTo stores the child before
  // it looks here: one of the two passes the signal on, whichever is later.
  not_yet_forwarded.store(signal_number);
  if (const pid_t child = forwarded_child.load()) {
    not_yet_forwarded.store(0);
    (void)::kill(child, signal_number);
  }
  errno = saved_errno;
}

// The handler for each, with both held off while it runs.
struct sigaction Forwarding(int signal_number) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  return HandlingUnlessIgnored(signal_number, Forward, stop_signals, SA_RESTART);
}

// Kills the child that the run forwards to, if any, and reaps it, so that it
// does not outlive a process that has to end in the middle of a run.
void KillForwardedChild() {
  if (const pid_t child = forwarded_child.exchange(0)) KillAndReap(child);
}

constexpr Holding kForwardedChild{KillForwardedChild, nullptr, nullptr};

}  // namespace

StopSignalsForwarded::StopSignalsForwarded()
    : terminate_(SIGTERM, Forwarding(SIGTERM)),
      hangup_(SIGHUP, Forwarding(SIGHUP)),
      child_(kForwardedChild) {}

// The child is forgotten before the members put the earlier actions back.
StopSignalsForwarded::~StopSignalsForwarded() {
  StopForwarding();
  not_yet_forwarded.store(0);
}

void StopSignalsForwarded::ForwardTo(pid_t child) noexcept {
  forwarded_child.store(child);
  if (const int signal_number = not_yet_forwarded.exchange(0)) (void)::kill(child, signal_number);
}

void StopSignalsForwarded::StopForwarding() noexcept { forwarded_child.store(0); }

int ReceivedStopSignal() { return first_received.load(); }

}  // namespace platform
