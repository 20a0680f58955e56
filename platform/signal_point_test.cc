// The one point where signals are taken, in processes of the test's own.

#include "platform/signal_point.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

#include "platform/job_stops.h"
#include "platform/signal_policy.h"
#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

// Runs `body` in a child process that starts clean, with `ignored` (0: none)
// ignored, and the scope in force; the test's side sends it `signal_number`
// once it is ready. Returns the child's wait status.
template <typename Body>
int SentWhileInScope(int signal_number, int ignored, Body body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    testsupport::StartClean();
    // A group of its own, in the test's session: a stop does stop it.
    (void)::setpgid(0, 0);
    if (ignored != 0) (void)::signal(ignored, SIG_IGN);
    {
      const SignalsTakenAtOnePoint signals(AnswerSignal);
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
    SleepTakingSignals({0, 2'000'000});
  }
}

// Sent by another process between two waits, an ending waits for the next
// wait, and is taken there as sent from outside: remembered, for the program
// to end by it once its work is logged. So for a fault's signal too, which
// the program's own faults would answer at once.
TEST(SignalsTakenAtOnePoint, AnEndingSentBetweenTwoWaitsIsTakenAtTheNextOne) {
  for (const int signal_number : {SIGUSR1, SIGTERM, SIGSEGV, SIGBUS}) {
    if (!testsupport::ReachesAsOnTheDevice(signal_number)) continue;
    const int status = SentWhileInScope(signal_number, 0, [signal_number] {
      AwaitPending(signal_number);
      if (ReceivedEndingSignal() != 0) ::_exit(2);  // taken outside the wait
      AwaitTakenAtAWait();
      if (ReceivedEndingSignal() != signal_number) ::_exit(3);  // not taken at the wait
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << signal_number << ": " << status << " (10: never came, 2: taken outside the wait, "
        << "3: not taken at it)";
  }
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

}  // namespace
}  // namespace platform
