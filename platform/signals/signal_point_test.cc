// The one point where signals are taken, in processes of the test's own.

#include "platform/signals/signal_point.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

#include "platform/job/job.h"
#include "platform/streams/relay_clock.h"
#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

// Runs `body` in a child process that starts clean, with `ignored` (0: none)
// ignored, `blocked` (0: none) blocked, and the scope in force; the test's
// side sends it `signal_number` once it is ready. Returns its wait status.
template <typename Body>
int SentWhileInScope(int signal_number, int ignored, Body body, int blocked = 0) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    testsupport::StartClean();
    // A group of its own, in the test's session: a stop does stop it.
    (void)::setpgid(0, 0);
    if (ignored != 0) (void)::signal(ignored, SIG_IGN);
    if (blocked != 0) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, blocked);
      (void)::sigprocmask(SIG_BLOCK, &only, nullptr);
    }
    {
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      (void)!::write(ready[1], "r", 1);
      body();
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  const bool told = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (told) ::kill(child, signal_number);
  const int status = testsupport::AwaitChange(child);
  if (status == -1 || WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    (void)testsupport::AwaitChange(child);
  }
  return status;
}

// Waits until `signal_number` is pending, as a sign that it has come.
void AwaitPending(int signal_number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!IsPending(signal_number)) {
    if (std::chrono::steady_clock::now() > deadline) ::_exit(10);  // never came
  }
}

// Waits, on the wait's own cycle, until an ending has been taken (at the
// first wait; under user-mode emulation, whose signals are its own to pass
// on, at one of the next), 20 s at most.
void AwaitTakenAtAWait() {
  for (int cycle = 0; cycle < 10'000 && ReceivedEndingSignal() == 0; ++cycle) {
    (void)RelayClock(2).Sleep();
  }
}

// Sent by another process between two waits, an ending waits for the next
// wait, or for the take of what came meanwhile (as the program does before
// its end), and is taken there as sent from outside: remembered, for the
// program to end by it once its work is logged. So for a fault's signal too,
// which the program's own faults would answer at once.
TEST(SignalsTakenAtOnePoint, AnEndingSentBetweenTwoWaitsIsTakenNextTimeSignalsAreTaken) {
  for (const bool at_a_wait : {true, false}) {
    for (const int signal_number : {SIGUSR1, SIGTERM, SIGSEGV, SIGBUS}) {
      if (!testsupport::ReachesAsOnTheDevice(signal_number)) continue;
      const int status = SentWhileInScope(signal_number, 0, [signal_number, at_a_wait] {
        AwaitPending(signal_number);
        if (ReceivedEndingSignal() != 0) ::_exit(2);  // taken outside the wait
        if (at_a_wait) {
          AwaitTakenAtAWait();
        } else {
          TakePendingSignals();
        }
        if (ReceivedEndingSignal() != signal_number) ::_exit(3);  // not taken then
      });
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << signal_number << (at_a_wait ? " at a wait" : " taken pending") << ": " << status
          << " (10: never came, 2: taken outside the wait, 3: not taken then)";
    }
  }
}

// Every signal that waits is taken at once, not one a time: a job stop that
// waits beside an ending stops the process there.
TEST(SignalsTakenAtOnePoint, AllThatWaitsIsTakenTogether) {
  const int status = SentWhileInScope(SIGTSTP, 0, [] {
    const pid_t sender = ::fork();
    if (sender == 0) {
      (void)::kill(::getppid(), SIGUSR1);  // from another process: an ending to pass on
      ::_exit(0);
    }
    AwaitPending(SIGUSR1);
    AwaitPending(SIGTSTP);
    TakePendingSignals();  // stops the process, without a run to wait for
    ::_exit(IsPending(SIGTSTP) ? 2 : 3);
  });
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP)
      << status << " (10: never came, 2: the stop was left waiting, 3: not stopped)";
}

