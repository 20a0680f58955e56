/*
 * Checks ReachOf against live forked children, since its answer comes from the kernel's /proc
 * status of a real process. Children put in a known signal state report on a pipe before they are
 * examined; a last one stops itself, and is asked about both while stopped and after it has been
 * reaped.
 */
#include "platform/job/signal_reach.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "testsupport/job_shell.h"

namespace platform {
namespace {

// A child that blocks `blocked` (none: 0), sends itself `raised` (none: 0),
// tells so on the pipe `told` and sleeps.
pid_t Child(int blocked, int raised, const int (&told)[2]) {
  const pid_t child = ::fork();
  if (child == 0) {
    testsupport::StartClean();
    sigset_t mask;
    sigemptyset(&mask);
    if (blocked != 0) sigaddset(&mask, blocked);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // The mask must already be set: a blocked SIGTSTP stays pending, whereas an unblocked one
    // could stop the child before it writes to the pipe.
    if (raised != 0) (void)::raise(raised);
    (void)!::write(told[1], "x", 1);
    ::sleep(30);
    ::_exit(0);
  }
  // Blocks until the child's byte arrives, so its mask and pending signal are in place before the
  // caller looks.
  char ready = 0;
  (void)!::read(told[0], &ready, 1);
  return child;
}

TEST(SignalReach, TellsAStopThatReachedAProcessFromOneThatDidNot) {
  if (::access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  struct Case {
    const char* name;
    int blocked;
    int raised;
    SignalReach reach;
  };
  for (const Case& c :
       {Case{"running", 0, 0, SignalReach::kNotReached},
        Case{"pending", SIGTSTP, SIGTSTP, SignalReach::kReached},
        Case{"blocked, as in a handler of its own", SIGTSTP, 0, SignalReach::kReached}}) {
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = Child(c.blocked, c.raised, told);
    EXPECT_EQ(ReachOf(child, SIGTSTP), c.reach) << c.name;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(told[0]);
    ::close(told[1]);
  }
  // And one that has stopped.
  const pid_t stopped = ::fork();
  if (stopped == 0) {
    testsupport::StartClean();
    (void)::raise(SIGSTOP);
    // cppcheck-suppress unreachableCode
    ::_exit(0);
  }
  // Without this wait, ReachOf could look before SIGSTOP takes effect and find the child still
  // running.
  ASSERT_NE(testsupport::AwaitChange(stopped), -1);
  EXPECT_EQ(ReachOf(stopped, SIGTSTP), SignalReach::kReached);
  ::kill(stopped, SIGKILL);
  ::waitpid(stopped, nullptr, 0);
  // Reaping removed the /proc entry, so the status file no longer opens.
  EXPECT_EQ(ReachOf(stopped, SIGTSTP), SignalReach::kUnknown) << "a process that has gone";
}

}  // namespace
}  // namespace platform
