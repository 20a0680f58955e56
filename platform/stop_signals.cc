#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/process.h"

namespace platform {

namespace {

// Shared with the signal handler, which runs on the thread that started the
// others (those start with every signal blocked).
std::atomic<pid_t> forwarded_child{0};
// The signal for the child, of a stop that came while there was none yet.
std::atomic<int> not_yet_forwarded{0};
std::atomic<int> first_received{0};

// What the child is sent for a stop: a hang-up as it is, for a program that
// answers one on its own; any other as SIGTERM, the request to close.
int ForTheChild(int signal_number) { return signal_number == SIGHUP ? SIGHUP : SIGTERM; }

void Forward(int signal_number) {
  int none = 0;
  first_received.compare_exchange_strong(none, signal_number);
  const int for_the_child = ForTheChild(signal_number);
  // Stored before the child is looked at, and ForwardTo stores the child before
  // it looks here: one of the two passes the signal on, whichever is later.
  not_yet_forwarded.store(for_the_child);
  if (const pid_t child = forwarded_child.load()) {
    not_yet_forwarded.store(0);
    (void)::kill(child, for_the_child);
  }
}

bool IsStop(int signal_number, const siginfo_t& info) {
  return signal_number == SIGTERM || signal_number == SIGHUP || SentByAnotherProcess(info);
}

void ForwardOrEnd(int signal_number, siginfo_t* info, void*) {
  if (!IsStop(signal_number, *info)) EndBySignal(signal_number);
  const int saved_errno = errno;
  Forward(signal_number);
  errno = saved_errno;
}

// Kills the child that the run forwards to, if any, and reaps it, so that it
// does not outlive a process that has to end in the middle of a run.
void KillAndReapForwardedChild() {
  if (const pid_t child = forwarded_child.exchange(0)) KillAndReap(child);
}

constexpr Holding kForwardedChild{KillAndReapForwardedChild, nullptr, nullptr};

// The terminal's own: during a run, ignored (TerminalSignalsIgnored).
bool IsTerminalSignal(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGQUIT;
}

}  // namespace

StopSignalsForwarded::StopSignalsForwarded() : child_(kForwardedChild) {
  sigset_t all;
  sigfillset(&all);
  for (int number = 1; number < NSIG; ++number) {
    if (!IsEndingSignal(number) || IsTerminalSignal(number)) continue;
    stops_.Replace(number, HandlingUnlessIgnored(number, ForwardOrEnd, all, SA_RESTART));
  }
}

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

void StopSignalsForwarded::KillForwardedChild() noexcept {
  if (const pid_t child = forwarded_child.load()) (void)::kill(child, SIGKILL);
}

int ReceivedStopSignal() { return first_received.load(); }

}  // namespace platform
