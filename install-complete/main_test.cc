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

// A dialog of the test's own on a PATH of its own: it writes its arguments, its
// standard input's target and the terminal size it was told to files, draws
// "drawn" and exits with $STAND_IN_EXIT.
class WithStandInDialog : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteScript(temp_.path() / "dialog",
                             "printf '%s\\n' \"$@\" > \"$STAND_IN_ARGS\"\n"
                             "readlink /proc/self/fd/0 > \"$STAND_IN_STDIN\"\n"
                             "echo \"${LINES-unset}x${COLUMNS-unset}\" > \"$STAND_IN_SIZE\"\n"
                             "printf drawn\n"
                             "exit \"${STAND_IN_EXIT:-0}\"");
  }

  [[nodiscard]] LaunchOptions Options(const std::string& exit_code = "0") const {
    LaunchOptions options;
    options.argv = {testsupport::InstallComplete()};
    options.environment = {"PATH=" + temp_.path().string() + ":/usr/bin:/bin",
                           "STAND_IN_ARGS=" + (temp_.path() / "args").string(),
                           "STAND_IN_STDIN=" + (temp_.path() / "stdin").string(),
                           "STAND_IN_SIZE=" + (temp_.path() / "size").string(),
                           "STAND_IN_EXIT=" + exit_code};
    return options;
  }

  [[nodiscard]] std::string Arguments() const { return ReadFile(temp_.path() / "args"); }
  [[nodiscard]] std::string ToldSize() const { return ReadFile(temp_.path() / "size"); }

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

TEST_F(WithStandInDialog, TellsTheBoxNoSizeWithoutATerminalAndKeepsOneAlreadySet) {
  // A session of its own: no controlling terminal, and standard output a pipe;
  // and no size in the environment that the program inherits from this one.
  ::unsetenv("LINES");
  ::unsetenv("COLUMNS");
  LaunchOptions options = Options();
  options.new_session = true;
  ASSERT_TRUE(ExitedWith(testsupport::Launch(options), 0));
  EXPECT_EQ(ToldSize(), "unsetxunset\n");

  options.environment.insert(options.environment.end(), {"LINES=7", "COLUMNS=9"});
  ASSERT_TRUE(ExitedWith(testsupport::Launch(options), 0));
  EXPECT_EQ(ToldSize(), "7x9\n");
}

void Touch(const fs::path& path) { const std::ofstream file(path); }

