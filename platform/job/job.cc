#include "platform/job/job.h"

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/base/fd.h"
#include "platform/job/signal_reach.h"
#include "platform/process/process.h"
#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_kinds.h"
#include "platform/signals/signal_point.h"
#include "platform/terminal/controlling_terminal.h"
#include "platform/terminal/terminal_keys.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a job stop waits for the child to stop too and for what it wrote
// meanwhile to be relayed. In time, not in cycles: a loaded or emulated
// machine makes the cycles longer, not the operator's patience.
constexpr auto kJobStopBound = std::chrono::seconds(1);
// How long a child is given to end once an ending from outside has been
// passed on to it: one that does not answer it is killed, so that an init's
// or a power failure's stop is not held up by the box.
constexpr auto kEndBound = std::chrono::seconds(5);

// ---- The job's state, on the one thread.

struct Job {
  pid_t child = 0;  // the run's, while it may be signalled
  bool in_run = false;
  bool child_ended = false;    // all it wrote is in its pipes
  bool child_changed = true;   // a SIGCHLD came: the kernel has news of it
  bool child_stopped = false;  // since the job last was continued
  int stopping = 0;            // the signal of a job stop under way, or 0
  Clock::time_point stop_due{};
  bool continued = false;       // running again after a stop: the keys' mode to set again
  bool continue_child = false;  // continued while the job held the child
  int ending = 0;               // the first ending asked for from outside
  bool kill_due_set = false;    // the ending has been passed on to the child
  Clock::time_point kill_due{};
  sigset_t before_the_child{};  // the terminal's signals that came before the child's exec
};
Job job;

// The same child, for a process that ends abruptly (EndBySignal), which may
// run in a fault's handler at any instruction.
std::atomic<pid_t> child_to_let_go{0};

void KillAndReapTheChild() {
  if (const pid_t child = child_to_let_go.exchange(0)) KillAndReap(child);
}

bool InTheBackground() { return WhoHasTheControllingTerminal() == Foreground::kAnotherGroup; }

// ---- What the answers set going.

// What the child is sent for an ending: a hang-up as it is, for a program
// that answers one on its own; any other as SIGTERM, the request to close.
// The child's bound runs from the first.
void PassEndingOn(int signal_number) {
  (void)::kill(job.child, signal_number == SIGHUP ? SIGHUP : SIGTERM);
  if (job.kill_due_set) return;
  job.kill_due_set = true;
  job.kill_due = Clock::now() + kEndBound;
}

void BeginJobStop(int signal_number) {
  if (job.stopping != 0) return;
  job.stopping = signal_number;
  job.stop_due = Clock::now() + kJobStopBound;
}

// A terminal stop that reached the child after the job was brought forward:
// the job's own group has the terminal, and the child is in it still.
bool CameLate(int signal_number) {
  return (signal_number == SIGTTIN || signal_number == SIGTTOU) &&
         WhoHasTheControllingTerminal() == Foreground::kThisGroup &&
         ::getpgid(job.child) == ::getpgrp();
}

// ---- The answers: each notes what came, and none waits.

void JobStopAsked(int signal_number, bool by_the_terminal) {
  // Without a child, the steps make it at once.
  if (job.child == 0) {
    BeginJobStop(signal_number);
    return;
  }
  // The terminal's reaches the whole process group, the child included, but
  // for one that came before the child's exec; one sent by a process to the
  // program alone is passed on, and /proc tells which (where it cannot, the
  // child is sent it). Asking /proc of the terminal's would race with the
  // child's own taking of it, and stop it twice.
  const bool passed_on_already = by_the_terminal
                                     ? !sigismember(&job.before_the_child, signal_number)
                                     : ReachOf(job.child, signal_number) == SignalReach::kReached;
  sigdelset(&job.before_the_child, signal_number);
  if (job.stopping == 0 && !passed_on_already) (void)::kill(job.child, signal_number);
  BeginJobStop(signal_number);
}

void AnswerJobStop(const TakenSignal& signal) {
  const bool terminal_access = signal.number != SIGTSTP && signal.code == SI_KERNEL;
  if (terminal_access && !InTheBackground()) return;  // came late: it is over
  JobStopAsked(signal.number, signal.code == SI_KERNEL);
}

