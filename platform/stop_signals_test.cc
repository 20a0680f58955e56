// The stops passed on to a run's child, in a process of the test's own.

#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace platform {
namespace {

// Runs `body` in a child with every signal at its default and none blocked,
// and returns its wait status.
template <typename Body>
int InAProcessOfItsOwn(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int number = 1; number < NSIG; ++number) (void)::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    body();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return status;
}

// A child that sleeps for 20 s unless a signal ends it first; started as a
// run starts one, with every signal at its default from the start.
pid_t Sleeper() {
  StartRequest request{"/bin/sleep", {"sleep", "20"}, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  pid_t sleeper = 0;
  if (StartProcess(request, sleeper) != 0) ::_exit(90);
  return sleeper;
}

TEST(StopSignalsForwarded, AStopThatCameBeforeTheChildReachesItOnceItHasStarted) {
  for (const int stop : {SIGTERM, SIGHUP}) {
    const int status = InAProcessOfItsOwn([stop] {
      StopSignalsForwarded forwarded;
      (void)::raise(stop);  // handled before raise returns: nobody to pass it on to yet
      if (ReceivedStopSignal() != stop) ::_exit(1);
      const pid_t child = Sleeper();
      forwarded.ForwardTo(child);
      int child_status = 0;
      ::waitpid(child, &child_status, 0);
      if (!WIFSIGNALED(child_status) || WTERMSIG(child_status) != stop) ::_exit(2);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << stop << ": " << status << " (1: not remembered, 2: not passed on)";
  }
}

TEST(StopSignalsForwarded, NoStopReachesAChildThatIsNoLongerForwardedTo) {
  const int status = InAProcessOfItsOwn([] {
    StopSignalsForwarded forwarded;
    const pid_t child = Sleeper();
    forwarded.ForwardTo(child);
    forwarded.StopForwarding();
    (void)::raise(SIGTERM);
    (void)::kill(child, SIGKILL);
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    if (!WIFSIGNALED(child_status) || WTERMSIG(child_status) != SIGKILL) ::_exit(1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
