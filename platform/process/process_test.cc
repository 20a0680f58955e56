#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/base/fd.h"
#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

class StartProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenNullDevice(null_device_), 0);
    output_.Reset(::memfd_create("output", MFD_CLOEXEC));
    ASSERT_TRUE(output_.IsOpen());
  }

  // Starts the test child with `actions` and waits for it.
  StartRequest ChildRequest(const std::vector<std::string>& actions) {
    StartRequest request{{},
                         testsupport::OwnProgram(testsupport::TestChild()),
                         null_device_.Get(),
                         output_.Get(),
                         output_.Get()};
    request.path = request.argv.front();
    request.argv.insert(request.argv.end(), actions.begin(), actions.end());
    return request;
  }

  int StartAndWait(const std::vector<std::string>& actions, pid_t* started = nullptr) {
    const StartRequest request = ChildRequest(actions);
    pid_t pid = 0;
    if (const int error = StartProcess(request, pid)) return -error;
    if (started) *started = pid;
    int status = 0;
    EXPECT_EQ(WaitForExit(pid, status), 0);
    return status;
  }

  std::string Output() {
    std::string bytes(65536, '\0');
    bytes.resize(static_cast<std::size_t>(::pread(output_.Get(), bytes.data(), bytes.size(), 0)));
    return bytes;
  }

  Fd null_device_;
  Fd output_;
};

TEST_F(StartProcessTest, PassesTheArgumentsAsGiven) {
  ASSERT_EQ(StartAndWait({"argv", "'quoted", "two words", ""}), 0);
  EXPECT_EQ(Output(),
            "[0]=" + testsupport::TestChild() + "\n[1]=argv\n[2]='quoted\n[3]=two words\n[4]=\n");
}

TEST_F(StartProcessTest, GivesOnlyTheStandardStreamsAndAFreshSignalState) {
  // What a caller may carry: a descriptor without close-on-exec, blocked
  // signals and an ignored SIGPIPE. The child starts clean of all of them.
  Fd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked.IsOpen());
  sigset_t blocked;
  sigset_t previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  const auto previous_action = ::signal(SIGPIPE, SIG_IGN);

  const int status = StartAndWait({"report"});

  (void)::signal(SIGPIPE, previous_action);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Output(),
            "fds: 0 1 2\n"
            "blocked: none\n"
            "actions: HUP=default INT=default QUIT=default PIPE=default TERM=default\n"
            "stdin: /dev/null\n");
}

TEST_F(StartProcessTest, WaitGivesTheExitStatus) {
  EXPECT_EQ(StartAndWait({"exit:3"}), 3 << 8);
  const int killed = StartAndWait({"raise:9"});
  EXPECT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), 9);
}

TEST_F(StartProcessTest, ReportsAFileThatCannotStart) {
  if (testsupport::Emulated()) {
    GTEST_SKIP()
        << "under user-mode emulation the spawn cannot see its exec fail: the child exits 127 "
           "instead, which is why the runner checks the program before it starts it";
  }
  StartRequest request{
      "/nonexistent/program", {"program"}, null_device_.Get(), output_.Get(), output_.Get()};
  pid_t pid = 0;
  EXPECT_EQ(StartProcess(request, pid), ENOENT);
  request.path = "/dev/null";
  EXPECT_EQ(StartProcess(request, pid), EACCES);
}

TEST_F(StartProcessTest, WaitReportsAChildThatIsNotOurs) {
  int status = 0;
  EXPECT_EQ(WaitForExit(1, status), ECHILD);
}

TEST_F(StartProcessTest, KillAndReapLeavesNoChild) {
  pid_t pid = 0;
  ASSERT_EQ(StartProcess(ChildRequest({"sleep:60000"}), pid), 0);
  KillAndReap(pid);
  int status = 0;
  EXPECT_EQ(WaitForExit(pid, status), ECHILD);
}

TEST_F(StartProcessTest, ReportsAStreamThatIsNoDescriptor) {
  if (testsupport::Emulated()) {
    GTEST_SKIP() << "under user-mode emulation the start cannot see its child fail: the child "
                    "exits 127 instead";
  }
  StartRequest request = ChildRequest({"out:never"});
  request.stdout_fd = 1000;  // beyond every descriptor this test has
  ASSERT_EQ(::fcntl(1000, F_GETFD), -1);
  pid_t pid = 0;
  EXPECT_EQ(StartProcess(request, pid), EBADF);
  EXPECT_EQ(Output(), "");
}

// A stream given as the very number it is to have, close-on-exec as every
// descriptor of the project's is, reaches the child all the same.
TEST_F(StartProcessTest, PassesAStreamAlreadyOnItsNumber) {
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (::dup3(output_.Get(), STDERR_FILENO, O_CLOEXEC) != STDERR_FILENO) ::_exit(90);
    StartRequest request = ChildRequest({"err:on its own number"});
    request.stderr_fd = STDERR_FILENO;
    pid_t pid = 0;
    int status = 0;
    if (StartProcess(request, pid) != 0 || WaitForExit(pid, status) != 0) ::_exit(91);
    ::_exit(status == 0 ? 0 : 92);
  }
  const int status = testsupport::AwaitChange(helper);
  ASSERT_TRUE(WIFEXITED(status)) << "the helper did not end in time: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Output(), "on its own number");
}

// The program (here a process of the test's) is killed by SIGKILL while its
// child runs: the child gets SIGTERM, at its default whatever the program had
// made of it. A helper adopts the orphaned child, to see how it ends.
TEST_F(StartProcessTest, TheChildEndsBySigtermWhenTheProgramIsKilled) {
  Pipe report;
  ASSERT_EQ(MakePipe(report), 0);
  const StartRequest request = ChildRequest({"sleep:60000"});
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) ::_exit(80);
    const pid_t program = ::fork();
    if (program == 0) {
      (void)::signal(SIGTERM, SIG_IGN);
      sigset_t terminate;
      sigemptyset(&terminate);
      sigaddset(&terminate, SIGTERM);
      (void)::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
      pid_t child = 0;
      if (StartProcess(request, child) != 0) ::_exit(81);
      if (::write(report.write_end.Get(), &child, sizeof child) != sizeof child) ::_exit(82);
      ::pause();
      ::_exit(83);
    }
    pid_t child = 0;
    pollfd ready{report.read_end.Get(), POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1 ||
        ::read(report.read_end.Get(), &child, sizeof child) != sizeof child) {
      ::_exit(84);  // the program did not report its child in time
    }
    ::kill(program, SIGKILL);
    int status = 0;
    (void)::waitpid(program, &status, 0);
    // Reaped, the program has handed its child to this process already.
    const int ending = testsupport::AwaitChange(child, 30);
    if (ending == -1) {
      ::kill(child, SIGKILL);
      ::_exit(85);  // the child outlived the program for 30 s
    }
    ::_exit(WIFSIGNALED(ending) && WTERMSIG(ending) == SIGTERM ? 0 : 86);
  }
  report.write_end.Reset();
  const int status = testsupport::AwaitChange(helper, 90);
  ASSERT_TRUE(WIFEXITED(status)) << "the helper did not end in time: " << status;
  if (WEXITSTATUS(status) == 80 && testsupport::Emulated()) {
    GTEST_SKIP() << "user-mode emulation has no subreaper to adopt the child";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "80: no subreaper, 81: no start, 84: no child reported, "
                                       "85: the child outlived the program, 86: it ended otherwise";
}

}  // namespace
}  // namespace platform