void AnswerContinue() {
  // What was stopping is over: the kernel has dropped the stops still pending.
  // One that comes before the job's stop is made comes from elsewhere, maybe
  // to the program alone (a shell's fg or bg comes once the job has stopped,
  // and continues it whole): the child held for the stop goes on too, as the
  // steps pass the continue on.
  job.continue_child =
      job.continue_child || (job.child != 0 && (job.stopping != 0 || job.child_stopped));
  job.stopping = 0;
  job.child_stopped = false;
  job.continued = true;
}

void AnswerEnding(const TakenSignal& signal) {
  const int number = signal.number;
  if (number == SIGINT || number == SIGQUIT) {
    if (!job.in_run) EndBySignal(number);
    // The child's to answer; one that came before its exec, which the child
    // discarded, is passed on to it.
    if (job.child != 0 && sigismember(&job.before_the_child, number) == 1) {
      sigdelset(&job.before_the_child, number);
      (void)::kill(job.child, number);
    }
    return;
  }
  if (number != SIGTERM && number != SIGHUP && !SentByAnotherProcess(signal)) {
    EndBySignal(number);
  }
  if (job.ending == 0) job.ending = number;
  if (job.child != 0) PassEndingOn(number);
}

// ---- The steps: what the answers asked for.

// Stops the process by `signal_number` at its default action and returns
// once it is continued; the signal is blocked again after, as it is outside
// the wait. A continue that came first wins, as the kernel would have it:
// false then.
bool StopByDefault(int signal_number) {
  if (IsPending(SIGCONT)) return false;
  (void)::raise(signal_number);
  // Unblocked, it stops the process before this returns; SIGCONT lets it go on.
  const AtItsDefault stopping(signal_number);
  return true;
}

// The terminal's mode given back to the shell, and the stop; the keys' mode
// is set again once running, whichever way the stop ended (a continue, or no
// stop at all in an orphaned group).
void MakeJobStop() {
  const int signal_number = job.stopping;
  job.stopping = 0;
  job.child_stopped = false;
  // Started so, the process was not meant to stop by it.
  if (IgnoredFromTheStart(signal_number)) return;
  LeaveTheKeysModeForAStop();
  // A continue that came first ended the stop before it was made: as above.
  if (!StopByDefault(signal_number)) job.continue_child = job.child != 0;
  job.continued = true;
}

// A child stopped by the stop that the continue ended goes on with the
// program. Not where a new stop has come meanwhile: the child may have
// stopped by that one already, and is the job's to keep.
void ContinueTheChild() {
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (IsPending(number)) return;
  }
  if (job.stopping == 0 && job.child != 0) (void)::kill(job.child, SIGCONT);
}

// Once running again: in the foreground, the keys' mode again. Keys typed
// while the box is back are the operator's answers: they stay.
void SetTheKeysModeAgain() {
  if (KeysModeToTakeAgain() && AwaitTheForeground()) TakeTheKeysModeAgain();
}

long MillisecondsUntil(Clock::time_point due, Clock::time_point now) {
  if (due <= now) return 0;
  // Rounded up: a wait cut short by it must end past it, not just before.
  return std::chrono::ceil<std::chrono::duration<long, std::milli>>(due - now).count();
}

long Sooner(long a, long b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

// ---- The run's child, as its cycle follows it.

void FollowTheChild() {
  const ChildChange change = AskAboutChild(job.child);
  switch (change.kind) {
    case ChildChange::kEnded:
      job.child_ended = true;
      break;
    case ChildChange::kStopped:
      // Stopped by any signal, SIGSTOP from elsewhere included, the child
      // stops the job: a shell's job is stopped once all of it is.
      if (job.stopping == 0 && CameLate(change.stop_signal)) {
        (void)::kill(job.child, SIGCONT);
        break;
      }
      job.child_stopped = true;
      BeginJobStop(change.stop_signal);
      break;
    case ChildChange::kUnknown:
      job.child_changed = true;  // asked again next time
      break;
    case ChildChange::kNone:
      break;
  }
}

}  // namespace

void AnswerSignal(const TakenSignal& signal) noexcept {
  switch (signal.number) {
    case SIGCHLD:
      job.child_changed = true;
      return;
    case SIGCONT:
      AnswerContinue();
      return;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      AnswerJobStop(signal);
      return;
    default:
      if (IsEndingSignal(signal.number)) AnswerEnding(signal);
      return;
  }
}