// A sleep lasts its period however many signals come meanwhile.
TEST(SignalsTakenAtOnePoint, ASleepLastsItsPeriodThroughTheSignalsItTakes) {
  const int status = SentWhileInScope(SIGCHLD, 0, [] {
    AwaitPending(SIGCHLD);  // ends the sleep's first wait at once
    const auto start = std::chrono::steady_clock::now();
    (void)RelayClock(300).Sleep();
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) ::_exit(2);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " (10: never came, 2: ended early)";
}

// Once a fault's signal sent from outside has been taken, the program's own
// faults are answered at once again, whichever way the wait took it.
TEST(SignalsTakenAtOnePoint, AFaultsSignalFromOutsideLeavesTheProgramsOwnFaultsAnsweredAtOnce) {
  if (!testsupport::ReachesAsOnTheDevice(SIGSEGV)) GTEST_SKIP() << "not delivered so here";
  for (const bool at_a_wait : {true, false}) {
    const int status = SentWhileInScope(SIGSEGV, 0, [at_a_wait] {
      AwaitPending(SIGSEGV);
      if (at_a_wait) {
        AwaitTakenAtAWait();
      } else {
        TakePendingSignals();
      }
      if (ReceivedEndingSignal() != SIGSEGV) ::_exit(3);
      ::kill(::getpid(), SIGSEGV);  // the program's own
      ::_exit(4);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        << at_a_wait << ": " << status << " (10: never came, 3: not taken, 4: held back still)";
  }
}

// One that the process was started with ignored stays ignored.
TEST(SignalsTakenAtOnePoint, ASignalIgnoredFromTheStartStaysIgnored) {
  const int status = SentWhileInScope(SIGUSR1, SIGUSR1, [] {
    AwaitPending(SIGUSR1);
    TakePendingSignals();
    if (ReceivedEndingSignal() != 0) ::_exit(2);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " (10: never came, 2: answered)";
}

// Whatever came after the last wait is answered as the scope ends.
TEST(SignalsTakenAtOnePoint, WhatCameAfterTheLastWaitIsTakenAsTheScopeEnds) {
  const int status = SentWhileInScope(SIGTSTP, 0, [] {
    {
      const SignalsTakenAtOnePoint inner(AnswerSignal);  // nested: changes nothing
    }
    AwaitPending(SIGTSTP);
  });
  // Stopped by it as the outer scope ended.
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
}

// The one wait is where signals are taken: one that came before it, blocked
// meanwhile, ends a wait that has no bound and nothing else to end it; so
// too where the process was started with it blocked (an init may start it so).
TEST(SignalsTakenAtOnePoint, ASignalEndsAWaitWithoutABound) {
  for (const int blocked_at_start : {0, SIGTERM}) {
    const int status = SentWhileInScope(
        SIGTERM, 0,
        [] {
          int never[2];
          if (::pipe(never) != 0) ::_exit(11);
          AwaitPending(SIGTERM);
          pollfd entry{never[0], POLLIN, 0};  // nothing is ever written to it
          if (AwaitEvents(&entry, 1, nullptr) != -1 || errno != EINTR) ::_exit(2);
          if (ReceivedEndingSignal() != SIGTERM) ::_exit(3);
        },
        blocked_at_start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "blocked at the start: " << blocked_at_start << ": " << status
        << " (-1: the wait did not end, 10: never came, 2: not ended by the signal, "
        << "3: not taken at the wait)";
  }
}

void Marker(int) {}

// What the process had before the scope, it has after it: a caller that goes
// on (a test, a later run) finds its mask and its actions as they were.
// A handler blocks every signal while it records, so that none, a fault
// sent from outside included, runs over a record half made.
TEST(SignalsTakenAtOnePoint, EveryHandlerBlocksEverySignalWhileItRuns) {
  const int status = SentWhileInScope(SIGCONT, 0, [] {
    for (const int handled : {SIGTERM, SIGCHLD, SIGTSTP, SIGCONT, SIGABRT, SIGSEGV}) {
      struct sigaction action {};
      if (::sigaction(handled, nullptr, &action) != 0) ::_exit(10);
      // The C library's own two below SIGRTMIN are its own to block.
      for (int other = 1; other <= SIGRTMAX; ++other) {
        if (other == SIGKILL || other == SIGSTOP || (other > 31 && other < SIGRTMIN)) continue;
        if (sigismember(&action.sa_mask, other) != 1) ::_exit(20 + handled);
      }
    }
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SignalsTakenAtOnePoint, TheScopeLeavesTheMaskAndTheActionsAsItFoundThem) {
  const pid_t child = ::fork();
  if (child == 0) {
    testsupport::StartClean();
    (void)::signal(SIGTERM, Marker);
    (void)::signal(SIGPIPE, Marker);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    (void)::sigprocmask(SIG_BLOCK, &usr2, nullptr);
    sigset_t before;
    (void)::sigprocmask(SIG_BLOCK, nullptr, &before);
    { const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps); }
    sigset_t after;
    (void)::sigprocmask(SIG_BLOCK, nullptr, &after);
    for (int number = 1; number < NSIG; ++number) {
      if (sigismember(&before, number) != sigismember(&after, number)) ::_exit(2);
    }
    struct sigaction action {};
    for (const int number : {SIGTERM, SIGPIPE}) {
      if (::sigaction(number, nullptr, &action) != 0 || action.sa_handler != Marker) ::_exit(3);
    }
    for (const int number : {SIGTSTP, SIGCHLD, SIGINT, SIGSEGV}) {
      if (::sigaction(number, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) ::_exit(4);
    }
    ::_exit(0);
  }
  const int status = testsupport::AwaitChange(child);
  if (status == -1 || WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    (void)testsupport::AwaitChange(child);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " (2: the mask changed, 3: a handler not put back, 4: a default not put back)";
}

}  // namespace
}  // namespace platform