// Polls `ready` until it holds or `seconds` have passed.
template <typename Ready>
bool Eventually(Ready ready, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Where a text first stands on a screen, as "row:column", or "nowhere".
std::string PositionOf(const std::string& screen, const std::string& text) {
  std::istringstream lines(screen);
  std::string line;
  for (int row = 0; std::getline(lines, line); ++row) {
    const std::size_t column = line.find(text);
    if (column != std::string::npos) return std::to_string(row) + ":" + std::to_string(column);
  }
  return "nowhere";
}

// A tmux server of the test's own.
class Tmux {
 public:
  Tmux() = default;
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux() { (void)Run({"kill-server"}); }

  [[nodiscard]] Launched Run(const Strings& arguments) const {
    LaunchOptions options;
    options.argv = {"/usr/bin/tmux", "-L", socket_, "-f", "/dev/null"};
    options.own_program = false;
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.timeout_seconds = 20;
    return testsupport::Launch(options);
  }

 private:
  // A server of its own for every test, also for tests run one after another
  // in one process: a server that is still going away must not be reused.
  static inline int servers_ = 0;
  const std::string socket_ =
      "install-complete-test-" + std::to_string(::getpid()) + "-" + std::to_string(++servers_);
};

// One pane of a given size that runs `program` once it is told to start, then
// records its exit status, and prints 80 numbered lines when told to. The files
// it uses to hand over are named after the pane, in `directory`.
class Pane {
 public:
  Pane(const Tmux& tmux, fs::path directory, std::string name, int columns, int rows,
       const std::string& program)
      : tmux_(tmux), directory_(std::move(directory)), name_(std::move(name)) {
    // The trap keeps the shell alive through the terminal's Ctrl-C; unlike an
    // ignored signal, a handled one is back at its default in the program.
    testsupport::WriteScript(File("sh"),
                             "unset LINES COLUMNS\n"
                             "trap : INT QUIT\n"
                             "while [ ! -e '" +
                                 File("go").string() + "' ]; do sleep 0.01; done\n" + program +
                                 " 2>'" + File("log").string() +
                                 "'\n"
                                 "echo $? >'" +
                                 File("part").string() +
                                 "'\n"
                                 "mv '" +
                                 File("part").string() + "' '" + File("status").string() +
                                 "'\n"
                                 "while [ ! -e '" +
                                 File("print").string() +
                                 "' ]; do sleep 0.01; done\n"
                                 "seq 1 80\n"
                                 "touch '" +
                                 File("printed").string() +
                                 "'\n"
                                 "exec sleep 600\n");
    started_ =
        ExitedWith(tmux_.Run({"new-session", "-d", "-s", name_, "-x", std::to_string(columns), "-y",
                              std::to_string(rows), File("sh").string()}),
                   0);
  }

  [[nodiscard]] bool Started() const { return started_; }
  void Go() const { Touch(File("go")); }
  [[nodiscard]] bool Press(const std::string& key) const {
    return ExitedWith(tmux_.Run({"send-keys", "-t", name_, key}), 0);
  }
  [[nodiscard]] std::string Screen() const {
    return tmux_.Run({"capture-pane", "-p", "-t", name_}).out;
  }
  [[nodiscard]] std::string Show(const std::string& format) const {
    return tmux_.Run({"display-message", "-p", "-t", name_, format}).out;
  }
  // Presses Enter while the program has not started yet, and waits until the
  // terminal has taken the key: its echo has moved the cursor a line down.
  [[nodiscard]] bool TypeEnterAhead() const {
    return Press("Enter") && Eventually([&] { return Show("#{cursor_y}") == "1\n"; });
  }
  // Waits until the box and its button show; the screen is then in `screen`.
  [[nodiscard]] bool AwaitBox(std::string& screen, int seconds = 30) const {
    return Eventually(
        [&] {
          screen = Screen();
          return screen.find("'Flash_Image_Completed'") != std::string::npos &&
                 screen.find("<  OK  >") != std::string::npos;
        },
        seconds);
  }
  // A box that is still up once drawn (dialog run directly drops what was
  // typed before it started) gets the Enter again.
  [[nodiscard]] bool EndTypedAhead() const {
    std::string screen;
    if (!Eventually([&] { return fs::exists(File("status")) || AwaitBox(screen, 0); })) {
      return false;
    }
    return fs::exists(File("status")) || Press("Enter");
  }
  [[nodiscard]] bool AwaitExit() const {
    return Eventually([&] { return fs::exists(File("status")); });
  }
  [[nodiscard]] std::string ExitStatus() const { return ReadFile(File("status")); }
  [[nodiscard]] std::string Log() const { return ReadFile(File("log")); }
  // The modes that the program's end must have put back.
  [[nodiscard]] std::string TerminalState() const {
    return Show(
        "alternate screen #{alternate_on}, mouse any #{mouse_any_flag} button "
        "#{mouse_button_flag} standard #{mouse_standard_flag} all #{mouse_all_flag} sgr "
        "#{mouse_sgr_flag} utf8 #{mouse_utf8_flag}, scroll region "
        "#{scroll_region_upper}-#{scroll_region_lower}, keypad #{keypad_flag} "
        "#{keypad_cursor_flag}, cursor #{cursor_flag}");
  }
  // The screen after the shell printed 80 lines.
  [[nodiscard]] std::string ScreenAfterPrinting() const {
    Touch(File("print"));
    if (!Eventually([&] { return fs::exists(File("printed")); })) return "never printed";
    return Screen();
  }

 private:
  [[nodiscard]] fs::path File(const std::string& suffix) const {
    return directory_ / (name_ + "." + suffix);
  }

  const Tmux& tmux_;
  fs::path directory_;
  std::string name_;
  bool started_ = false;
};

bool TerminalToolsMissing(std::string& why) {
  if (::access("/usr/bin/tmux", X_OK) != 0) {
    why = "tmux is not installed";
  } else if (::access("/usr/bin/dialog", X_OK) != 0) {
    why = "dialog is not installed";
  }
  return !why.empty();
}

// What a screen of `rows` shows after 80 lines were printed and scrolled
// normally: their last rows-1 lines, then the empty line the cursor is on.
std::string ScrolledScreen(int rows) {
  std::string screen;
  for (int line = 80 - rows + 2; line <= 80; ++line) screen += std::to_string(line) + "\n";
  return screen + "\n";
}

const std::string kDialogDirectly =
    "dialog --ascii-lines --msgbox \"'Flash_Image_Completed'\" 10 70";

enum class Dismissal { kEnterOnTheBox, kEnterTypedAhead, kCtrlC };

struct TerminalCase {
  const char* name;
  int columns;
  int rows;
  Dismissal dismissal;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

// The real dialog in a real terminal, run directly and through the program in
// panes of the same size and dismissed the same way: the operator must see the
// box where dialog itself puts it, and find the terminal as dialog leaves it.
class InATerminal : public testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (TerminalToolsMissing(why)) GTEST_SKIP() << why;
  }

  Tmux tmux_;
  testsupport::TempDir temp_;
};

