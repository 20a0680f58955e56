// The runner when the system answers badly: each case makes one call of one
// system function fail (through an LD_PRELOAD library) and says what the run
// must do then. Whatever the case, the driver must not crash or hang and must
// leave no descriptor, thread or child behind.

#include <sys/wait.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/launch.h"

namespace shell {
namespace {

using testsupport::Launched;
using Strings = std::vector<std::string>;

enum class Outcome {
  kAsWithoutFault,  // the same log, output and result as a run without the fault
  kFailsSaying,     // the run fails: an "ERROR " line with the given text, then "END"
  kQuietDrop,       // relayed output may be missing; log and result as without the fault
  kAnyEnding,       // the run ends, successfully or not
  kBrokenPipe,      // the process ends by SIGPIPE
};

constexpr int kOnStdout = -2;

struct FaultCase {
  const char* name;
  const char* call;
  const char* error;
  int nth;
  int fd;  // -1: any descriptor; kOnStdout: any open on standard output's pipe
  Outcome outcome;
  const char* reason;  // for kFailsSaying: the text after "ERROR  "
  // What the driver reports left behind. Only a wait that claims there is no
  // child leaves one: the runner must believe the kernel and not signal a
  // process number that may be another's by now.
  const char* left = "shell-run: left descriptors=0 threads=0 children=no";
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string DirectoryLine() { return "cd /"; }
std::string ChildLine() {
  // Two writes that reach the runner in two reads of the stream, in one order.
  // (Across the two streams no order holds: a reader that has taken "hello"
  // from its pipe may hand it over after the other has handed over what the
  // child wrote next.)
  return testsupport::OwnCommandLine(testsupport::TestChild(),
                                     {"out:hello", "drained", "out:world"});
}
std::string ChildName() { return testsupport::OwnProgram(testsupport::TestChild()).front(); }

Launched RunWithFault(const FaultCase* fault, const Strings& lines = {DirectoryLine(), ChildLine()},
                      const char* times = "1") {
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun()};
  options.argv.insert(options.argv.end(), lines.begin(), lines.end());
  options.environment = {"SHELL_RUN_REPORT=1"};
  options.timeout_seconds = 30;
  if (fault != nullptr) {
    options.environment.insert(
        options.environment.end(),
        {"LD_PRELOAD=" + testsupport::FaultInjection(), std::string("FAULT_CALL=") + fault->call,
         std::string("FAULT_ERRNO=") + fault->error, "FAULT_NTH=" + std::to_string(fault->nth),
         fault->fd == kOnStdout ? "FAULT_FD=stdout" : "FAULT_FD=" + std::to_string(fault->fd),
         std::string("FAULT_TIMES=") + times});
  }
  return testsupport::Launch(options);
}

// Addresses and process ids differ from run to run.
std::string Normalized(const std::string& text) {
  static const std::regex kAddress("0x[0-9a-f]+");
  static const std::regex kPid(R"(Pid: \(int\) [0-9]+)");
  return std::regex_replace(std::regex_replace(text, kAddress, "0x?"), kPid, "Pid: (int) ?");
}

// Takes the driver's report of what the runs left behind out of `log`.
std::string TakeReport(std::string& log) {
  const std::size_t begin = log.rfind("shell-run: left");
  if (begin == std::string::npos) return "no report";
  const std::size_t end = log.find('\n', begin);
  std::string report = log.substr(begin, end - begin);
  log.erase(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
  return report;
}

constexpr const char* kNoInterposition =
    "no interposition here: the build is static or sanitized, or runs under user-mode emulation";
constexpr const char* kNothingLeft = "shell-run: left descriptors=0 threads=0 children=no";

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreMetAsTheyShouldBe) {
  if (testsupport::FaultInjection().empty()) GTEST_SKIP() << kNoInterposition;
  const FaultCase& fault = GetParam();
  const Launched baseline = RunWithFault(nullptr);
  ASSERT_TRUE(!baseline.timed_out && WIFEXITED(baseline.status) &&
              WEXITSTATUS(baseline.status) == 0)
      << baseline.err;
  const Launched run = RunWithFault(&fault);
  ASSERT_FALSE(run.timed_out) << "hung";
  if (fault.outcome == Outcome::kBrokenPipe) {
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) << run.status;
    return;
  }
  ASSERT_TRUE(WIFEXITED(run.status)) << "crashed: " << run.status << "\n" << run.err;
  std::string log = run.err;
  EXPECT_EQ(TakeReport(log), fault.left);
  std::string baseline_log = baseline.err;
  EXPECT_EQ(TakeReport(baseline_log), kNothingLeft);
  const Strings messages = testsupport::LogMessages(log);
  const Strings expected_log = testsupport::LogMessages(baseline_log);

