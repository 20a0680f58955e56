#include "platform/terminal/controlling_terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "testsupport/job_shell.h"

namespace platform {
namespace {

TEST(PrimaryConsole, IsTheLastNameOfTheActiveConsoles) {
  const struct {
    std::string_view active;
    std::string_view primary;
  } kCases[] = {
      {"ttyS0\n", "ttyS0"},
      {"tty0 ttyAMA0\n", "ttyAMA0"},
      {"ttyS0 tty0", "tty0"},
      {"  hvc0  \n\n", "hvc0"},
      {"", ""},
      {"\n", ""},
      {"../sda\n", ""},
      {"tty0 ..\n", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(PrimaryConsole(c.active), c.primary) << c.active;
}

// What the process under test tells, one line at a time, on a pipe of its
// own: why it has no terminal (after "reason:"), whether its session changed,
// and then what it read from /dev/tty, as a full-screen program does.
class Report {
 public:
  explicit Report(Fd read_end) : fd_(std::move(read_end)) {}

  // The next line, or "(nothing: ...)" once `seconds` have passed.
  std::string Line(const char* awaited, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_.Get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        return std::string("(nothing: waited for ") + awaited + ")";
      }
      char bytes[256];
      const ssize_t count = ::read(fd_.Get(), bytes, sizeof bytes);
      if (count == 0) return std::string("(ended: waited for ") + awaited + ")";
      if (count > 0) buffer_.append(bytes, static_cast<std::size_t>(count));
    }
  }

 private:
  Fd fd_;
  std::string buffer_;
};

void Say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(70);
}

enum class Start {
  kSessionLeader,    // as by setsid(1) or an init: a session of its own, no terminal
  kInASession,       // a child of such a leader, as of an init's script
  kGroupLeader,      // leads a process group of its own, not its session
  kWithItsTerminal,  // has the terminal as its controlling one already
};

struct AcquireCase {
  const char* name;
  Start start;
  std::vector<int> on_the_terminal;  // the standard streams there; the others /dev/null
  bool held_by_another_session;
  const char* reason;  // a part of the reason given, or "" for none
  bool reads_keys;     // /dev/tty then reads the terminal's keys
};
void PrintTo(const AcquireCase& c, std::ostream* os) { *os << c.name; }

class Acquire : public testing::TestWithParam<AcquireCase> {};

// The standard streams as `c` has them: the terminal's side `slave` (not as a
// controlling terminal) for those on it, read-only for input and write-only
// for the others as a shell's redirections open them.
void SetUpStreams(const AcquireCase& c, const char* slave) {
  for (int standard = 0; standard <= 2; ++standard) {
    bool on_it = false;
    for (const int chosen : c.on_the_terminal) on_it = on_it || chosen == standard;
    const int flags = (standard == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY;
    const int fd = ::open(on_it ? slave : "/dev/null", flags);
    if (fd < 0 || ::dup2(fd, standard) != standard) ::_exit(71);
    if (fd != standard) ::close(fd);
  }
}

// The process under test: takes the terminal, tells how it went, and reads
// a key from /dev/tty where it has one.
[[noreturn]] void PlayTheProgram(const AcquireCase& c, const char* slave, int report) {
  SetUpStreams(c, slave);
  const pid_t session = ::getsid(0);
  Say(report, "reason:" + AcquireControllingTerminal());
  Say(report, ::getsid(0) == session ? "session:same" : "session:own");
  const int terminal = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (terminal < 0) {
    Say(report, "tty:none");
    ::_exit(0);
  }
  Say(report, "tty:open");
  char key = 0;
  while (::read(terminal, &key, 1) < 0 && errno == EINTR) {
  }
  Say(report, std::string("key:") + key);
  ::_exit(0);
}

TEST_P(Acquire, TakesAFreeTerminalOfItsStreamsAndNoOtherOne) {
  const AcquireCase& c = GetParam();
  const int master_fd = testsupport::OpenPseudoTerminal();
  if (master_fd < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const Fd master(master_fd);
  const std::string slave = ::ptsname(master.Get());
  Pipe report;
  ASSERT_EQ(MakePipe(report), 0);
  Pipe holder_go;
  ASSERT_EQ(MakePipe(holder_go), 0);

  // Another session's controlling terminal: its leader holds it until told,
  // and then says whether it has it still.
  pid_t holder = 0;
  if (c.held_by_another_session) {
    holder = ::fork();
    if (holder == 0) {
      testsupport::StartClean();
      holder_go.write_end.Reset();
      ::setsid();
      const int terminal = ::open(slave.c_str(), O_RDWR);
      if (terminal < 0) ::_exit(72);
      Say(report.write_end.Get(), "held");
      char go = 0;
      while (::read(holder_go.read_end.Get(), &go, 1) < 0 && errno == EINTR) {
      }
      // Its controlling terminal still, which only this one can be.
      const int controlling = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
      ::_exit(controlling >= 0 ? 0 : 73);
    }
  }
  Report told(std::move(report.read_end));
  if (holder != 0) {
    ASSERT_EQ(told.Line("the other session to hold the terminal"), "held");
  }

  const pid_t leader = ::fork();
  if (leader == 0) {
    testsupport::StartClean();
    ::setsid();
    if (c.start == Start::kWithItsTerminal) {
      const int terminal = ::open(slave.c_str(), O_RDWR);  // taken on open
      if (terminal < 0) ::_exit(74);
    }
    if (c.start == Start::kSessionLeader || c.start == Start::kWithItsTerminal) {
      PlayTheProgram(c, slave.c_str(), report.write_end.Get());
    }
    const pid_t program = ::fork();
    if (program == 0) {
      if (c.start == Start::kGroupLeader && ::setpgid(0, 0) != 0) ::_exit(75);
      PlayTheProgram(c, slave.c_str(), report.write_end.Get());
    }
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 76);
  }
  report.write_end.Reset();

  const std::string reason = told.Line("the reason");
  if (*c.reason == '\0') {
    EXPECT_EQ(reason, "reason:");
  } else {
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  // A session is started before the terminal is asked for: one that is not
  // free still finds the process in a session of its own.
  const bool own_session = c.start == Start::kInASession && !c.on_the_terminal.empty();
  EXPECT_EQ(told.Line("the session"), own_session ? "session:own" : "session:same");
  if (c.reads_keys) {
    ASSERT_EQ(told.Line("/dev/tty to open"), "tty:open");
    ASSERT_EQ(::write(master.Get(), "k\n", 2), 2);
    EXPECT_EQ(told.Line("the key typed"), "key:k");
  } else {
    EXPECT_EQ(told.Line("/dev/tty to fail"), "tty:none");
  }
  const int status = testsupport::AwaitChange(leader, 30);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ended so: " << status;
  if (holder != 0) {
    ASSERT_EQ(::write(holder_go.write_end.Get(), "g", 1), 1);
    const int held = testsupport::AwaitChange(holder, 30);
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == 0)
        << "the other session lost its terminal: " << held;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Streams, Acquire,
    testing::Values(
        AcquireCase{"InputOnTheTerminal", Start::kInASession, {0}, false, "", true},
        AcquireCase{"OutputOnTheTerminal", Start::kInASession, {1}, false, "", true},
        AcquireCase{"ErrorsOnTheTerminal", Start::kInASession, {2}, false, "", true},
        AcquireCase{"AllOnTheTerminal", Start::kInASession, {0, 1, 2}, false, "", true},
        AcquireCase{"StartedBySetsid", Start::kSessionLeader, {1, 2}, false, "", true},
        AcquireCase{"WithItsTerminalAlready", Start::kWithItsTerminal, {0, 1, 2}, false, "", true},
        // Nothing to take: nothing changes, and nothing is said.
        AcquireCase{"NoTerminalOnAnyStream", Start::kInASession, {}, false, "", false},
        AcquireCase{"AnotherSessionsTerminal", Start::kInASession, {0, 1, 2}, true,
                    "is another session's controlling terminal", false},
        AcquireCase{"AnotherSessionsTerminalAtSetsid", Start::kSessionLeader, {1}, true,
                    "is another session's controlling terminal", false},
        AcquireCase{"LeadingItsProcessGroup", Start::kGroupLeader, {0, 1, 2}, false,
                    "leads its process group but not its session", false}),
    [](const testing::TestParamInfo<AcquireCase>& instance) { return instance.param.name; });
// clang-format on

}  // namespace
}  // namespace platform
