#pragma once

#include <sys/types.h>

#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_point.h"

// The program and its run's child are one job of the shell that started them,
// and this is the job's control, as a shell has it: what each signal means
// (the answers), what the answers ask for (the steps), and the run's child.
//
// An answer only notes what came. The steps, which the one wait runs after
// every wait (signal_point.h), do what is asked: set the terminal's mode again
// once continued in the foreground (waiting for the foreground first), make a
// job stop once it is due, kill a child whose ending's bound has run out.
//
//   SIGCHLD           the run's child may have ended or stopped: the run asks
//                     the kernel on its next cycle (RunJob::Follow). A child
//                     stopped by any signal (SIGSTOP from elsewhere too)
//                     stops the job with it, by the same signal
//   SIGCONT           a job stop under way is over; the keys' mode is set
//                     again, once the job has the foreground
//   SIGTSTP           a job stop: with a child, passed on to it unless it has
//                     it already, and made once the child has stopped too and
//                     all it wrote has been relayed, or after a second; without
//                     one, at once. The terminal's mode is put back first
//   SIGTTIN, SIGTTOU  the same; but one the terminal sent for an access from
//                     the background that finds the job in the foreground
//                     again (a shell's fg came first) is over
//   SIGINT, SIGQUIT   the terminal's Ctrl-C and Ctrl-\: during a run, the
//                     child's to answer, as system(3) has it (one that came
//                     before the child's exec is passed on); outside a run,
//                     the end of the program, cleanly (EndBySignal)
//   SIGTERM, SIGHUP   an init's or supervisor's stop, a hang-up: passed on to
//                     the run's child (SIGHUP as it is, SIGTERM for the rest),
//                     which is killed after five seconds, and the first one
//                     remembered, so that the program ends by it once what it
//                     was doing is logged
//   the rest of those whose default ends the process (IsEndingSignal): sent
//                     by another process (an init's SIGPWR, a kill -USR1), as
//                     SIGTERM; raised by the program itself or by the kernel
//                     (a fault, SIGXFSZ), the end of the program at once,
//                     cleanly: the child killed and reaped, the screen and the
//                     terminal's mode put back (EndBySignal)
//   SIGPIPE           ignored: the write that meets a broken pipe ends the
//                     program by SIGPIPE itself, cleanly (output.h)
//
// A signal that was ignored when the process started stays ignored. A child
// starts with every signal at its default and none blocked.
namespace platform {

// Answers `signal`, as the table above says: notes it, and never waits.
void AnswerSignal(const TakenSignal& signal) noexcept;

// What the answers asked for, done; for SignalsTakenAtOnePoint. The one place
// where the job waits: stopped, or for the foreground.
StepsDone JobSteps() noexcept;

// Returns once the process is in its controlling terminal's foreground, or
// false where it cannot get there (no controlling terminal, SIGTTOU ignored
// or blocked, an orphaned process group, a session that has ended) or an
// ending has been asked for meanwhile. In the background it is stopped by
// SIGTTOU, as any full-screen program is, until a shell brings it forward.
bool AwaitTheForeground() noexcept;

// One run's child, for the lifetime of a scope (one at a time). While it
// lives, SIGINT and SIGQUIT are the child's to answer.
class RunJob {
 public:
  RunJob() noexcept;
  RunJob(const RunJob&) = delete;
  RunJob& operator=(const RunJob&) = delete;
  ~RunJob();

  // Just after the child has started, with every signal held back still:
  // the terminal's signals waiting then (its job stops, Ctrl-C, Ctrl-\) came
  // before the child's exec, which discards them, and are the only ones of
  // the terminal's that the child does not get: the job passes them on.
  void NoteSignalsBeforeTheChild() noexcept;
  // The child has started: an ending asked for before reaches it now.
  void Adopt(pid_t child) noexcept;
  // No signal goes to the child any more: it is about to be reaped, or has
  // been, after which its number may be another process's.
  void Forget() noexcept;

  // Once a cycle: follows the child (on a SIGCHLD, or every cycle where none
  // can be counted on). Returns whether the child has ended: all it wrote is
  // in its pipes from then on.
  bool Follow() noexcept;
  // Then, where a job stop is under way, makes it once the child is held and
  // `relayed_all` (all its streams have brought so far has been relayed);
  // the steps make it once its bound has run out.
  [[nodiscard]] bool StopUnderWay() const noexcept;
  void StopIfDue(bool relayed_all) noexcept;

 private:
  Held child_;  // killed and reaped, should the process end abruptly
};

// The first ending that another process asked for (SIGTERM, SIGHUP, SIGPWR,
// kill -USR1...), or 0: the program ends by it once what it was doing is
// logged.
int ReceivedEndingSignal() noexcept;

}  // namespace platform
