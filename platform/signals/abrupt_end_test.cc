// The abrupt end, in processes of the test's own.

#include "platform/signals/abrupt_end.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "platform/job/job.h"
#include "platform/signals/signal_point.h"
#include "testsupport/job_shell.h"

namespace platform {
namespace {

int let_go_report = -1;

// Lets go of what it holds slowly, and meets a second ending on the way.
void LetGoMeetingASecondEnding() {
  (void)::kill(::getpid(), SIGUSR2);
  (void)::raise(SIGTERM);
  // cppcheck-suppress unreachableCode
  ::usleep(20000);
  (void)!::write(let_go_report, "done", 4);
}

// Reached through a signal's handler or called directly (as the write that
// meets a broken pipe calls it), the ending lets go of everything once, with
// the signals that come meanwhile held back, and ends by the first.
TEST(AbruptEnd, LetsGoOnceWithTheSignalsThatComeMeanwhileHeldBack) {
  for (const bool direct : {false, true}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      testsupport::StartClean();
      ::close(report[0]);
      let_go_report = report[1];
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      const Held held(LetGoMeetingASecondEnding);
      if (direct) EndBySignal(SIGUSR1);
      // Raised by the process itself: the end, at once, at the next wait.
      (void)::raise(SIGUSR1);
      // raise returns: the signal is blocked until the next wait takes it.
      // cppcheck-suppress unreachableCode
      TakePendingSignals();
      // cppcheck-suppress unreachableCode
      ::_exit(0);  // not reached
    }
    ::close(report[1]);
    // The letting go reports within the bound, or never.
    pollfd reported{report[0], POLLIN, 0};
    char said[8] = {};
    const ssize_t count =
        ::poll(&reported, 1, 30'000) == 1 ? ::read(report[0], said, sizeof said) : -1;
    ::close(report[0]);
    if (count == -1) ::kill(child, SIGKILL);
    const int status = testsupport::AwaitChange(child);
    ASSERT_NE(status, -1) << direct << ": hung";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << direct << ": " << status;
    EXPECT_EQ(count, 4) << direct << ": the letting go did not report within 30 s";
  }
}

}  // namespace
}  // namespace platform
