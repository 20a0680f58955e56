#pragma once

#include <sys/types.h>

#include "platform/abrupt_end.h"
#include "platform/signal_point.h"

namespace platform {

// The program and its run's child are one job of the shell that started them:
// they stop together (Ctrl-Z: SIGTSTP; a read or a change of the terminal from
// the background: SIGTTIN, SIGTTOU; any of them from kill), with the terminal
// left as the shell needs it while they are stopped (what the layers hold is
// undone before the stop and redone after it: Holding, abrupt_end.h), and go
// on together once continued. This is the job's state, which the signals act
// on (AnswerSignal, signal_policy.h) and the run drives on its cycle.
//
// A job stop asked for while the child runs is passed on to the child (unless
// it has it already) and made once the child has stopped too and all it wrote
// meanwhile has been relayed, or after a bound: a child that ignores the stop,
// or streams on, does not keep the program from stopping. Without a child
// (none yet, or reaped), it is made at once. A continue ends any job stop
// under way. A child stopped by a job stop signal of its own (kill -TSTP to it
// alone, its read from the background) takes the program with it, but for a
// terminal stop that came late: one whose read was checked while the job was
// in the background and whose signal came after a shell's fg, with no job stop
// under way; the child is continued then, for it is in the foreground again.

// Stops the process by `signal_number` (as IsJobStopSignal), as a shell's job
// control expects, with what is held undone before and redone after, and
// returns once it is continued. In an orphaned process group, which the
// kernel does not stop, it returns at once, undone and redone all the same.
// Nothing happens where the process ignores the signal.
void StopAsJob(int signal_number) noexcept;

// The process group that has the controlling terminal now, or 0 where there
// is none to tell.
pid_t ForegroundGroup() noexcept;

// One run's child, for the lifetime of a scope (one at a time). While it
// lives, SIGINT and SIGQUIT are the child's to answer (InRun).
class RunJob {
 public:
  RunJob() noexcept;
  RunJob(const RunJob&) = delete;
  RunJob& operator=(const RunJob&) = delete;
  ~RunJob();

  // Just after the child has started, with every signal held back still:
  // the job stops waiting then came before the child's exec, which discards
  // them, and are the only terminal's that the child does not get.
  void NoteStopsBeforeTheChild() noexcept;
  // The child has started: an ending asked for before reaches it now.
  void Adopt(pid_t child) noexcept;
  // No signal goes to the child any more: it is about to be reaped, or has
  // been, after which its number may be another process's.
  void Forget() noexcept;

  // Once a cycle: follows the child (on a SIGCHLD, or every cycle where none
  // can be counted on), and kills one that an ending's bound has run out on.
  // Returns whether the child has ended: all it wrote is in its pipes from
  // then on.
  bool Follow() noexcept;
  // Then, where a job stop is under way, makes it once it is due.
  // `relayed_all`: all the child's streams have brought so far has been
  // relayed.
  [[nodiscard]] bool StopUnderWay() const noexcept;
  void StopIfDue(bool relayed_all) noexcept;

 private:
  Held child_;  // killed and reaped, should the process end abruptly
  bool ended_ = false;
};

// Whether a run is under way (SIGINT and SIGQUIT are then its child's).
bool InRun() noexcept;

// The first ending that another process asked for (SIGTERM, SIGHUP, SIGPWR,
// kill -USR1...), or 0: the program ends by it once what it was doing is
// logged.
int ReceivedEndingSignal() noexcept;

// What the answers asked for, done: the terminal's mode set again after a
// continue, a job stop made once it is due, a child killed once an ending's
// bound has run out. For SignalsTakenAtOnePoint, which runs them after every
// wait; the one place where the job waits (stopped, or for the foreground).
StepsDone JobSteps() noexcept;

// The job's answers to what the signals tell, for AnswerSignal: they note
// what came and what it asks for, and never wait.
void ChildChanged() noexcept;
void JobContinued() noexcept;
void JobStopAsked(int signal_number, bool by_the_terminal) noexcept;
void EndingAsked(int signal_number) noexcept;

}  // namespace platform