StepsDone JobSteps() noexcept {
  bool acted = false;
  if (job.continue_child) {
    job.continue_child = false;
    ContinueTheChild();
  }
  if (job.continued) {
    job.continued = false;
    SetTheKeysModeAgain();
    acted = true;
  }
  if (job.stopping == 0 && !job.kill_due_set) return {acted, -1};
  const Clock::time_point now = Clock::now();
  // Without a child, at once; with one, once its bound has run out (the run
  // makes it sooner, once the child is held and all it wrote is shown).
  if (job.stopping != 0 && (job.child == 0 || now >= job.stop_due)) {
    MakeJobStop();
    return {true, -1};
  }
  if (job.kill_due_set && job.child != 0 && now >= job.kill_due) {
    job.kill_due_set = false;
    (void)::kill(job.child, SIGKILL);
  }
  long due = -1;
  if (job.stopping != 0) due = MillisecondsUntil(job.stop_due, now);
  if (job.kill_due_set && job.child != 0) due = Sooner(due, MillisecondsUntil(job.kill_due, now));
  return {acted, due};
}

bool AwaitTheForeground() noexcept {
  const Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen()) return false;
  for (;;) {
    const Foreground foreground = WhoHasTheForeground(terminal.Get());
    if (foreground == Foreground::kThisGroup) return true;
    // No foreground at all, or not the controlling terminal any more (its
    // session has ended: the shell that started a nohup'd process has gone):
    // nobody will bring this process forward.
    if (foreground == Foreground::kNobody) return false;
    if (IgnoredFromTheStart(SIGTTOU) || BlockedFromTheStart(SIGTTOU)) return false;
    // Asked to end meanwhile (a timeout, say, that continues what it ends):
    // nobody is waiting for the box any more.
    if (EndingPending() || job.ending != 0) return false;
    // A background process that waits for the terminal's output to drain is
    // stopped by SIGTTOU until it is continued, without changing anything.
    // At its default for the wait; the others taken, so that the continue
    // ends the call rather than have the kernel make it again, and stop the
    // process again, at once.
    const AtItsDefault stopping(SIGTTOU);
    const SignalsTakenDuring taking;
    // EIO: an orphaned process group, which nobody can bring to the foreground.
    if (::tcdrain(terminal.Get()) != 0 && errno != EINTR) return false;
  }
}

RunJob::RunJob() noexcept : child_(KillAndReapTheChild) {
  // An ending asked for before the run is the run's to pass on.
  const int ending = job.ending;
  job = Job{};
  job.in_run = true;
  job.ending = ending;
}

RunJob::~RunJob() {
  Forget();
  job.in_run = false;
}

void RunJob::NoteSignalsBeforeTheChild() noexcept {
  sigemptyset(&job.before_the_child);
  sigset_t pending;
  if (::sigpending(&pending) != 0) return;
  for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT}) {
    if (sigismember(&pending, number) == 1) sigaddset(&job.before_the_child, number);
  }
}

void RunJob::Adopt(pid_t child) noexcept {
  job.child = child;
  job.child_changed = true;
  child_to_let_go.store(child);
  if (job.ending != 0) PassEndingOn(job.ending);
}

void RunJob::Forget() noexcept {
  job.child = 0;
  child_to_let_go.store(0);
  // Stopped as the child ended: all it wrote has been relayed, and the steps
  // make the stop at once.
  if (job.stopping != 0) TakePendingSignals();
}

bool RunJob::Follow() noexcept {
  if (job.child != 0 && !job.child_ended && (job.child_changed || !SignalsTaken())) {
    job.child_changed = false;
    FollowTheChild();
  }
  return job.child_ended;
}

bool RunJob::StopUnderWay() const noexcept { return job.stopping != 0; }

void RunJob::StopIfDue(bool relayed_all) noexcept {
  if (job.stopping == 0) return;
  const bool child_held = job.child == 0 || job.child_ended || job.child_stopped;
  if (!child_held || !relayed_all) return;
  MakeJobStop();
  TakePendingSignals();  // the continue, and what came with it
}

int ReceivedEndingSignal() noexcept { return job.ending; }

}  // namespace platform
