#include "platform/signals/signal_point.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/base/fd.h"
#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_kinds.h"

namespace platform {

namespace {

bool IsAnswered(int signal_number) {
  return signal_number == SIGCHLD || signal_number == SIGCONT || IsJobStopSignal(signal_number) ||
         (IsEndingSignal(signal_number) && !IsFaultSignal(signal_number));
}

// The outermost scope's. Written while no handler of this file can run.
int scopes = 0;
sigset_t answered;     // blocked for the scope's lifetime
sigset_t faults;       // handled at once, unblocked
sigset_t takeable;     // what a take without a wait takes: both (a fault only held back)
sigset_t wait_mask;    // the mask inside the wait
sigset_t mask_before;  // the mask the scope found
struct sigaction actions_before[NSIG];
bool replaced[NSIG];
bool ignored_at_start[NSIG];
void (*answer)(const TakenSignal&) = nullptr;  // the outermost scope's
StepsDone (*steps)() = nullptr;                // the outermost scope's
bool stepping = false;  // the steps are at work: a wait inside them only takes
long due_in = -1;       // the steps' word, in milliseconds: when one falls due

// Filled by the handlers, which run only inside the wait (and, for a fault
// sent by another process, once more there): read after it, when none can.
constexpr int kQueueSize = 8;
TakenSignal queue[kQueueSize];
volatile sig_atomic_t queued = 0;
volatile sig_atomic_t in_wait = 0;
volatile sig_atomic_t fault_held_back = 0;

TakenSignal From(const siginfo_t& info) { return {info.si_signo, info.si_code, info.si_pid}; }

void Record(int, siginfo_t* info, void*) {
  // At most one a wait in practice (each blocks the others while it runs, and
  // the wait's mask goes as it ends); a few spare slots, and never more.
  if (queued < kQueueSize) queue[queued] = From(*info);
  if (queued < kQueueSize) queued = queued + 1;
}

void Fault(int signal_number, siginfo_t* info, void* context) {
  if (!SentByAnotherProcess(From(*info))) EndBySignal(signal_number);
  if (in_wait != 0) {
    Record(signal_number, info, context);
    return;
  }
  // Sent from outside, between two waits: blocked once this returns, and
  // queued again as it came, so that the next wait takes it with its sender.
  const int saved_errno = errno;
  sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal_number);
  fault_held_back = 1;
  (void)::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), signal_number, info);
  errno = saved_errno;
}

void Replace(int signal_number, const struct sigaction& action) {
  replaced[signal_number] =
      ::sigaction(signal_number, &action, &actions_before[signal_number]) == 0;
}

struct sigaction Handling(void (*handler)(int, siginfo_t*, void*), int flags = 0) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  // Every signal that can be: nothing, a fault sent from outside included,
  // runs over a record half made.
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | flags;
  return action;
}

bool CurrentlyIgnored(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void Answer(const TakenSignal& signal) {
  // Ignored from the start: not meant for the program (only a signal queued
  // while blocked, before its action was looked at, gets here).
  if (IgnoredFromTheStart(signal.number) && signal.number != SIGCHLD) return;
  answer(signal);
}

// Answers never wait, so nothing is queued while they run.
void AnswerQueued() {
  for (int i = 0; i < queued; ++i) Answer(queue[i]);
  queued = 0;
}

bool IsEnding(int signal_number) {
  return sigismember(&answered, signal_number) == 1 && signal_number != SIGCHLD &&
         signal_number != SIGCONT && !IsJobStopSignal(signal_number);
}

// A fault's signal held back from outside is blocked until a wait has taken
// it: from then on the program's own faults find their handler again.
void UnblockFaultsHeldBack() {
  if (fault_held_back == 0) return;
  fault_held_back = 0;
  (void)::sigprocmask(SIG_UNBLOCK, &faults, nullptr);
}

// What is pending and blocked: a signal that came as the wait ended, or one
// that no wait has met yet.
void AnswerPending() {
  const timespec now{};
  siginfo_t info;
  for (;;) {
    if (RetriedOnInterrupt([&] { return ::sigtimedwait(&takeable, &info, &now); }) < 0) return;
    Answer(From(info));
  }
}

// Answers what a wait took, then, unless the wait ended by its time or by a
// signal (whose wait delivered whatever was pending), what is pending still.
void AnswerTaken(bool pending_too) {
  UnblockFaultsHeldBack();
  AnswerQueued();
  if (pending_too) AnswerPending();
  UnblockFaultsHeldBack();
}

// Does what the answers asked for, and answers what came while it was done,
// until the steps have nothing more to do.
void RunSteps() {
  if (steps == nullptr || stepping) return;
  stepping = true;
  for (;;) {
    const StepsDone done = steps();
    due_in = done.due_in_milliseconds;
    if (!done.acted && queued == 0) break;
    AnswerTaken(true);
  }
  stepping = false;
}

// `timeout`, or less where a step falls due sooner.
const timespec* BoundedBySteps(const timespec* timeout, timespec& bounded) {
  if (due_in < 0) return timeout;
  const timespec due{due_in / 1000, due_in % 1000 * 1'000'000L};
  if (timeout != nullptr && (timeout->tv_sec < due.tv_sec ||
                             (timeout->tv_sec == due.tv_sec && timeout->tv_nsec <= due.tv_nsec))) {
    return timeout;
  }
  bounded = due;
  return &bounded;
}

}  // namespace

