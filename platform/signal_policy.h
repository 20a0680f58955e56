#pragma once

#include "platform/signal_point.h"

// How the program answers each signal, in one place: AnswerSignal, to which
// SignalsTakenAtOnePoint (signal_point.h) hands every signal it takes, at the
// program's one wait, on its one thread.
//
//   SIGCHLD           the run's child may have ended or stopped: the run asks
//                     the kernel on its next cycle (RunJob::Follow)
//   SIGCONT           a job stop under way is over; what a stopped job must
//                     not keep (the keys' mode) is taken up again
//   SIGTSTP           a job stop (job_stops.h): with a child, passed on to it
//                     unless it has it already, and made once the child has
//                     stopped too and all it wrote has been relayed; without
//                     one, at once
//   SIGTTIN, SIGTTOU  the same; but one the terminal sent for an access from
//                     the background that finds the job in the foreground
//                     again (a shell's fg came first) is over
//   SIGINT, SIGQUIT   the terminal's Ctrl-C and Ctrl-\: during a run, the
//                     child's to answer, as system(3) has it; outside a run,
//                     the end of the program, cleanly (EndBySignal)
//   SIGTERM, SIGHUP   an init's or supervisor's stop, a hang-up: passed on to
//                     the run's child (SIGHUP as it is, SIGTERM for the rest),
//                     and the first one remembered, so that the program ends
//                     by it once what it was doing is logged
//   the rest of those whose default ends the process (IsEndingSignal): sent
//                     by another process (an init's SIGPWR, a kill -USR1), as
//                     SIGTERM; raised by the program itself or by the kernel
//                     (a fault, SIGXFSZ), the end of the program at once,
//                     cleanly: the child killed and reaped, the terminal's
//                     mode put back (EndBySignal)
//   SIGPIPE           ignored: the write that meets a broken pipe ends the
//                     program by SIGPIPE itself, cleanly (output.h)
//
// A signal that was ignored when the process started stays ignored. A child
// starts with every signal at its default and none blocked.
namespace platform {

// Answers `signal`, as the table above says.
void AnswerSignal(const TakenSignal& signal) noexcept;

}  // namespace platform