TEST_P(InATerminal, TheBoxAndTheTerminalAfterItAreAsDialogLeavesThem) {
  const TerminalCase& c = GetParam();
  const Pane direct(tmux_, temp_.path(), "direct", c.columns, c.rows, kDialogDirectly);
  const Pane program(tmux_, temp_.path(), "program", c.columns, c.rows,
                     testsupport::Line(testsupport::OwnProgram(testsupport::InstallComplete())));
  for (const Pane* pane : {&direct, &program}) {
    ASSERT_TRUE(pane->Started());
    if (c.dismissal == Dismissal::kEnterTypedAhead) {
      ASSERT_TRUE(pane->TypeEnterAhead());
    }
    pane->Go();
  }
  if (c.dismissal == Dismissal::kEnterTypedAhead) {
    ASSERT_TRUE(direct.EndTypedAhead()) << direct.Screen();
    ASSERT_TRUE(program.EndTypedAhead()) << program.Screen();
  } else {
    std::string direct_box;
    std::string program_box;
    ASSERT_TRUE(direct.AwaitBox(direct_box)) << direct_box;
    ASSERT_TRUE(program.AwaitBox(program_box)) << program_box;
    for (const char* text : {"'Flash_Image_Completed'", "+-----", "<  OK  >"}) {
      EXPECT_EQ(PositionOf(program_box, text), PositionOf(direct_box, text))
          << text << " in\n"
          << program_box << "where dialog puts it in\n"
          << direct_box;
    }
    EXPECT_FALSE(fs::exists(temp_.path() / "program.status")) << "the program waits for the box";
    const std::string key = c.dismissal == Dismissal::kCtrlC ? "C-c" : "Enter";
    ASSERT_TRUE(direct.Press(key));
    ASSERT_TRUE(program.Press(key));
  }
  ASSERT_TRUE(direct.AwaitExit()) << direct.Screen();
  ASSERT_TRUE(program.AwaitExit()) << program.Screen();

  EXPECT_EQ(program.ExitStatus(), "0\n");
  const Strings log = testsupport::LogMessages(program.Log());
  ASSERT_GE(log.size(), 2u) << program.Log();
  EXPECT_EQ(log.back(), kSucceeded);
  EXPECT_EQ(log[log.size() - 2], kSucceeded);
  EXPECT_EQ(program.TerminalState(), direct.TerminalState());
  EXPECT_EQ(program.TerminalState().rfind("alternate screen 0, mouse any 0", 0), 0u);
  EXPECT_EQ(program.ScreenAfterPrinting(), ScrolledScreen(c.rows));
  EXPECT_EQ(direct.ScreenAfterPrinting(), ScrolledScreen(c.rows));
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndDismissals, InATerminal,
    testing::Values(TerminalCase{"Standard_EnterOnTheBox", 80, 24, Dismissal::kEnterOnTheBox},
                    TerminalCase{"Standard_EnterTypedAhead", 80, 24, Dismissal::kEnterTypedAhead},
                    TerminalCase{"Standard_CtrlC", 80, 24, Dismissal::kCtrlC},
                    TerminalCase{"Large_EnterOnTheBox", 100, 30, Dismissal::kEnterOnTheBox},
                    TerminalCase{"Large_EnterTypedAhead", 100, 30, Dismissal::kEnterTypedAhead},
                    TerminalCase{"Large_CtrlC", 100, 30, Dismissal::kCtrlC},
                    TerminalCase{"Small_EnterOnTheBox", 60, 16, Dismissal::kEnterOnTheBox},
                    TerminalCase{"Small_EnterTypedAhead", 60, 16, Dismissal::kEnterTypedAhead},
                    TerminalCase{"Small_CtrlC", 60, 16, Dismissal::kCtrlC}),
    [](const testing::TestParamInfo<TerminalCase>& instance) { return instance.param.name; });

