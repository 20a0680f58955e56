#include "platform/job_stops.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/abrupt_end.h"
#include "platform/fd.h"
#include "platform/signal_reach.h"

namespace platform {

namespace {

// Shared with the handlers, which run on the thread that started the others
// (those start with every signal blocked).
std::atomic<int> noted_stop{0};
std::atomic<bool> noted_from_the_terminal{false};
std::atomic<bool> continued{false};
int scopes = 0;

// Stops the process by `signal_number` at its default action and returns once
// it is continued. Blocked while its action changes, so that another one
// coming meanwhile makes the same stop, not a second one after the continue.
// Async-signal-safe.
void StopByDefault(int signal_number) {
  sigset_t only;
  sigset_t previous;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  const bool blocked = ::pthread_sigmask(SIG_BLOCK, &only, &previous) == 0;
  {
    const ScopedSignalAction stopping(signal_number, Defaulting());
    (void)::raise(signal_number);
    // Unblocked, it stops every thread of the process before this returns;
    // SIGCONT lets it return.
    (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // cppcheck-suppress unreachableCode
    if (blocked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

// The process group that has the controlling terminal now, or 0 where there
// is none to tell. Async-signal-safe.
pid_t ForegroundGroup() {
  const Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen()) return 0;
  const pid_t group = ::tcgetpgrp(terminal.Get());
  return group > 0 ? group : 0;
}

// Whether a process group other than this process's has the controlling
// terminal now. Async-signal-safe.
bool InTheBackground() {
  const pid_t group = ForegroundGroup();
  return group != 0 && group != ::getpgrp();
}

void NoteStop(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (signal_number != SIGTSTP && info->si_code == SI_KERNEL) {
    // The terminal's, for a read or a change (or, with tostop, a write) from
    // the background: noted, the call would meet it again at once. One that
    // finds the process in the foreground again (a shell's fg came first) is
    // over.
    if (InTheBackground()) StopByDefault(signal_number);
  } else {
    noted_from_the_terminal.store(info->si_code == SI_KERNEL);
    noted_stop.store(signal_number);
  }
  errno = saved_errno;
}

void NoteContinue(int) {
  noted_stop.store(0);
  continued.store(true);
}

}  // namespace

bool IsJobStopSignal(int signal_number) noexcept {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

void StopAsJob(int signal_number) noexcept {
  // Started so, the process was not meant to stop by it.
  if (IsIgnored(signal_number)) return;
  UndoBeforeStop();
  StopByDefault(signal_number);
  RedoAfterContinue();
}

JobStopsNoted::JobStopsNoted() noexcept : outermost_(scopes++ == 0) {
  if (!outermost_) return;
  noted_stop.store(0);
  continued.store(false);
  // Each holds the others off while it runs.
  sigset_t held_off;
  sigemptyset(&held_off);
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&held_off, number);
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    actions_.Replace(number, HandlingUnlessIgnored(number, NoteStop, held_off, SA_RESTART));
  }
  // Ignored or not, SIGCONT continues the process: noting it changes nothing else.
  struct sigaction noting {};
  noting.sa_handler = NoteContinue;
  noting.sa_mask = held_off;
  noting.sa_flags = SA_RESTART;
  actions_.Replace(SIGCONT, noting);
}

JobStopsNoted::~JobStopsNoted() {
  --scopes;
  if (!outermost_) return;
  // One that came as the last scope ended: nothing is held any more.
  if (const int stop = TakeNotedStop().signal_number) StopAsJob(stop);
}

NotedStop TakeNotedStop() noexcept {
  const int signal_number = noted_stop.exchange(0);
  return {signal_number, signal_number != 0 && noted_from_the_terminal.load()};
}

bool TakeContinue() noexcept { return continued.exchange(false); }

void PassOnToChild(pid_t child, const NotedStop& stop) noexcept {
  // The terminal's reaches the whole process group. Of one sent to this
  // process, /proc tells whether the child has had it too (a kill of the
  // group); where it cannot tell, the child is sent it.
  if (stop.signal_number == 0 || stop.from_the_terminal) return;
  if (ReachOf(child, stop.signal_number) == SignalReach::kReached) return;
  (void)::kill(child, stop.signal_number);
}

bool ContinueOvertakenTerminalStop(pid_t child, int signal_number) noexcept {
  if (signal_number != SIGTTIN && signal_number != SIGTTOU) return false;
  if (ForegroundGroup() != ::getpgrp()) return false;
  return ::kill(child, SIGCONT) == 0;
}

}  // namespace platform
