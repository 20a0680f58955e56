// The terminal's key mode, on a pseudo-terminal that a child of the test takes
// as its controlling terminal.

#include "platform/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/job/job.h"
#include "platform/signals/signal_point.h"
#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

using testsupport::BringToTheForeground;
using testsupport::InASessionOnATerminal;
using testsupport::ModeOf;
using testsupport::SameMode;
using testsupport::StartJob;

class TerminalKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    }
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
};

TEST_F(TerminalKeysTest, TakesKeysAtOnceDropsWhatWasTypedAndPutsTheModeBackExactly) {
  const int status = InASessionOnATerminal(master_, [this](int terminal) {
    // An earlier program left the terminal's signals off: the keys' mode turns
    // them on, as dialog's own does, and this mode comes back after.
    termios no_signals = ModeOf(terminal);
    no_signals.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    if (::tcsetattr(terminal, TCSANOW, &no_signals) != 0) ::_exit(94);
    const termios before = ModeOf(terminal);
    if (::write(master_, "typed ahead\n", 12) != 12) ::_exit(92);
    // The line reaches the terminal's input a moment later.
    for (int waiting = 0; waiting == 0;) {
      if (::ioctl(terminal, FIONREAD, &waiting) != 0) ::_exit(93);
      ::usleep(1000);
    }
    {
      (void)AwaitTheForeground();  // as the program does
      const TerminalKeysAtOnce keys;
      const termios during = ModeOf(terminal);
      if ((during.c_lflag & (ICANON | ECHO)) != 0 || (during.c_iflag & ICRNL) != 0) ::_exit(1);
      if ((during.c_lflag & ISIG) == 0) ::_exit(6);
      if (during.c_cc[VMIN] != 1 || during.c_cc[VTIME] != 0) ::_exit(2);
      if (during.c_oflag != before.c_oflag || during.c_cflag != before.c_cflag) ::_exit(3);
      int waiting = -1;
      if (::ioctl(terminal, FIONREAD, &waiting) != 0 || waiting != 0) ::_exit(4);
    }
    if (!SameMode(ModeOf(terminal), before)) ::_exit(5);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: keys not at once, 2: not one by one, 3: output "
         "changed, 4: typed-ahead kept, 5: not put back, 6: no signals, 9x: the fixture";
}

TEST_F(TerminalKeysTest, EverySignalThatEndsTheProcessPutsTheModeBackFirst) {
  for (const int signal_number : testsupport::EndingSignalsToTry()) {
    const int status = InASessionOnATerminal(master_, [signal_number](int terminal) {
      const termios before = ModeOf(terminal);
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      (void)AwaitTheForeground();  // as the program does
      const TerminalKeysAtOnce keys;
      if (SameMode(ModeOf(terminal), before)) ::_exit(1);
      ::kill(::getpid(), signal_number);
      // As the program answers it: at once, or once its work is logged.
      TakePendingSignals();
      if (const int ending = ReceivedEndingSignal()) EndBySignal(ending);
      ::_exit(2);  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": " << status;
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const termios after = ModeOf(terminal);
    ::close(terminal);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << signal_number << ": the mode was not put back";
    EXPECT_NE(after.c_lflag & ECHO, 0u) << signal_number;
  }
}

TEST_F(TerminalKeysTest, ASignalIgnoredAtTheStartStaysIgnored) {
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
    const int status = InASessionOnATerminal(master_, [signal_number](int) {
      (void)::signal(signal_number, SIG_IGN);
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      ::kill(::getpid(), signal_number);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal_number << ": " << status;
  }
}

// The job that sets the mode: it must find the keys' mode set, over the mode
// the terminal had when it was set, which is the one it then puts back.
void ExpectKeysAtOnce(int terminal) {
  const termios before = ModeOf(terminal);
  (void)AwaitTheForeground();  // as the program does
  const TerminalKeysAtOnce keys;
  const termios during = ModeOf(terminal);
  if ((during.c_lflag & (ICANON | ECHO)) != 0 || during.c_cflag != before.c_cflag) ::_exit(1);
}

TEST_F(TerminalKeysTest, StartedInTheBackgroundWaitsForTheForegroundBeforeTheModeChanges) {
  const int status = InASessionOnATerminal(master_, [](int terminal) {
    const termios before = ModeOf(terminal);
    pid_t job = 0;
    const int stopped = StartJob(terminal, true, job, ExpectKeysAtOnce);
    if (!WIFSTOPPED(stopped) || WSTOPSIG(stopped) != SIGTTOU) ::_exit(2);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(3);
    const int ended = BringToTheForeground(terminal, job);
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0) ::_exit(4);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(5);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: not stopped by SIGTTOU, 3: changed from the background, 4: not set in the "
         "foreground, 5: not put back, 9x: the fixture";
}

TEST_F(TerminalKeysTest, InTheBackgroundWithNothingToStopItLeavesTheModeAlone) {
  // With SIGTTOU ignored or blocked a change would go through, over the mode
  // of whoever has the terminal; and nobody would bring the process forward.
  for (const bool blocked : {false, true}) {
    const int status = InASessionOnATerminal(master_, [blocked](int terminal) {
      const termios before = ModeOf(terminal);
      pid_t job = 0;
      const int ended = StartJob(terminal, true, job, [blocked](int) {
        sigset_t terminal_output;
        sigemptyset(&terminal_output);
        sigaddset(&terminal_output, SIGTTOU);
        if (blocked) {
          ::sigprocmask(SIG_BLOCK, &terminal_output, nullptr);
        } else {
          (void)::signal(SIGTTOU, SIG_IGN);
        }
        (void)AwaitTheForeground();  // as the program does
        const TerminalKeysAtOnce keys;
      });
      if (WIFSTOPPED(ended)) {
        ::kill(-job, SIGKILL);
        ::_exit(2);
      }
      if (!SameMode(ModeOf(terminal), before)) ::_exit(3);
    });
    EXPECT_TRUE(WIFEXITED(status)) << blocked << ": " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << blocked << ": 2: stopped, 3: the mode changed";
  }
}

TEST_F(TerminalKeysTest, AJobStopPutsTheModeBackAndTheContinueSetsItOverTheShellsMode) {
  const int status = InASessionOnATerminal(master_, [](int terminal) {
    const termios before = ModeOf(terminal);
    pid_t job = 0;
    const int stopped = StartJob(terminal, false, job, [](int job_terminal) {
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      (void)AwaitTheForeground();  // as the program does
      const TerminalKeysAtOnce keys;
      (void)::raise(SIGTSTP);  // blocked: it waits to be taken, and stops the job then
      TakePendingSignals();
      // Continued in the foreground: the keys' mode again, over the shell's.
      const termios again = ModeOf(job_terminal);
      if ((again.c_lflag & (ICANON | ECHO)) != 0 || (again.c_iflag & IXON) != 0) ::_exit(1);
    });
    if (!WIFSTOPPED(stopped) || WSTOPSIG(stopped) != SIGTSTP) ::_exit(2);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(3);
    // The shell's own change while the job is stopped is the mode to go back to.
    termios changed = before;
    changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
    if (::tcsetattr(terminal, TCSANOW, &changed) != 0) ::_exit(94);
    const int ended = BringToTheForeground(terminal, job);
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0) ::_exit(4);
    if (!SameMode(ModeOf(terminal), changed)) ::_exit(5);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: not stopped by SIGTSTP, 3: the mode not put back for the stop, 1, 4: not set "
         "again after it, 5: the shell's mode not put back at the end, 9x: the fixture";
}

// Continued in the background after a job stop (bg), the keys' mode waits
// for the foreground: the job stops again before the mode changes, and sets
// it once brought forward.
TEST_F(TerminalKeysTest, ContinuedInTheBackgroundAfterAJobStopItStopsAgainBeforeTheModeChanges) {
  const int status = InASessionOnATerminal(master_, [](int terminal) {
    const termios before = ModeOf(terminal);
    pid_t job = 0;
    const int stopped = StartJob(terminal, false, job, [](int job_terminal) {
      const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
      (void)AwaitTheForeground();  // as the program does
      const TerminalKeysAtOnce keys;
      (void)::raise(SIGTSTP);
      TakePendingSignals();
      if ((ModeOf(job_terminal).c_lflag & (ICANON | ECHO)) != 0) ::_exit(1);
    });
    if (!WIFSTOPPED(stopped) || WSTOPSIG(stopped) != SIGTSTP) ::_exit(2);
    if (::tcsetpgrp(terminal, ::getpgrp()) != 0) ::_exit(95);  // the shell takes it back
    if (::kill(-job, SIGCONT) != 0) ::_exit(95);
    const int again = testsupport::AwaitChange(job);
    if (!WIFSTOPPED(again) || WSTOPSIG(again) != SIGTTOU) {
      ::kill(-job, SIGKILL);
      ::_exit(3);
    }
    if (!SameMode(ModeOf(terminal), before)) ::_exit(4);
    const int ended = BringToTheForeground(terminal, job);
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 0) ::_exit(5);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(6);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: not stopped by SIGTSTP, 3: not stopped again after bg, 4: the mode changed in the "
         "background, 5: not set in the foreground (1) or not ended, 6: not put back, 9x: the "
         "fixture";
}

// Started in the background with a signal waiting to be taken: an ending
// gives up the wait for the foreground, for the process to go on and take
// it, rather than stop for the terminal first; a job stop does not, and the
// process stops for the terminal (SIGTTOU) before it is taken.
TEST_F(TerminalKeysTest, AnEndingThatWaitsGivesUpTheWaitForTheForegroundAndAJobStopDoesNot) {
  for (const int waiting : {SIGTERM, SIGTSTP}) {
    const int status = InASessionOnATerminal(master_, [waiting](int terminal) {
      const termios before = ModeOf(terminal);
      pid_t job = 0;
      const int changed = StartJob(terminal, true, job, [waiting](int) {
        const SignalsTakenAtOnePoint signals(AnswerSignal, JobSteps);
        (void)::raise(waiting);  // blocked: it waits for the next take
        {
          (void)AwaitTheForeground();  // as the program does
          const TerminalKeysAtOnce keys;
          TakePendingSignals();
        }
        ::_exit(ReceivedEndingSignal());
      });
      if (changed == -1) ::_exit(2);
      if (WIFSTOPPED(changed)) ::kill(-job, SIGKILL);
      if (waiting == SIGTERM && (!WIFEXITED(changed) || WEXITSTATUS(changed) != SIGTERM))
        ::_exit(3);
      if (waiting == SIGTSTP && (!WIFSTOPPED(changed) || WSTOPSIG(changed) != SIGTTOU)) ::_exit(4);
      if (!SameMode(ModeOf(terminal), before)) ::_exit(5);
    });
    EXPECT_TRUE(WIFEXITED(status)) << waiting << ": " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << waiting << ": 2: neither ended nor stopped, 3: the ending not taken at once, 4: not "
        << "stopped for the terminal first, 5: the mode changed, 9x: the fixture";
  }
}

TEST(TerminalKeys, DoNothingWithoutAControllingTerminal) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    { const TerminalKeysAtOnce keys; }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
