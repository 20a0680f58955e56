#pragma once

#include <poll.h>
#include <sys/types.h>
#include <csignal>
#include <ctime>

namespace platform {

// The one point where the program takes the signals it answers.
//
// For the lifetime of a SignalsTakenAtOnePoint scope, every signal that the
// program answers (the job stops, SIGCONT, SIGCHLD, and those whose default
// would end it, but the faults of its own access) is blocked, and unblocked
// only inside AwaitEvents, the program's one wait: a handler can run only
// there, never between two steps of the relay or the log. Each signal taken
// there is handed, once the wait is over and on the thread that waited, to the
// outermost scope's answer (the program's: AnswerSignal, job.h),
// which decides with the whole state at hand what it means, and only notes
// it: an answer never waits. What the answers ask for (a stop to make, the
// terminal's mode to set again, a child to kill once its bound has run out)
// is done by the scope's steps (the program's: JobSteps, job.h), run
// after every wait once all that it took has been answered, and again for as
// long as they act and signals come meanwhile. Each wait is cut short where a
// step falls due by time, so that no bound waits for a wait to end.
//
// The faults of the program's own (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS, SIGTRAP) cannot wait: raised by the kernel or by the program itself
// they end it at once, through EndBySignal. The same signals sent by another
// process are held back until the next wait and answered there like the rest.
//
// A signal that was ignored when the process started stays ignored: whoever
// started it so (nohup, a shell's background job) meant it. SIGCHLD is the
// exception: the run reaps its own child, which an ignored SIGCHLD would let
// the kernel do behind its back. SIGPIPE is ignored, so that the write that
// meets a broken pipe ends the process by SIGPIPE itself, cleanly (output.h).
// Scopes nest; only the outermost changes anything, and as it ends it takes
// what came meanwhile, so that nothing is dropped.
struct TakenSignal;

// What the steps did: whether they acted (stopped the process, waited for the
// foreground), so that signals may have come meanwhile, and how long until
// one of them falls due by time (negative: none is).
struct StepsDone {
  bool acted;
  long due_in_milliseconds;
};

class SignalsTakenAtOnePoint {
 public:
  // `answer`: what each signal taken means; `steps`: what the answers asked
  // for, done (may be null). An inner scope's are not used.
  explicit SignalsTakenAtOnePoint(void (*answer)(const TakenSignal&),
                                  StepsDone (*steps)() = nullptr) noexcept;
  SignalsTakenAtOnePoint(const SignalsTakenAtOnePoint&) = delete;
  SignalsTakenAtOnePoint& operator=(const SignalsTakenAtOnePoint&) = delete;
  ~SignalsTakenAtOnePoint();

 private:
  bool outermost_;
};

// A signal as it was taken: who sent it, and why.
struct TakenSignal {
  int number;
  int code;      // si_code: SI_USER, SI_KERNEL...
  pid_t sender;  // for those sent by a process
};

// Whether another process sent it (kill, sigqueue), rather than the kernel
// (the terminal's keys, a hang-up, a background access) or this process.
bool SentByAnotherProcess(const TakenSignal& signal) noexcept;

// Whether a scope is in force: signals are taken in AwaitEvents, and a
// SIGCHLD can be counted on to tell of the child's changes.
bool SignalsTaken() noexcept;

// Whether `signal_number` was ignored when the outermost scope began (or is
// now, outside any scope).
bool IgnoredFromTheStart(int signal_number) noexcept;

// Whether `signal_number` was blocked when the outermost scope began (or is
// now, outside any scope): nothing can stop the process by it then.
bool BlockedFromTheStart(int signal_number) noexcept;

// Whether an ending (any signal the scope answers but SIGCHLD, SIGCONT and
// the job stops) waits to be taken or answered: a wait for something else
// (the foreground) gives up.
bool EndingPending() noexcept;

// For the lifetime of a scope, `signal_number` is at its default action and
// unblocked: for a wait that the kernel is to stop (a background process's
// wait for the terminal, stopped by SIGTTOU). Its action and the mask are
// put back after.
class AtItsDefault {
 public:
  explicit AtItsDefault(int signal_number) noexcept;
  AtItsDefault(const AtItsDefault&) = delete;
  AtItsDefault& operator=(const AtItsDefault&) = delete;
  ~AtItsDefault();

 private:
  int signal_number_;
  struct sigaction previous_ {};
  sigset_t mask_before_{};
  bool replaced_;
};

// For the lifetime of a scope, the signals are taken as in the one wait: for
// a call that the kernel stops, and a continue must end with EINTR, so that
// its caller looks again (the wait for the foreground). What it takes is
// answered as the scope ends (or, inside an answer, once that is over).
class SignalsTakenDuring {
 public:
  SignalsTakenDuring() noexcept;
  SignalsTakenDuring(const SignalsTakenDuring&) = delete;
  SignalsTakenDuring& operator=(const SignalsTakenDuring&) = delete;
  ~SignalsTakenDuring();

 private:
  sigset_t mask_before_{};
  bool in_force_;
};

// The program's one wait: until one of `entries` is ready, `timeout` has
// passed (null: no bound) or a signal has been taken, whichever is first.
// Each signal taken is answered, and the steps run, before it returns; the
// wait ends early where a step falls due. Returns, as ppoll does,
// the number of entries ready, 0 when the time is up, or -1 with errno
// (EINTR: a signal came). Outside a scope, a plain ppoll.
int AwaitEvents(pollfd* entries, nfds_t count, const timespec* timeout) noexcept;

// Takes, without waiting, what has come since the last wait, and runs the
// steps.
void TakePendingSignals() noexcept;

// Whether `signal_number` is waiting to be taken.
bool IsPending(int signal_number) noexcept;

}  // namespace platform
