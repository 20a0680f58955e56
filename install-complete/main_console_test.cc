// The program as an image's init starts it: no controlling terminal, the
// console as its standard streams; and the program killed outright while the
// box shows.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kLine = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
const std::string kSucceeded = "INSTALL SUCCEEDED";

// A dialog of the test's own: it draws, then reads one key from /dev/tty, as
// dialog does, and says which; without /dev/tty it ends as dialog does, 255.
// On SIGTERM it notes that it got it, in $STAND_IN_TERM.
const char* const kStandIn =
    "trap 'echo terminated > \"$STAND_IN_TERM\"; exit 1' TERM\n"
    "echo drawn\n"
    "if [ -n \"$STAND_IN_WAIT\" ]; then while :; do sleep 0.05; done; fi\n"
    "key=$(dd if=/dev/tty bs=1 count=1 2>/dev/null) || { echo 'no tty'; exit 255; }\n"
    "echo \"key:$key\"\n";

// Reads `fd` until `text` has come, 30 s at most. Returns all read so far.
std::string ReadUntil(int fd, const std::string& text, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      return std::string("(timed out waiting for \"").append(text).append("\") ").append(seen);
    }
    char bytes[512];
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count <= 0 && errno != EINTR) {
      return std::string("(ended waiting for \"").append(text).append("\") ").append(seen);
    }
    if (count > 0) seen.append(bytes, static_cast<std::size_t>(count));
  }
  return seen;
}

class AsAnInitStartsIt : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteScript(temp_.path() / "dialog", kStandIn);
    log_ = temp_.path() / "log";
  }

  // Starts the program in a session of its own without a controlling
  // terminal, as an init's script does, with `out` as its standard output and
  // input and the log in a file.
  pid_t StartTheProgram(int out, const std::vector<std::string>& environment = {}) {
    const std::vector<std::string> argv = testsupport::OwnProgram(testsupport::InstallComplete());
    const pid_t program = ::fork();
    if (program == 0) {
      testsupport::StartClean();
      ::setsid();
      // A child of the session's leader, as a script's command is.
      if (::fork() != 0) {
        int status = 0;
        (void)::wait(&status);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log < 0 || ::dup2(out, 0) != 0 || ::dup2(out, 1) != 1 || ::dup2(log, 2) != 2) {
        ::_exit(120);
      }
      ::setenv("PATH", (temp_.path().string() + ":/usr/bin:/bin").c_str(), 1);
      ::setenv("STAND_IN_TERM", (temp_.path() / "term").c_str(), 1);
      for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> words;
      words.reserve(argv.size() + 1);
      for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
      words.push_back(nullptr);
      ::execv(words.front(), words.data());
      ::_exit(121);
    }
    return program;
  }

  [[nodiscard]] Strings Log() const {
    return testsupport::LogMessages(testsupport::ReadFile(log_));
  }

  testsupport::TempDir temp_;
  fs::path log_;
};

TEST_F(AsAnInitStartsIt, TheBoxWaitsForAKeyOnTheTerminalOfItsStreams) {
  const int master_fd = testsupport::OpenPseudoTerminal();
  if (master_fd < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const platform::Fd master(master_fd);
  const platform::Fd console(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(console.IsOpen());
  const pid_t program = StartTheProgram(console.Get());
  std::string seen;
  ASSERT_NE(ReadUntil(master.Get(), "drawn", seen).find("drawn"), std::string::npos) << seen;
  // The key reaches the box, which has waited for it.
  ASSERT_EQ(::write(master.Get(), "k", 1), 1);
  const std::string answered = ReadUntil(master.Get(), "key:k", seen);
  EXPECT_NE(answered.find("key:k"), std::string::npos) << answered;
  const int status = testsupport::AwaitChange(program, 30);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Log(), (Strings{"START " + kLine, "Read() count =  0 err =  EOF", "END    " + kLine,
                            kSucceeded, kSucceeded}));
}

// A getty has the terminal: it is not taken, the log says why, and the box
// ends at once as it does today.
TEST_F(AsAnInitStartsIt, AnotherSessionsTerminalIsLeftToItAndTheLogSaysWhy) {
  const int master_fd = testsupport::OpenPseudoTerminal();
  if (master_fd < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const platform::Fd master(master_fd);
  const std::string slave = ::ptsname(master.Get());
  platform::Pipe go;
  ASSERT_EQ(platform::MakePipe(go), 0);
  platform::Pipe held;
  ASSERT_EQ(platform::MakePipe(held), 0);
  const pid_t getty = ::fork();
  if (getty == 0) {
    go.write_end.Reset();
    ::setsid();
    if (::open(slave.c_str(), O_RDWR) < 0) ::_exit(2);  // taken on open
    if (::write(held.write_end.Get(), "h", 1) != 1) ::_exit(3);
    char byte = 0;
    while (::read(go.read_end.Get(), &byte, 1) < 0 && errno == EINTR) {
    }
    // Its controlling terminal still, which only this one can be.
    ::_exit(::open("/dev/tty", O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  held.write_end.Reset();
  const platform::Fd console(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(console.IsOpen());
  std::string seen;
  ASSERT_EQ(ReadUntil(held.read_end.Get(), "h", seen), "h") << "the stand-in getty's terminal";
  const pid_t program = StartTheProgram(console.Get());
  const int status = testsupport::AwaitChange(program, 30);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Strings log = Log();
  ASSERT_EQ(log.size(), 7u) << testsupport::ReadFile(log_);
  EXPECT_EQ(log[0].rfind("WARN   no controlling terminal for the box: /dev/pts/", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("is another session's controlling terminal"), std::string::npos) << log[0];
  EXPECT_EQ(Strings(log.begin() + 1, log.end()),
            (Strings{"START " + kLine, "Read() count =  0 err =  EOF", "ERROR  exit status 255",
                     "END    " + kLine, kSucceeded, kSucceeded}));
  ASSERT_EQ(::write(go.write_end.Get(), "g", 1), 1);
  EXPECT_EQ(testsupport::AwaitChange(getty, 30), 0) << "the getty lost its terminal";
}

// SIGKILL cannot be answered: the box, left alone, gets SIGTERM, and closes.
TEST_F(AsAnInitStartsIt, KilledOutrightTheProgramTakesTheBoxWithIt) {
  platform::Pipe output;
  ASSERT_EQ(platform::MakePipe(output), 0);
  const pid_t session = StartTheProgram(output.write_end.Get(), {"STAND_IN_WAIT=1"});
  output.write_end.Reset();
  std::string seen;
  ASSERT_NE(ReadUntil(output.read_end.Get(), "drawn", seen).find("drawn"), std::string::npos)
      << seen;
  // The program is the session leader's one child.
  const std::string children = testsupport::ReadFile("/proc/" + std::to_string(session) + "/task/" +
                                                     std::to_string(session) + "/children");
  const auto program = static_cast<pid_t>(std::strtol(children.c_str(), nullptr, 10));
  ASSERT_GT(program, 0) << "no program under " << session;
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(temp_.path() / "term") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testsupport::ReadFile(temp_.path() / "term"), "terminated\n")
      << "the box never got SIGTERM";
  (void)testsupport::AwaitChange(session, 30);
}

}  // namespace