  switch (fault.outcome) {
    case Outcome::kAsWithoutFault:
      EXPECT_EQ(WEXITSTATUS(run.status), 0);
      EXPECT_EQ(messages, expected_log);
      EXPECT_EQ(Normalized(run.out), Normalized(baseline.out));
      break;
    case Outcome::kQuietDrop:
      EXPECT_EQ(WEXITSTATUS(run.status), 0);
      EXPECT_EQ(messages, expected_log);
      break;
    case Outcome::kFailsSaying: {
      EXPECT_EQ(WEXITSTATUS(run.status), 1);
      ASSERT_GE(messages.size(), 2u) << run.err;
      const std::string reason = std::regex_replace(fault.reason, std::regex("CHILD"), ChildName());
      EXPECT_EQ(messages[messages.size() - 2], "ERROR  " + reason);
      EXPECT_EQ(messages.back(), "END    " + ChildLine());
      break;
    }
    case Outcome::kAnyEnding:
    case Outcome::kBrokenPipe:
      break;
  }
}

// clang-format off
const FaultCase kFaultCases[] = {
    // Interrupted calls are made again: nothing changes.
    {"PipeInterrupted", "pipe2", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"NullDeviceInterrupted", "open", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"PipeReadInterrupted", "read", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"RelayWriteInterrupted", "write", "EINTR", 1, kOnStdout, Outcome::kAsWithoutFault, ""},
    {"LogWriteInterrupted", "write", "EINTR", 3, 2, Outcome::kAsWithoutFault, ""},
    {"SleepInterrupted", "ppoll", "EINTR", 2, -1, Outcome::kAsWithoutFault, ""},
    {"InputPollInterrupted", "poll", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"WaitInterrupted", "waitpid", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"ChildProbeInterrupted", "waitid", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    {"DirectoryChangeInterrupted", "chdir", "EINTR", 1, -1, Outcome::kAsWithoutFault, ""},
    // A full standard output is waited for, and nothing is lost.
    {"RelayWouldBlock", "write", "EAGAIN", 1, kOnStdout, Outcome::kAsWithoutFault, ""},
    {"DumpWouldBlock", "write", "EAGAIN", 3, 1, Outcome::kAsWithoutFault, ""},
    // A reader that went away ends the process by SIGPIPE.
    {"RelayBrokenPipe", "write", "EPIPE", 1, kOnStdout, Outcome::kBrokenPipe, ""},
    {"LogBrokenPipe", "write", "EPIPE", 1, 2, Outcome::kBrokenPipe, ""},
    // Resources of the run that cannot be had.
    {"NoOutputPipe", "pipe2", "EMFILE", 1, -1, Outcome::kFailsSaying,
     "cannot make the output pipe: Too many open files"},
    {"NoErrorPipe", "pipe2", "ENFILE", 2, -1, Outcome::kFailsSaying,
     "cannot make the error pipe: Too many open files in system"},
    {"NoNullDevice", "open", "EMFILE", 1, -1, Outcome::kFailsSaying,
     "cannot open the null device: Too many open files"},
    {"SpawnFails", "clone", "ENOMEM", 1, -1, Outcome::kFailsSaying,
     "cannot start \"CHILD\": Cannot allocate memory"},
    {"SpawnAtTheProcessLimit", "clone", "EAGAIN", 1, -1, Outcome::kFailsSaying,
     "cannot start \"CHILD\": Resource temporarily unavailable"},
    {"WaitFindsNoChild", "waitpid", "ECHILD", 1, -1, Outcome::kFailsSaying,
     "cannot wait for \"CHILD\": No child processes",
     "shell-run: left descriptors=0 threads=0 children=yes"},
    {"WaitFails", "waitpid", "EINVAL", 1, -1, Outcome::kFailsSaying,
     "cannot wait for \"CHILD\": Invalid argument"},
    // Failures that the run rides out.
    {"PipeReadFails", "read", "EIO", 1, -1, Outcome::kAnyEnding, ""},
    {"SleepFails", "ppoll", "EINVAL", 1, -1, Outcome::kAsWithoutFault, ""},
    {"InputPollFails", "poll", "EINVAL", 1, -1, Outcome::kAsWithoutFault, ""},
    {"RelayWriteFails", "write", "EIO", 1, kOnStdout, Outcome::kQuietDrop, ""},
    {"LogWriteFails", "write", "EIO", 1, 2, Outcome::kAnyEnding, ""},
    // A child whose end cannot be asked about is asked again, and a pipe
    // whose contents cannot be counted is read until it is empty.
    {"ChildProbeFails", "waitid", "EINVAL", 1, -1, Outcome::kAsWithoutFault, ""},
    {"PipeCountFails", "ioctl", "EINVAL", 1, -1, Outcome::kAsWithoutFault, ""},
    {"DirectoryChangeFails", "chdir", "ENOENT", 1, -1, Outcome::kAnyEnding, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(SystemCalls, Faults, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& instance) {
                           return instance.param.name;
                         });

TEST(FaultInjection, AnOutputPipeThatCannotBeReadDoesNotHoldTheChildForever) {
  if (testsupport::FaultInjection().empty()) GTEST_SKIP() << kNoInterposition;
  // Every read of the output pipe (the driver's descriptor 3) fails while the
  // child writes far more than the pipe holds: it must meet a closed pipe, not
  // a full one that nobody empties.
  const FaultCase unreadable{"OutputUnreadable", "read", "EIO", 1, 3, Outcome::kAnyEnding, ""};
  const std::string line = testsupport::OwnCommandLine(
      testsupport::TestChild(), {"outbytes:1000000", "err:done", "sleep:200"});
  const Launched run = RunWithFault(&unreadable, {line}, "1000000");
  ASSERT_FALSE(run.timed_out) << "hung";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  std::string log = run.err;
  EXPECT_EQ(TakeReport(log), unreadable.left);
  const Strings messages = testsupport::LogMessages(log);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "ERROR  signal: broken pipe");
}

TEST(FaultInjection, AChildWhoseEndCouldNotBeAskedAboutIsAskedAgain) {
  if (testsupport::FaultInjection().empty()) GTEST_SKIP() << kNoInterposition;
  // The probe after the child's end fails, once; a descendant holds the output
  // pipe for a minute, so that only a probe made again ends the run's wait
  // for it.
  const FaultCase probe{"ChildProbeFailsAtTheEnd", "waitid", "EINVAL", 1, -1,
                        Outcome::kAnyEnding,       ""};
  const std::string line =
      testsupport::OwnCommandLine(testsupport::TestChild(), {"hold-out:60000", "out:before"});
  const Launched run = RunWithFault(&probe, {line});
  ASSERT_FALSE(run.timed_out)
      << "held by the descendant: the child's end was not asked about again";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  std::string log = run.err;
  EXPECT_EQ(TakeReport(log), kNothingLeft);
  EXPECT_EQ(run.out.rfind("before(*shell::Process)", 0), 0u) << run.out;
}

TEST(FaultInjection, AChildWhoseEndCannotBeAskedAboutIsNotTakenForEnded) {
  if (testsupport::FaultInjection().empty()) GTEST_SKIP() << kNoInterposition;
  // Taken for ended, its pipes would be closed while it still writes: its
  // later output lost, and the child killed by SIGPIPE.
  const FaultCase probe{"ChildProbeAlwaysFails", "waitid", "EINVAL", 1, -1,
                        Outcome::kAnyEnding,     ""};
  const std::string line = testsupport::OwnCommandLine(
      testsupport::TestChild(), {"out:early", "drained", "sleep:200", "out:later"});
  const Launched run = RunWithFault(&probe, {line}, "1000000");
  ASSERT_FALSE(run.timed_out) << "hung";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_EQ(run.out.rfind("earlylater(*shell::Process)", 0), 0u) << run.out;
}

}  // namespace
}  // namespace shell
