// The terminal's key mode, on a pseudo-terminal that a child of the test takes
// as its controlling terminal.

#include "platform/terminal_keys.h"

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

#include "platform/job_stops.h"
#include "platform/signal_policy.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

// The parts of a terminal's mode that `stty -g` shows.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios ModeOf(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) ::_exit(90);
  return mode;
}

// Every signal at its default and none blocked, whatever the test was started
// with (a background job of a plain sh ignores SIGINT and SIGQUIT, nohup
// SIGHUP); and no core file from a signal that would dump one.
void StartClean() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) (void)::signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

// Waits for `child` to end or stop. Returns its wait status.
int AwaitChange(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, WUNTRACED) < 0) {
    if (errno != EINTR) ::_exit(95);
  }
  return status;
}

// In a new session, with the pseudo-terminal whose other side is `master` as
// its controlling terminal, runs `check`, which exits with 0 when it holds.
// Returns the child's wait status.
template <typename Check>
int InASessionOnATerminal(int master, Check check) {
  const pid_t child = ::fork();
  if (child == 0) {
    StartClean();
    ::setsid();
    // Opened by a session leader without one, it becomes the controlling terminal.
    const int terminal = ::open(::ptsname(master), O_RDWR);
    if (terminal < 0) ::_exit(91);
    check(terminal);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, WUNTRACED) < 0) {
  }
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return status;
}

// Gives each test a pseudo-terminal of its own and keeps its master side, through which a test can
// type as a keyboard would. O_NOCTTY keeps the test process from taking the terminal for itself,
// since the child session is to have it.
class TerminalKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    }
  }
  void TearDown() override {
    // A skipped test comes here too, with -1 if the open failed, or an open master if grantpt or
    // unlockpt did.
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
};

TEST_F(TerminalKeysTest, TakesKeysAtOnceDropsWhatWasTypedAndPutsTheModeBackExactly) {
  const int status = InASessionOnATerminal(master_, [this](int terminal) {
    const termios before = ModeOf(terminal);
    if (::write(master_, "typed ahead\n", 12) != 12) ::_exit(92);
    // The line reaches the terminal's input a moment later.
    for (int waiting = 0; waiting == 0;) {
      if (::ioctl(terminal, FIONREAD, &waiting) != 0) ::_exit(93);
      ::usleep(1000);
    }
    {
      const TerminalKeysAtOnce keys;
      const termios during = ModeOf(terminal);
      if ((during.c_lflag & (ICANON | ECHO)) != 0 || (during.c_iflag & ICRNL) != 0) ::_exit(1);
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
         "changed, 4: typed-ahead kept, 5: not put back, 9x: the fixture";
}

TEST_F(TerminalKeysTest, EverySignalThatEndsTheProcessPutsTheModeBackFirst) {
  for (const int signal_number : testsupport::EndingSignalsToTry()) {
    const int status = InASessionOnATerminal(master_, [signal_number](int terminal) {
      const termios before = ModeOf(terminal);
      const SignalsEndCleanly clean_ending;
      const TerminalKeysAtOnce keys;
      // Without this, a scope that changed nothing would pass the checks after the signal, as the
      // mode would look put back.
      if (SameMode(ModeOf(terminal), before)) ::_exit(1);
      ::kill(::getpid(), signal_number);
      ::_exit(2);  // not reached
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": " << status;
    // The child has ended, so the terminal is opened anew by name; the master, still open, has
    // kept it and its mode.
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const termios after = ModeOf(terminal);
    ::close(terminal);
    // KeysAtOnce clears ICANON and ECHO, so finding them set shows that the mode was put back
    // before the process ended. The same terminal serves the next signal, which starts from the
    // mode left here.
    EXPECT_NE(after.c_lflag & ICANON, 0u) << signal_number << ": the mode was not put back";
    EXPECT_NE(after.c_lflag & ECHO, 0u) << signal_number;
  }
}

TEST_F(TerminalKeysTest, ASignalIgnoredAtTheStartStaysIgnored) {
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) {
    const int status = InASessionOnATerminal(master_, [signal_number](int) {
      (void)::signal(signal_number, SIG_IGN);
      // Built after SIG_IGN is in place, since this scope is what must leave an ignored signal
      // ignored. The kill then does nothing, and the body returns for a status of 0.
      const SignalsEndCleanly clean_ending;
      ::kill(::getpid(), signal_number);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal_number << ": " << status;
  }
}

// Plays a job-control shell on `terminal`: runs `job` in a process group of
// its own, in the foreground unless `background`, and returns its wait
// status at its first stop or its end. The shell ignores SIGTTOU, as an
// interactive one does, to take the terminal back.
template <typename Job>
int StartJob(int terminal, bool background, pid_t& job_group, Job job) {
  (void)::signal(SIGTTOU, SIG_IGN);
  job_group = ::fork();
  if (job_group == 0) {
    (void)::signal(SIGTTOU, SIG_DFL);
    ::setpgid(0, 0);
    job(terminal);
    ::_exit(0);
  }
  ::setpgid(job_group, job_group);
  if (!background && ::tcsetpgrp(terminal, job_group) != 0) ::_exit(96);
  return AwaitChange(job_group);
}

// Brings the stopped job to the foreground and continues it, as `fg` does.
int BringToTheForeground(int terminal, pid_t job_group) {
  if (::tcsetpgrp(terminal, job_group) != 0 || ::kill(-job_group, SIGCONT) != 0) ::_exit(97);
  return AwaitChange(job_group);
}

// The job that sets the mode: it must find the keys' mode set, over the mode
// the terminal had when it was set, which is the one it then puts back.
void ExpectKeysAtOnce(int terminal) {
  // In the background the stop comes inside the constructor, where AwaitForeground calls tcdrain
  // before HoldKeysAtOnce reads or changes the mode. An exit of 1 here shows in the test below as
  // its code 4.
  const termios before = ModeOf(terminal);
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
        // AwaitForeground finds another group in front and SIGTTOU ignored or blocked, and returns
        // false. The constructor then holds no mode, and the destructor has none to put back.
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
      const TerminalKeysAtOnce keys;
      // BeforeJobStop puts the earlier mode back ahead of the stop. After the continue,
      // AfterJobContinue finds a mode unlike keys_mode and calls HoldKeysAtOnce, which keeps the
      // mode found as the one to put back.
      StopAsJob(SIGTSTP);
      // Continued in the foreground: the keys' mode again, over the shell's.
      const termios again = ModeOf(job_terminal);
      if ((again.c_lflag & (ICANON | ECHO)) != 0 || (again.c_iflag & IXON) != 0) ::_exit(1);
    });
    if (!WIFSTOPPED(stopped) || WSTOPSIG(stopped) != SIGTSTP) ::_exit(2);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(3);
    // The shell's own change while the job is stopped is the mode to go back to.
    termios changed = before;
    // IXON serves as the mark because KeysAtOnce leaves it alone: the job sees it off only if its
    // second mode was made from the shell's and not from the first.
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

TEST(TerminalKeys, DoNothingWithoutAControllingTerminal) {
  // A forked child leads no process group, so setsid succeeds and gives it a session with no
  // controlling terminal. The constructor then returns early, and the destructor, with `holding`
  // false, changes no mode.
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
