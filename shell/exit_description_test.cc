/*
 * Feeds hand-built wait statuses to the description functions, so no child has to be started or
 * killed. Two small helpers encode an exit or a death by signal, and the last test holds them
 * against the system's own wait macros.
 */
#include "shell/exit_description.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace shell {
namespace {

// Wait statuses as Linux encodes them.
int Exited(int code) { return code << 8; }
// The low seven bits hold the signal and 0x80 is the core flag: signal 6 with a core is 0x86.
int Signalled(int signal_number, bool core = false) { return signal_number | (core ? 0x80 : 0); }

TEST(DescribeExit, NamesTheExitCode) {
  // 255 is the largest code that the eight bits can hold; its status is 0xFF00.
  for (const int code : {0, 1, 2, 3, 127, 255}) {
    EXPECT_EQ(DescribeExit(Exited(code)), "exit status " + std::to_string(code));
  }
}

TEST(DescribeExit, OnlyExitCodeZeroIsSuccess) {
  EXPECT_TRUE(ExitedSuccessfully(Exited(0)));
  EXPECT_FALSE(ExitedSuccessfully(Exited(1)));
  EXPECT_FALSE(ExitedSuccessfully(Exited(255)));
  // The exit code bits are 0 here, so a check of WEXITSTATUS alone would wrongly call this a
  // success.
  EXPECT_FALSE(ExitedSuccessfully(Signalled(9)));
}

TEST(DescribeExit, NamesEverySignalOfTheTable) {
  struct Row {
    int number;
    const char* description;
  };
  // Spelled out with its numbers, so that an entry left out or moved in the implementation's
  // table, which has only positions, shows up as a mismatch.
  const Row kTable[] = {
      {1, "hangup"},
      {2, "interrupt"},
      {3, "quit"},
      {4, "illegal instruction"},
      {5, "trace/breakpoint trap"},
      {6, "aborted"},
      {7, "bus error"},
      {8, "floating point exception"},
      {9, "killed"},
      {10, "user defined signal 1"},
      {11, "segmentation fault"},
      {12, "user defined signal 2"},
      {13, "broken pipe"},
      {14, "alarm clock"},
      {15, "terminated"},
      {16, "stack fault"},
      {17, "child exited"},
      {18, "continued"},
      {19, "stopped (signal)"},
      {20, "stopped"},
      {21, "stopped (tty input)"},
      {22, "stopped (tty output)"},
      {23, "urgent I/O condition"},
      {24, "CPU time limit exceeded"},
      {25, "file size limit exceeded"},
      {26, "virtual timer expired"},
      {27, "profiling timer expired"},
      {28, "window changed"},
      {29, "I/O possible"},
      {30, "power failure"},
      {31, "bad system call"},
  };
  for (const Row& row : kTable) {
    EXPECT_EQ(DescribeSignal(row.number), row.description) << row.number;
    EXPECT_EQ(DescribeExit(Signalled(row.number)), std::string("signal: ") + row.description)
        << row.number;
  }
}

TEST(DescribeExit, SignalsOutsideTheTableByNumber) {
  // 0 and 32 lie just outside the table at either end; 0 must not give the empty entry that stands
  // there.
  EXPECT_EQ(DescribeSignal(0), "signal 0");
  EXPECT_EQ(DescribeSignal(32), "signal 32");
  EXPECT_EQ(DescribeSignal(64), "signal 64");
  // The prefix is added whether or not the signal has a name, hence the word twice.
  EXPECT_EQ(DescribeExit(Signalled(34)), "signal: signal 34");
}

TEST(DescribeExit, MarksACoreImage) {
  EXPECT_EQ(DescribeExit(Signalled(SIGABRT, true)), "signal: aborted (core dumped)");
  EXPECT_EQ(DescribeExit(Signalled(SIGSEGV, true)), "signal: segmentation fault (core dumped)");
  // The flag must be masked off before the number is used: 40 | 0x80 is 168, yet the text says 40.
  EXPECT_EQ(DescribeExit(Signalled(40, true)), "signal: signal 40 (core dumped)");
}

// The other tests rest on the encoding helpers, so a mistake in those would show here rather than
// pass as a fault of the descriptions.
TEST(DescribeExit, AgreesWithTheRealWaitMacros) {
  const int status = Signalled(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_TRUE(WIFEXITED(Exited(3)));
  ASSERT_EQ(WEXITSTATUS(Exited(3)), 3);
  ASSERT_TRUE(WCOREDUMP(Signalled(SIGABRT, true)));
}

}  // namespace
}  // namespace shell