// The full log of a box ended by Enter, and the dumps after it on the terminal.
TEST(InATerminalWithTheRealDialog, TheLogAndTheDumpsOfABoxEndedByEnter) {
  std::string why;
  if (TerminalToolsMissing(why)) GTEST_SKIP() << why;
  const Tmux tmux;
  const testsupport::TempDir temp;
  const Pane program(tmux, temp.path(), "program", 100, 30,
                     testsupport::Line(testsupport::OwnProgram(testsupport::InstallComplete())));
  ASSERT_TRUE(program.Started());
  program.Go();
  std::string box;
  ASSERT_TRUE(program.AwaitBox(box)) << box;
  ASSERT_TRUE(program.Press("Enter"));
  ASSERT_TRUE(program.AwaitExit()) << program.Screen();
  EXPECT_EQ(program.ExitStatus(), "0\n");
  EXPECT_EQ(testsupport::LogMessages(program.Log()),
            (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}));
  EXPECT_NE(program.Screen().find("(*shell::ProcessState)(<nil>)"), std::string::npos)
      << "the dumps follow the box on the terminal";
}

// The size that the box is told comes from the terminal the program draws on:
// its standard output, or else its controlling terminal.
TEST(InATerminalWithAStandIn, TheBoxIsToldTheTerminalsSize) {
  if (::access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  const Tmux tmux;
  const testsupport::TempDir temp;
  testsupport::WriteScript(temp.path() / "dialog",
                           R"(echo "${LINES-unset}x${COLUMNS-unset}" > "$0.size")");
  const std::string program =
      "PATH='" + temp.path().string() + "':$PATH " +
      testsupport::Line(testsupport::OwnProgram(testsupport::InstallComplete()));
  const Pane on_terminal(tmux, temp.path(), "terminal", 100, 30, program);
  const Pane to_file(tmux, temp.path(), "file", 100, 30,
                     program + " >'" + (temp.path() / "out").string() + "'");
  for (const Pane* pane : {&on_terminal, &to_file}) {
    ASSERT_TRUE(pane->Started());
    pane->Go();
    ASSERT_TRUE(pane->AwaitExit()) << pane->Screen();
    EXPECT_EQ(ReadFile(temp.path() / "dialog.size"), "30x100\n");
    fs::remove(temp.path() / "dialog.size");
  }
}

}  // namespace
