/*
 * Starts a real child through StartProcess and checks what it received and how its end is
 * reported. The fixture gives the child a null device as input and one in-memory file for both its
 * output and its errors. Most tests pass actions to the child through StartAndWait, then compare
 * the raw wait status or the text that the child wrote.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/fd.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

class StartProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenNullDevice(null_device_), 0);
    // A file takes the output without needing a reader, and close-on-exec keeps this extra
    // descriptor out of the child, which gets the file only as 1 and 2.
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

  // A failed start comes back as the negated errno, which cannot be mistaken for a wait status,
  // since those are not negative.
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
    // The child's descriptors share this file's offset, which its writes have moved to the end;
    // pread at 0 reads from the start regardless.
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

  // The status is checked only after the signal state is put back: a failed ASSERT returns at once
  // and would leave later tests with the altered state.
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
  // The raw status holds the exit code in its second byte, so exit code 3 reads as 768.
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
  // Process 1 is not a child of the test, so waitpid fails at once instead of waiting.
  EXPECT_EQ(WaitForExit(1, status), ECHILD);
}

TEST_F(StartProcessTest, KillAndReapLeavesNoChild) {
  pid_t pid = 0;
  ASSERT_EQ(StartProcess(ChildRequest({"sleep:60000"}), pid), 0);
  KillAndReap(pid);
  int status = 0;
  // ECHILD shows that KillAndReap has collected the child, not merely killed it.
  EXPECT_EQ(WaitForExit(pid, status), ECHILD);
}

}  // namespace
}  // namespace platform
