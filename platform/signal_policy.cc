/*
 * Decides by a taken signal's number, and where that is not enough by its code and sender, whether
 * the job code is told of it or the process ends at once. AnswerSignal leaves job stops and
 * endings to a helper each.
 */
#include "platform/signal_policy.h"

#include <unistd.h>
#include <csignal>

#include "platform/abrupt_end.h"
#include "platform/job_stops.h"
#include "platform/signal_kinds.h"

namespace platform {

namespace {

// Whether a process group other than this process's has the controlling
// terminal now.
bool InTheBackground() {
  const pid_t group = ForegroundGroup();
  return group != 0 && group != ::getpgrp();
}

void AnswerJobStop(const TakenSignal& signal) {
  // SIGTSTP is never dropped as late, whatever its code; only a SIGTTIN or SIGTTOU from the kernel
  // can be.
  const bool terminal_access = signal.number != SIGTSTP && signal.code == SI_KERNEL;
  if (terminal_access && !InTheBackground()) return;  // came late: it is over
  JobStopAsked(signal.number, signal.code == SI_KERNEL);
}

void AnswerEnding(const TakenSignal& signal) {
  const int number = signal.number;
  if (number == SIGINT || number == SIGQUIT) {
    if (!InRun()) EndBySignal(number);
    return;
  }
  // SIGTERM and SIGHUP take this path even when raised by the process itself; a SIGUSR1 does so
  // only from another process.
  if (number == SIGTERM || number == SIGHUP || SentByAnotherProcess(signal)) {
    EndingAsked(number);
    return;
  }
  EndBySignal(number);
}

}  // namespace

void AnswerSignal(const TakenSignal& signal) noexcept {
  switch (signal.number) {
    case SIGCHLD:
      ChildChanged();
      return;
    case SIGCONT:
      JobContinued();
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

}  // namespace platform
