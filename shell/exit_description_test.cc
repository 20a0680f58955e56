#include "shell/exit_description.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace shell {
namespace {

// Wait statuses as Linux encodes them.
int Exited(int code) { return code << 8; }
int Signalled(int signal_number, bool core = false) { return signal_number | (core ? 0x80 : 0); }

TEST(DescribeExit, NamesTheExitCode) {
  for (const int code : {0, 1, 2, 3, 127, 255}) {
    EXPECT_EQ(DescribeExit(Exited(code)), "exit status " + std::to_string(code));
  }
}

TEST(DescribeExit, OnlyExitCodeZeroIsSuccess) {
  EXPECT_TRUE(ExitedSuccessfully(Exited(0)));
  EXPECT_FALSE(ExitedSuccessfully(Exited(1)));
  EXPECT_FALSE(ExitedSuccessfully(Exited(255)));
  EXPECT_FALSE(ExitedSuccessfully(Signalled(9)));
}

TEST(DescribeExit, NamesEverySignalOfTheTable) {
  const char* const kTable[] = {"hangup",
                                "interrupt",
                                "quit",
                                "illegal instruction",
                                "trace/breakpoint trap",
                                "aborted",
                                "bus error",
                                "floating point exception",
                                "killed",
                                "user defined signal 1",
                                "segmentation fault",
                                "user defined signal 2",
                                "broken pipe",
                                "alarm clock",
                                "terminated",
                                "stack fault",
                                "child exited",
                                "continued",
                                "stopped (signal)",
                                "stopped",
                                "stopped (tty input)",
                                "stopped (tty output)",
                                "urgent I/O condition",
                                "CPU time limit exceeded",
                                "file size limit exceeded",
                                "virtual timer expired",
                                "profiling timer expired",
                                "window changed",
                                "I/O possible",
                                "power failure",
                                "bad system call"};
  for (int signal_number = 1; signal_number <= 31; ++signal_number) {
    const std::string description = kTable[signal_number - 1];
    EXPECT_EQ(DescribeSignal(signal_number), description);
    EXPECT_EQ(DescribeExit(Signalled(signal_number)), "signal: " + description) << signal_number;
  }
}

TEST(DescribeExit, SignalsOutsideTheTableByNumber) {
  EXPECT_EQ(DescribeSignal(0), "signal 0");
  EXPECT_EQ(DescribeSignal(32), "signal 32");
  EXPECT_EQ(DescribeSignal(64), "signal 64");
  EXPECT_EQ(DescribeExit(Signalled(34)), "signal: signal 34");
}

TEST(DescribeExit, MarksACoreImage) {
  EXPECT_EQ(DescribeExit(Signalled(SIGABRT, true)), "signal: aborted (core dumped)");
  EXPECT_EQ(DescribeExit(Signalled(SIGSEGV, true)), "signal: segmentation fault (core dumped)");
  EXPECT_EQ(DescribeExit(Signalled(40, true)), "signal: signal 40 (core dumped)");
}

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
