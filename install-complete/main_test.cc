// The program as the operator meets it: once with a stand-in for dialog that
// records how it was called, and once in a real terminal with the real dialog.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/launch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launched;
using testsupport::LaunchOptions;
using Strings = std::vector<std::string>;

const std::string kLine = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
const std::string kEndOfErrors = "Read() count =  0 err =  EOF";
const std::string kSucceeded = "INSTALL SUCCEEDED";

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool ExitedWith(const Launched& launched, int code) {
  return !launched.timed_out && WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == code;
}

// A dialog of the test's own on a PATH of its own: it writes its arguments and
// its standard input's target to files, draws "drawn", lingers so that the
// drawing is surely relayed, and exits with $STAND_IN_EXIT.
class WithStandInDialog : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteScript(temp_.path() / "dialog",
                             "printf '%s\\n' \"$@\" > \"$STAND_IN_ARGS\"\n"
                             "readlink /proc/self/fd/0 > \"$STAND_IN_STDIN\"\n"
                             "printf drawn\n"
                             "sleep 0.1\n"
                             "exit \"${STAND_IN_EXIT:-0}\"");
  }

  [[nodiscard]] LaunchOptions Options(const std::string& exit_code = "0") const {
    LaunchOptions options;
    options.argv = {testsupport::InstallComplete()};
    options.environment = {"PATH=" + temp_.path().string() + ":/usr/bin:/bin",
                           "STAND_IN_ARGS=" + (temp_.path() / "args").string(),
                           "STAND_IN_STDIN=" + (temp_.path() / "stdin").string(),
                           "STAND_IN_EXIT=" + exit_code};
    return options;
  }

  [[nodiscard]] std::string Arguments() const { return ReadFile(temp_.path() / "args"); }

  testsupport::TempDir temp_;
};

TEST_F(WithStandInDialog, ShowsTheBoxAndLogsTheSuccessTwice) {
  const Launched run = testsupport::Launch(Options());
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(testsupport::LogMessages(run.err),
            (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}));
  EXPECT_EQ(Arguments(), "--ascii-lines\n--msgbox\n'Flash_Image_Completed'\n10\n70\n");
  EXPECT_EQ(ReadFile(temp_.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(run.out.rfind("drawn(*shell::Process)(0x", 0), 0u) << run.out;
}

TEST_F(WithStandInDialog, SucceedsAlsoWhenTheBoxFails) {
  const Launched run = testsupport::Launch(Options("1"));
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(testsupport::LogMessages(run.err),
            (Strings{"START " + kLine, kEndOfErrors, "ERROR  exit status 1", "END    " + kLine,
                     kSucceeded, kSucceeded}));
}

TEST_F(WithStandInDialog, IgnoresItsArguments) {
  LaunchOptions options = Options();
  options.argv.insert(options.argv.end(), {"--help", "-x", "cd /"});
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(testsupport::LogMessages(run.err),
            (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}));
  EXPECT_EQ(Arguments(), "--ascii-lines\n--msgbox\n'Flash_Image_Completed'\n10\n70\n");
}

TEST_F(WithStandInDialog, SucceedsAlsoWithoutDialog) {
  LaunchOptions options = Options();
  options.environment[0] = "PATH=/nonexistent";
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(testsupport::LogMessages(run.err),
            (Strings{"START " + kLine, kEndOfErrors,
                     "ERROR  cannot start \"dialog\": not found on the command search path",
                     "END    " + kLine, kSucceeded, kSucceeded}));
  EXPECT_EQ(run.out, "(*shell::Process)(<nil>)\n(*shell::ProcessState)(<nil>)\n");
}

TEST_F(WithStandInDialog, StartedWithClosedStandardStreamsItStillFinishes) {
  // Had a pipe of the run landed on a closed standard descriptor, the relay
  // would write into the child's own pipe, or nowhere at all.
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name = "closed";
    for (const int fd : closed) name += " " + std::to_string(fd);
    fs::remove(temp_.path() / "stdin");
    LaunchOptions options = Options();
    options.closed = closed;
    options.timeout_seconds = 20;
    const Launched run = testsupport::Launch(options);
    EXPECT_TRUE(ExitedWith(run, 0)) << name;
    if (std::find(closed.begin(), closed.end(), 2) == closed.end()) {
      EXPECT_EQ(
          testsupport::LogMessages(run.err),
          (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}))
          << name;
    }
    EXPECT_EQ(ReadFile(temp_.path() / "stdin"), "/dev/null\n") << name;
  }
}

// The real dialog in a real terminal: tmux gives the program a terminal of
// 80 by 24, shows what it drew, and types the operator's Enter.
class InATerminal : public testing::Test {
 protected:
  // A bare machine may lack either; scripts/test (and so CI) installs both.
  void SetUp() override {
    for (const char* tool : {"/usr/bin/tmux", "/usr/bin/dialog"}) {
      if (::access(tool, X_OK) != 0)
        GTEST_SKIP() << tool << " is missing: scripts/test installs it";
    }
  }
  void TearDown() override { Tmux({"kill-server"}); }

  Launched Tmux(const Strings& arguments) {
    LaunchOptions options;
    options.argv = {"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null"};
    options.own_program = false;
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.timeout_seconds = 20;
    return testsupport::Launch(options);
  }

  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "box"}).out; }

  // Polls `ready` until it holds or `seconds` have passed.
  template <typename Ready>
  static bool Eventually(Ready ready, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  const std::string socket_ = "install-complete-test-" + std::to_string(::getpid());
  testsupport::TempDir temp_;
};

TEST_F(InATerminal, TheOperatorSeesTheBoxAndEndsItWithEnter) {
  ASSERT_TRUE(fs::exists("/usr/bin/tmux"))
      << "tmux is needed: the README's test command installs it";
  ASSERT_EQ(::access("/usr/bin/dialog", X_OK), 0)
      << "dialog is needed: the README's test command installs it";
  const fs::path log = temp_.path() / "log";
  const fs::path status = temp_.path() / "status";
  const std::string command =
      testsupport::Line(testsupport::OwnProgram(testsupport::InstallComplete())) + " 2>'" +
      log.string() + "'; echo $? >'" + status.string() + ".part'; mv '" + status.string() +
      ".part' '" + status.string() + "'; sleep 60";
  ASSERT_TRUE(ExitedWith(
      Tmux({"new-session", "-d", "-s", "box", "-x", "80", "-y", "24", "sh", "-c", command}), 0));

  std::string screen;
  ASSERT_TRUE(Eventually([&] {
    screen = Screen();
    return screen.find("'Flash_Image_Completed'") != std::string::npos &&
           screen.find("OK") != std::string::npos;
  })) << screen;
  EXPECT_NE(screen.find("+-----"), std::string::npos) << "ASCII lines frame the box:\n" << screen;
  EXPECT_FALSE(fs::exists(status)) << "the program waits for the operator";

  ASSERT_TRUE(ExitedWith(Tmux({"send-keys", "-t", "box", "Enter"}), 0));
  ASSERT_TRUE(Eventually([&] { return fs::exists(status); })) << Screen();
  EXPECT_EQ(ReadFile(status), "0\n");
  EXPECT_EQ(testsupport::LogMessages(ReadFile(log)),
            (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}));
  EXPECT_NE(Screen().find("(*shell::ProcessState)(<nil>)"), std::string::npos)
      << "the dumps follow the box on the terminal";
}

}  // namespace
