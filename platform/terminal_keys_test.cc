// The terminal's key mode, on a pseudo-terminal that a child of the test takes
// as its controlling terminal.

#include "platform/terminal_keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/signal_end.h"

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

// In a new session, with the pseudo-terminal whose other side is `master` as
// its controlling terminal, runs `check`, which exits with 0 when it holds.
// Returns the child's wait status.
template <typename Check>
int InASessionOnATerminal(int master, Check check) {
  const pid_t child = ::fork();
  if (child == 0) {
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

TEST_F(TerminalKeysTest, ASignalThatEndsTheProcessPutsTheModeBackFirst) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    const int status = InASessionOnATerminal(master_, [signal_number](int terminal) {
      const termios before = ModeOf(terminal);
      const SignalsEndCleanly clean_ending;
      const TerminalKeysAtOnce keys;
      if (SameMode(ModeOf(terminal), before)) ::_exit(1);
      ::kill(::getpid(), signal_number);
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

TEST_F(TerminalKeysTest, LeavesTheModeAloneInTheBackground) {
  // A change from a background process group would stop it with SIGTTOU.
  const int status = InASessionOnATerminal(master_, [](int terminal) {
    const termios before = ModeOf(terminal);
    const pid_t background = ::fork();
    if (background == 0) {
      ::setpgid(0, 0);
      { const TerminalKeysAtOnce keys; }
      ::_exit(SameMode(ModeOf(terminal), before) ? 0 : 1);
    }
    int inner = 0;
    while (::waitpid(background, &inner, WUNTRACED) < 0) {
    }
    if (WIFSTOPPED(inner)) {
      ::kill(background, SIGKILL);
      ::_exit(2);
    }
    if (!WIFEXITED(inner) || WEXITSTATUS(inner) != 0) ::_exit(3);
    if (!SameMode(ModeOf(terminal), before)) ::_exit(4);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: stopped by SIGTTOU, 1, 3, 4: the mode changed";
}

TEST(TerminalKeys, DoNothingWithoutAControllingTerminal) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    { const TerminalKeysAtOnce keys; }
    RestoreTerminalKeys();  // nothing to put back
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform
