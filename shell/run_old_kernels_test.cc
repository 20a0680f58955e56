// The program and the runner on the oldest kernel that the C library supports:
// each case runs once as usual and once under the old-kernel harness
// (testsupport/old_kernel.cc: the system calls that Linux 3.2 lacks answer
// ENOSYS, and /proc may be gone), both times with a stray descriptor handed on
// without close-on-exec. The two runs must log the same and dump the same, and
// the child must find only its standard streams open.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "testsupport/launch.h"

namespace shell {
namespace {

using testsupport::Launched;
using testsupport::LaunchOptions;
using Strings = std::vector<std::string>;

constexpr int kCannotSetUp = 125;  // the harness could not make the old kernel
constexpr int kStrayNumber = 700;  // above the usual table of 64 or 256 slots

const char kEmulatedReason[] =
    "under user-mode qemu a guest's seccomp filter is refused, and a filter on qemu's own host "
    "calls would not be the ARM C library's calls: the 64-bit time calls, for one, reach the "
    "host as other calls. On a real ARM kernel this runs";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizersReadProc = true;
#else
constexpr bool kSanitizersReadProc = false;
#endif
const char kSanitizedReason[] =
    "the sanitizers' runtimes read /proc themselves (the memory map, and LeakSanitizer the list "
    "of threads) and write their complaints into the streams compared";

enum class Program { kInstallComplete, kShellRun };

struct OldKernelCase {
  const char* name;
  Program program;
  bool with_proc;
};
void PrintTo(const OldKernelCase& c, std::ostream* os) { *os << c.name; }

// Pointers and process numbers differ from run to run; the rest must not.
std::string WithoutAddresses(const std::string& output) {
  static const std::regex kPointer("0x[0-9a-f]+");
  static const std::regex kPid(R"(Pid: \(int\) [0-9]+)");
  return std::regex_replace(std::regex_replace(output, kPointer, "0x?"), kPid, "Pid: (int) ?");
}

bool ExitedWith(const Launched& launched, int code) {
  return !launched.timed_out && WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == code;
}

bool CannotSetUp(const Launched& launched) {
  return ExitedWith(launched, kCannotSetUp) && launched.err.rfind("old-kernel: cannot ", 0) == 0;
}

class OldKernels : public testing::TestWithParam<OldKernelCase> {
 protected:
  void SetUp() override {
    if (testsupport::Emulated()) GTEST_SKIP() << kEmulatedReason;
    if (kSanitizersReadProc && !GetParam().with_proc) GTEST_SKIP() << kSanitizedReason;
    platform::Fd null_device;
    ASSERT_EQ(platform::OpenNullDevice(null_device), 0);
    stray_.Reset(::fcntl(null_device.Get(), F_DUPFD_CLOEXEC, kStrayNumber));
    ASSERT_TRUE(stray_.IsOpen()) << "no descriptor at " << kStrayNumber;
    // A dialog that reports the descriptors it was given.
    testsupport::WriteScript(
        temp_.path() / "dialog",
        "exec " + testsupport::OwnCommandLine(testsupport::TestChild(), {"fds"}));
  }

  [[nodiscard]] Strings Command() const {
    if (GetParam().program == Program::kInstallComplete) return {testsupport::InstallComplete()};
    const auto child = [](const Strings& actions) {
      return testsupport::OwnCommandLine(testsupport::TestChild(), actions);
    };
    return {testsupport::ShellRun(), child({"fds"}), child({"fds", "exit:3"}), "cd /",
            "/nonexistent/program"};
  }

  // A run as usual, or under the old-kernel harness.
  Launched Run(bool old_kernel) {
    LaunchOptions options;
    const Strings command = Command();
    if (old_kernel) {
      options.argv = {testsupport::OldKernel()};
      if (!GetParam().with_proc) options.argv.emplace_back("--without-proc");
    }
    options.argv.insert(options.argv.end(), command.begin(), command.end());
    options.environment = {"PATH=" + temp_.path().string() + ":/usr/bin:/bin"};
    options.inherited = {stray_.Get()};
    options.timeout_seconds = 30;
    return testsupport::Launch(options);
  }

  testsupport::TempDir temp_;
  platform::Fd stray_;
};

TEST_P(OldKernels, LogTheSameDumpTheSameAndLeakNoDescriptor) {
  const Launched usual = Run(false);
  const Launched old = Run(true);
  if (CannotSetUp(old)) GTEST_SKIP() << old.err;
  const int code = GetParam().program == Program::kInstallComplete ? 0 : 1;
  ASSERT_TRUE(ExitedWith(usual, code)) << usual.status << usual.err;
  EXPECT_TRUE(ExitedWith(old, code)) << old.status << old.err;
  EXPECT_EQ(testsupport::LogMessages(old.err), testsupport::LogMessages(usual.err));
  EXPECT_EQ(WithoutAddresses(old.out), WithoutAddresses(usual.out));
  EXPECT_EQ(old.out.rfind("fds: 0 1 2\n(*shell::Process)(0x", 0), 0u) << old.out;
}

INSTANTIATE_TEST_SUITE_P(
    Linux3_2, OldKernels,
    testing::Values(OldKernelCase{"InstallCompleteWithProc", Program::kInstallComplete, true},
                    OldKernelCase{"InstallCompleteWithoutProc", Program::kInstallComplete, false},
                    OldKernelCase{"ShellRunWithProc", Program::kShellRun, true},
                    OldKernelCase{"ShellRunWithoutProc", Program::kShellRun, false}),
    [](const testing::TestParamInfo<OldKernelCase>& instance) { return instance.param.name; });

// Without this the cases above could pass on a harness that hides nothing.
TEST(OldKernelHarness, HidesCloseRangeAndProc) {
  if (testsupport::Emulated()) GTEST_SKIP() << kEmulatedReason;
  for (const bool with_proc : {true, false}) {
    LaunchOptions options;
    options.argv = {testsupport::OldKernel()};
    if (!with_proc) options.argv.emplace_back("--without-proc");
    options.argv.push_back(testsupport::TestChild());
    options.argv.emplace_back("kernel");
    const Launched run = testsupport::Launch(options);
    if (CannotSetUp(run)) GTEST_SKIP() << run.err;
    EXPECT_TRUE(ExitedWith(run, 0)) << run.err;
    EXPECT_EQ(run.out, std::string("close_range: Function not implemented\n/proc: ") +
                           (with_proc ? "mounted\n" : "missing\n"));
  }
}

}  // namespace
}  // namespace shell