SignalsTakenAtOnePoint::SignalsTakenAtOnePoint(void (*answer_signal)(const TakenSignal&),
                                               StepsDone (*do_steps)()) noexcept
    : outermost_(scopes++ == 0) {
  if (!outermost_) return;
  answer = answer_signal;
  steps = do_steps;
  due_in = -1;
  sigemptyset(&answered);
  sigemptyset(&faults);
  for (int number = 1; number < NSIG; ++number) {
    replaced[number] = false;
    ignored_at_start[number] = CurrentlyIgnored(number);
    if (IsAnswered(number)) sigaddset(&answered, number);
    if (IsFaultSignal(number)) sigaddset(&faults, number);
  }
  sigorset(&takeable, &answered, &faults);
  // Blocked before any handler is in place: none runs outside the wait.
  (void)::sigprocmask(SIG_BLOCK, &answered, &mask_before);
  wait_mask = mask_before;
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&answered, number)) sigdelset(&wait_mask, number);
  }
  for (int number = 1; number < NSIG; ++number) {
    if (ignored_at_start[number] && number != SIGCHLD) continue;
    if (sigismember(&answered, number)) Replace(number, Handling(Record));
    if (IsFaultSignal(number)) Replace(number, Handling(Fault, SA_RESTART));
  }
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  Replace(SIGPIPE, ignoring);
}

SignalsTakenAtOnePoint::~SignalsTakenAtOnePoint() {
  if (--scopes != 0) return;
  // What came after the last wait is answered still, as at a wait.
  ++scopes;
  TakePendingSignals();
  --scopes;
  for (int number = NSIG - 1; number > 0; --number) {
    if (replaced[number]) (void)::sigaction(number, &actions_before[number], nullptr);
  }
  (void)::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

bool SentByAnotherProcess(const TakenSignal& signal) noexcept {
  const bool by_a_process =
      signal.code == SI_USER || signal.code == SI_QUEUE || signal.code == SI_TKILL;
  return by_a_process && signal.sender != ::getpid();
}

bool BlockedFromTheStart(int signal_number) noexcept {
  sigset_t mask;
  if (scopes > 0) return sigismember(&mask_before, signal_number) == 1;
  return ::sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal_number) == 1;
}

bool EndingPending() noexcept {
  sigset_t pending;
  if (scopes == 0 || ::sigpending(&pending) != 0) return false;
  for (int number = 1; number < NSIG; ++number) {
    if (IsEnding(number) && sigismember(&pending, number) == 1) return true;
  }
  for (int i = 0; i < queued; ++i) {
    if (IsEnding(queue[i].number)) return true;
  }
  return false;
}

SignalsTakenDuring::SignalsTakenDuring() noexcept : in_force_(scopes > 0) {
  if (!in_force_) return;
  (void)::sigprocmask(SIG_SETMASK, &wait_mask, &mask_before_);
  in_wait = 1;
}

SignalsTakenDuring::~SignalsTakenDuring() {
  if (!in_force_) return;
  in_wait = 0;
  (void)::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  // Inside a step, the steps' own loop takes up what came.
  if (stepping) return;
  AnswerTaken(true);
  RunSteps();
}

AtItsDefault::AtItsDefault(int signal_number) noexcept : signal_number_(signal_number) {
  struct sigaction defaulting {};
  defaulting.sa_handler = SIG_DFL;
  replaced_ = ::sigaction(signal_number, &defaulting, &previous_) == 0;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  (void)::sigprocmask(SIG_UNBLOCK, &only, &mask_before_);
}

AtItsDefault::~AtItsDefault() {
  (void)::sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
  if (replaced_) (void)::sigaction(signal_number_, &previous_, nullptr);
}

bool SignalsTaken() noexcept { return scopes > 0; }

bool IgnoredFromTheStart(int signal_number) noexcept {
  if (signal_number <= 0 || signal_number >= NSIG) return false;
  return scopes > 0 ? ignored_at_start[signal_number] : CurrentlyIgnored(signal_number);
}

int AwaitEvents(pollfd* entries, nfds_t count, const timespec* timeout) noexcept {
  if (scopes == 0 || stepping) return ::ppoll(entries, count, timeout, nullptr);
  // What fell due since the last wait (a job stop that the run's cycle began)
  // first, so that the wait's bound is the steps' own word.
  RunSteps();
  timespec bounded{};
  const timespec* const wait_for = BoundedBySteps(timeout, bounded);
  in_wait = 1;
  const int ready = ::ppoll(entries, count, wait_for, &wait_mask);
  in_wait = 0;
  const int error = errno;
  // Ready descriptors end a wait before a signal pending at its start is
  // delivered: that one is taken here. One that comes as the wait ends by
  // its time waits for the next wait (a cycle at most).
  AnswerTaken(ready > 0 || (ready < 0 && error != EINTR));
  RunSteps();
  errno = error;
  return ready;
}

void TakePendingSignals() noexcept {
  if (scopes == 0 || stepping) return;
  AnswerTaken(true);
  RunSteps();
}

bool IsPending(int signal_number) noexcept {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, signal_number) == 1;
}

}  // namespace platform
