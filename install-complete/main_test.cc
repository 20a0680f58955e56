// The program as the operator meets it: once with a stand-in for dialog that
// records how it was called, and once in a real terminal with the real dialog.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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
using testsupport::ReadFile;
using testsupport::StateOf;

const std::string kLine = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
const std::string kEndOfErrors = "Read() count =  0 err =  EOF";
const std::string kSucceeded = "INSTALL SUCCEEDED";

bool ExitedWith(const Launched& launched, int code) {
  return !launched.timed_out && WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == code;
}

// A dialog of the test's own on a PATH of its own: it writes its arguments, its
// standard input's target and the terminal size it was told to files, runs
// $STAND_IN_LEAVE (a process to leave behind) where set, draws "drawn" and
// exits with $STAND_IN_EXIT.
class WithStandInDialog : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteScript(temp_.path() / "dialog",
                             "printf '%s\\n' \"$@\" > \"$STAND_IN_ARGS\"\n"
                             "readlink /proc/self/fd/0 > \"$STAND_IN_STDIN\"\n"
                             "echo \"${LINES-unset}x${COLUMNS-unset}\" > \"$STAND_IN_SIZE\"\n"
                             "if [ -n \"$STAND_IN_LEAVE\" ]; then $STAND_IN_LEAVE; fi\n"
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

const std::string kBoxArguments = "--ascii-lines\n--msgbox\n'Flash_Image_Completed'\n10\n70\n";

struct StandInCase {
  const char* name;
  const char* exit_code;
  Strings arguments;      // given to the program, which ignores them
  bool dialog_on_path;    // false: no dialog anywhere on the search path
  bool leaves_a_process;  // the box leaves a process behind that holds its errors
  const char* error;      // the ERROR line's message, or "" for none
};
void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class StandIns : public WithStandInDialog, public testing::WithParamInterface<StandInCase> {};

TEST_P(StandIns, ShowTheBoxAndLogTheSuccessTwiceWhateverTheBoxDid) {
  const StandInCase& c = GetParam();
  LaunchOptions options = Options(c.exit_code);
  options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
  if (!c.dialog_on_path) options.environment[0] = "PATH=/nonexistent";
  if (c.leaves_a_process) {
    // It holds the error pipe for a minute, or until its reader has gone.
    options.environment.push_back(
        "STAND_IN_LEAVE=" +
        testsupport::OwnCommandLine(testsupport::TestChild(), {"hold-err:60000"}));
    options.timeout_seconds = 20;  // held by the process left behind: fail fast
  }
  const Launched run = testsupport::Launch(options);
  ASSERT_FALSE(run.timed_out) << "held";
  EXPECT_TRUE(ExitedWith(run, 0));
  Strings expected{"START " + kLine, kEndOfErrors};
  if (*c.error != '\0') expected.push_back(std::string("ERROR  ") + c.error);
  expected.insert(expected.end(), {"END    " + kLine, kSucceeded, kSucceeded});
  EXPECT_EQ(testsupport::LogMessages(run.err), expected);
  if (!c.dialog_on_path) {
    EXPECT_EQ(run.out, "(*shell::Process)(<nil>)\n(*shell::ProcessState)(<nil>)\n");
    return;
  }
  EXPECT_EQ(Arguments(), kBoxArguments);
  EXPECT_EQ(ReadFile(temp_.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(run.out.rfind("drawn(*shell::Process)(0x", 0), 0u) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, StandIns,
    testing::Values(StandInCase{"Succeeds", "0", {}, true, false, ""},
                    StandInCase{"Fails", "1", {}, true, false, "exit status 1"},
                    StandInCase{"WithArguments", "0", {"--help", "-x", "cd /"}, true, false, ""},
                    StandInCase{"Missing",
                                "0",
                                {},
                                false,
                                false,
                                "cannot start \"dialog\": not found on the command search path"},
                    StandInCase{"LeavesAProcessHoldingItsErrors", "0", {}, true, true, ""}),
    [](const testing::TestParamInfo<StandInCase>& instance) { return instance.param.name; });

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

// The log meets the file size limit with its last line: the kernel raises
// SIGXFSZ as the rest of the line is written, after the program's last wait,
// and the program ends by it all the same rather than report a success.
TEST_F(WithStandInDialog, ALastLogLineThatMeetsTheFileSizeLimitEndsTheProgramBySigxfsz) {
  if (testsupport::Emulated() || !fs::exists("/usr/bin/prlimit"))
    GTEST_SKIP() << "no prlimit here, or an emulator's limits";
  const auto run_with_log = [&](const fs::path& log, const std::string& limit) {
    const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    LaunchOptions options = Options();
    options.own_program = false;
    options.argv = {"/usr/bin/prlimit", "--fsize=" + limit, testsupport::InstallComplete()};
    options.stdout_fd = null_device;
    options.stderr_fd = errors;
    options.timeout_seconds = 20;
    Launched run = testsupport::Launch(options);
    ::close(errors);
    ::close(null_device);
    return run;
  };
  // Its whole size first, without a limit to meet.
  const fs::path whole = temp_.path() / "whole-log";
  const Launched unlimited = run_with_log(whole, "unlimited");
  ASSERT_TRUE(ExitedWith(unlimited, 0)) << unlimited.err;
  const auto size = fs::file_size(whole);
  ASSERT_GT(size, 10u);
  const fs::path cut = temp_.path() / "cut-log";
  const Launched limited = run_with_log(cut, std::to_string(size - 5));
  EXPECT_TRUE(WIFSIGNALED(limited.status) && WTERMSIG(limited.status) == SIGXFSZ)
      << limited.status << ": " << ReadFile(cut);
  EXPECT_EQ(fs::file_size(cut), size - 5);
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

// The stops that a run answers otherwise, in tables of their own: the
// terminal's Ctrl-C and Ctrl-\ (ignored during a run), SIGTERM and SIGHUP.
bool AnsweredOtherwise(int signal_number) {
  return signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT ||
         signal_number == SIGQUIT;
}

class EndingSignals : public testing::Test {
 protected:
  void SetUp() override {
    // Some of them would dump a core.
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core_), 0);
    const rlimit no_core{0, core_.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  }
  void TearDown() override { ::setrlimit(RLIMIT_CORE, &core_); }

  // Runs the program with `dialog` on its path; the box writes its process
  // id to dialog.pid, then does `then`.
  [[nodiscard]] Launched RunWithBox(const std::string& then, Strings environment) const {
    testsupport::WriteScript(temp_.path() / "dialog", "echo $$ >\"$0.pid\"\n" + then);
    LaunchOptions options;
    options.argv = {testsupport::InstallComplete()};
    options.environment = {"PATH=" + temp_.path().string() + ":/usr/bin:/bin"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.timeout_seconds = 20;  // a box left running holds the program's output
    Launched run = testsupport::Launch(options);
    // Without an emulator's own word on a signal that dumps a core.
    run.err = std::regex_replace(run.err, std::regex("qemu: [^\n]*\n?"), "");
    return run;
  }
  // Whether the box that the last run started, if it got as far as to say so,
  // has gone, or goes within 10 s. A box that the program had no time to
  // kill itself gets its parent's death signal as the program ends, and ends
  // a moment after it; ended, it may wait as a zombie for its new parent.
  [[nodiscard]] bool BoxGone() const {
    pid_t box = 0;
    std::ifstream(temp_.path() / "dialog.pid") >> box;
    fs::remove(temp_.path() / "dialog.pid");
    if (box == 0) return true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::string state = testsupport::StateOf(box); state != "gone" && state != "Z";
         state = testsupport::StateOf(box)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  rlimit core_{};
  testsupport::TempDir temp_;
};

// Every other signal whose default would end the program, sent by another
// process while the box shows (an init's SIGPWR, a kill -USR1): the box is
// asked to close, as by SIGTERM, the run ends and is logged, and then the
// program ends by the signal it received.
TEST_F(EndingSignals, SentFromOutsideCloseTheBoxAndEndTheProgramOnceTheRunIsLogged) {
  for (const int signal_number : testsupport::EndingSignalsToTry()) {
    if (AnsweredOtherwise(signal_number)) continue;
    const Launched run =
        RunWithBox("kill -" + std::to_string(signal_number) + " $PPID\nexec sleep 60", {});
    EXPECT_FALSE(run.timed_out) << signal_number;
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number)
        << signal_number << ": " << run.status;
    EXPECT_TRUE(BoxGone()) << signal_number << ": the box outlived it";
    EXPECT_EQ(testsupport::LogMessages(run.err),
              (Strings{"START " + kLine, kEndOfErrors, "ERROR  signal: terminated",
                       "END    " + kLine, kSucceeded, kSucceeded}))
        << signal_number;
  }
}

// The same signals raised by the program itself, as a fault of its own would
// be, right after the box has started, or as the readers of its output start:
// the program ends by the signal at once, and takes the box with it.
TEST_F(EndingSignals, RaisedByTheProgramItselfEndItAtOnceWithNoBoxLeftBehind) {
  if (testsupport::FaultInjection().empty())
    GTEST_SKIP() << "no interposition here: the build is static or sanitized, or runs under "
                    "user-mode emulation";
  for (const char* call : {"clone"}) {
    for (const int signal_number : testsupport::EndingSignalsToTry()) {
      if (AnsweredOtherwise(signal_number)) continue;
      const Launched run =
          RunWithBox("exec sleep 60", {"LD_PRELOAD=" + testsupport::FaultInjection(),
                                       std::string("FAULT_CALL=") + call,
                                       "FAULT_SIGNAL=" + std::to_string(signal_number)});
      EXPECT_FALSE(run.timed_out) << call << " " << signal_number;
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number)
          << call << " " << signal_number << ": " << run.status;
      EXPECT_TRUE(BoxGone()) << call << " " << signal_number << ": the box outlived it";
      EXPECT_EQ(testsupport::LogMessages(run.err), Strings{"START " + kLine})
          << call << " " << signal_number;
    }
  }
}

// The program started on a new pseudo-terminal, its controlling terminal and
// its standard streams, in a session of its own; for a fault that must meet
// the terminal's mode.
struct OnATerminal {
  int status = -1;
  bool mode_put_back = false;
};

OnATerminal RunOnAPseudoTerminal(const Strings& environment) {
  OnATerminal result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
  const std::string terminal_name = ::ptsname(master);
  std::vector<std::string> argv = testsupport::OwnProgram(testsupport::InstallComplete());
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int terminal = ::open(terminal_name.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(126);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    for (int number = 1; number < NSIG; ++number) (void)::signal(number, SIG_DFL);
    ::execv(arguments.front(), arguments.data());
    ::_exit(127);
  }
  // Drained meanwhile, so that the program never waits on a full terminal.
  std::string drained;
  for (char buffer[4096];;) {
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count > 0) {
      drained.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;  // EIO: no process holds the terminal any more
  }
  ::waitpid(child, &result.status, 0);
  const int terminal = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (terminal >= 0 && ::tcgetattr(terminal, &mode) == 0) {
    result.mode_put_back = (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  }
  if (terminal >= 0) ::close(terminal);
  ::close(master);
  return result;
}

// A signal that ends the program while it puts the terminal's mode back must
// still find the mode to put back.
TEST(OnAPseudoTerminal, ASignalInTheMiddleOfPuttingTheModeBackStillPutsItBack) {
  if (testsupport::FaultInjection().empty())
    GTEST_SKIP()
        << "no interposition here: the build is static or sanitized, or runs under user-mode "
           "emulation";
  const testsupport::TempDir temp;
  testsupport::WriteScript(temp.path() / "dialog", "exit 0");
  // The first tcsetattr sets the keys' mode, the second puts the earlier one
  // back: SIGTERM comes in the middle of that.
  const OnATerminal run =
      RunOnAPseudoTerminal({"PATH=" + temp.path().string() + ":/usr/bin:/bin",
                            "LD_PRELOAD=" + testsupport::FaultInjection(), "FAULT_CALL=tcsetattr",
                            "FAULT_NTH=2", "FAULT_SIGNAL=" + std::to_string(SIGTERM)});
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << run.status;
  EXPECT_TRUE(run.mode_put_back);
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

// Whether process `pid` is gone (reaped, not merely ended).
bool Gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The children of process `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// One pane of a tmux server of the test's, the keys sent to it and what it
// shows. Its program starts with every signal at its default: the tmux server
// ignores SIGQUIT, and on some systems (busybox's) its panes start so too.
class TmuxPane {
 public:
  [[nodiscard]] bool Started() const { return started_; }
  [[nodiscard]] bool Press(const std::string& key) const {
    return ExitedWith(tmux_.Run({"send-keys", "-t", name_, key}), 0);
  }
  [[nodiscard]] std::string Screen() const {
    return tmux_.Run({"capture-pane", "-p", "-t", name_}).out;
  }
  [[nodiscard]] std::string Show(const std::string& format) const {
    return tmux_.Run({"display-message", "-p", "-t", name_, format}).out;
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

 protected:
  TmuxPane(const Tmux& tmux, std::string name) : tmux_(tmux), name_(std::move(name)) {}

  void Start(int columns, int rows, const Strings& program) {
    Strings command = {"new-session",       "-d", "-s", name_, "-x", std::to_string(columns), "-y",
                       std::to_string(rows)};
    for (const std::string& word : testsupport::OwnProgram(testsupport::TestChild())) {
      command.push_back(word);
    }
    command.push_back("exec");
    command.insert(command.end(), program.begin(), program.end());
    started_ = ExitedWith(tmux_.Run(command), 0);
  }

  const Tmux& tmux_;
  std::string name_;
  bool started_ = false;
};

// One pane of a given size that runs `program` once it is told to start, as a
// plain sh would (not an interactive shell, which would put the terminal's
// mode right itself): it records the terminal's mode before and after, the
// program's exit status, and any keys the program left unread for the next
// one; then it prints 80 numbered lines when told to. With
// `through_reader`, the program's output reaches the terminal through a
// `cat` of its own (Reader()). The files it hands over through are named
// after the pane, in `directory`.
class Pane : public TmuxPane {
 public:
  Pane(const Tmux& tmux, fs::path directory, std::string name, int columns, int rows,
       const std::string& program, bool through_reader = false)
      : TmuxPane(tmux, std::move(name)), directory_(std::move(directory)) {
    const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
    // Waits for a file of the test's; gives up once the test's directory has gone.
    const auto await = [&](const std::string& suffix) {
      return "until [ -e " + quoted(File(suffix)) + " ]; do [ -d " + quoted(directory_) +
             " ] || exit; sleep 0.05; done";
    };
    // The program's own number, and the program itself in the same process.
    // Its log is taken there, so that the shell's own word on a signal that
    // ended it ("Terminated") stays out.
    testsupport::WriteScript(File("program"), "echo $$ >" + quoted(File("pid")) + "\nexec " +
                                                  program + " 2>" + quoted(File("log")));
    const std::string run = "sh " + quoted(File("program")) + "; echo $? >" + quoted(File("part"));
    const std::string reader = " | sh -c 'echo $$ >\"" + File("reader").string() + "\"; exec cat'";
    const Strings lines = {
        "unset LINES COLUMNS",
        // Job control: the program runs as the terminal's foreground job, in a
        // process group of its own, so that the terminal's Ctrl-C and Ctrl-\ and
        // a stop of the program's group reach it and not this shell, without a
        // trap here (a trap of SIGQUIT makes busybox's sh start its commands with
        // SIGQUIT ignored). Neither dash nor busybox's sh puts the terminal's
        // mode back after a job, as an interactive bash would.
        "set -m",
        await("go"),
        "stty -g >" + quoted(File("mode-before")),
        "{ " + run + "; }" + (through_reader ? reader : ""),
        "stty -g >" + quoted(File("mode-after")),
        // What is still waiting to be read, within a fifth of a second.
        "stty -icanon -echo min 0 time 2",
        "dd bs=256 count=1 of=" + quoted(File("leftover")) + " 2>/dev/null",
        "stty \"$(cat " + quoted(File("mode-before")) + ")\"",
        "mv " + quoted(File("part")) + " " + quoted(File("status")),
        await("print"),
        "seq 1 80",
        "touch " + quoted(File("printed")),
        "exec sleep 600",
    };
    std::string script;
    for (const std::string& line : lines) script += line + "\n";
    testsupport::WriteScript(File("sh"), script);
    Start(columns, rows, {"/bin/sh", File("sh").string()});
  }

  void Go() const { Touch(File("go")); }
  // Presses Enter while the program has not started yet, and waits until the
  // terminal has taken the key: its echo has moved the cursor a line down.
  [[nodiscard]] bool TypeEnterAhead() const {
    return Press("Enter") && Eventually([&] { return Show("#{cursor_y}") == "1\n"; });
  }
  [[nodiscard]] bool Ended() const { return fs::exists(File("status")); }
  [[nodiscard]] bool AwaitExit() const {
    return Eventually([&] { return Ended(); });
  }
  [[nodiscard]] std::string ExitStatus() const { return ReadFile(File("status")); }
  [[nodiscard]] std::string Log() const { return ReadFile(File("log")); }
  // The terminal's mode (`stty -g`) before the program and after it.
  [[nodiscard]] std::string ModeBefore() const { return ReadFile(File("mode-before")); }
  [[nodiscard]] std::string ModeAfter() const { return ReadFile(File("mode-after")); }
  // Keys that the program left unread on the terminal.
  [[nodiscard]] std::string Leftover() const { return ReadFile(File("leftover")); }
  // The program's process (once it has started), and what it started.
  [[nodiscard]] pid_t Program() const { return NumberIn(File("pid")); }
  [[nodiscard]] pid_t Reader() const { return NumberIn(File("reader")); }
  // For a failure's message: the program and what it started, with their
  // state and signal dispositions.
  [[nodiscard]] std::string Processes() const {
    std::string report;
    std::vector<pid_t> pids{Program()};
    // The shell that runs it, and the tmux server above that.
    for (pid_t pid = Program(); pid > 1 && pids.size() < 3;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string skipped;
      pid = 0;
      stat >> skipped >> skipped >> skipped >> pid;
      pids.push_back(pid);
    }
    const std::vector<pid_t> children = ChildrenOf(Program());
    pids.insert(pids.end(), children.begin(), children.end());
    for (const pid_t pid : pids) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);) {
        for (const char* field : {"Name:", "State:", "SigBlk:", "SigIgn:", "SigCgt:"}) {
          if (line.rfind(field, 0) == 0) report += line + "\n";
        }
      }
    }
    return name_ + "'s processes:\n" + report;
  }
  // The modes that the program's end must have put back.
  [[nodiscard]] std::string TerminalState() const {
    return "alternate screen " + Show("#{alternate_on}") + Modes();
  }
  // Those but the alternate screen.
  [[nodiscard]] std::string Modes() const {
    return Show(
        "mouse any #{mouse_any_flag} button "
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
  [[nodiscard]] static pid_t NumberIn(const fs::path& path) {
    pid_t number = 0;
    std::ifstream(path) >> number;
    return number;
  }

  fs::path directory_;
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

std::string ProgramInAPane() {
  return testsupport::Line(testsupport::OwnProgram(testsupport::InstallComplete()));
}

// The real dialog in a real terminal, run directly and through the program in
// panes of the same size: the operator must see the box where dialog itself
// puts it, answer it with the same keys, and find the terminal as dialog
// leaves it, in the same mode as before.
class InATerminal : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (TerminalToolsMissing(why)) GTEST_SKIP() << why;
  }

  // Both panes, started; with `typed_ahead`, each after an Enter typed
  // before it.
  void Start(int columns, int rows, bool typed_ahead = false) {
    direct_.emplace(tmux_, temp_.path(), "direct", columns, rows, kDialogDirectly);
    program_.emplace(tmux_, temp_.path(), "program", columns, rows, ProgramInAPane());
    for (const Pane* pane : Both()) {
      ASSERT_TRUE(pane->Started());
      if (typed_ahead) {
        ASSERT_TRUE(pane->TypeEnterAhead());
      }
      pane->Go();
    }
  }
  // Waits until both show the box, and requires it in the same place.
  void AwaitBoxes() {
    std::string direct_box;
    std::string program_box;
    ASSERT_TRUE(direct_->AwaitBox(direct_box)) << direct_box;
    ASSERT_TRUE(program_->AwaitBox(program_box)) << program_box;
    for (const char* text : {"'Flash_Image_Completed'", "+-----", "<  OK  >"}) {
      EXPECT_EQ(PositionOf(program_box, text), PositionOf(direct_box, text))
          << text << " in\n"
          << program_box << "where dialog puts it in\n"
          << direct_box;
    }
    EXPECT_FALSE(program_->Ended()) << "the program waits for the box";
  }
  void PressOnBoth(const std::string& key) {
    for (const Pane* pane : Both()) {
      ASSERT_TRUE(pane->Press(key));
    }
  }
  void AwaitExits() {
    for (const Pane* pane : Both()) {
      ASSERT_TRUE(pane->AwaitExit()) << pane->Screen() << pane->Processes();
    }
  }
  // The program exited 0 and logged `error` (or none) before its successes.
  void ExpectTheProgramsLog(const std::string& error = "") const {
    EXPECT_EQ(program_->ExitStatus(), "0\n");
    Strings expected{"START " + kLine, kEndOfErrors};
    if (!error.empty()) expected.push_back("ERROR  " + error);
    expected.insert(expected.end(), {"END    " + kLine, kSucceeded, kSucceeded});
    EXPECT_EQ(testsupport::LogMessages(program_->Log()), expected);
  }
  // The terminal as dialog leaves it, and in the mode it had before. Where
  // dialog dies without a word, the program puts back what dialog left set,
  // the alternate screen, the keypad's and the cursor keys' modes and mouse
  // reporting; run directly, dialog leaves all but the alternate screen on.
  void ExpectTheTerminalAsDialogLeavesIt(bool dialog_restores = true) const {
    if (dialog_restores) {
      EXPECT_EQ(program_->TerminalState(), direct_->TerminalState());
    } else {
      EXPECT_EQ(program_->TerminalState(),
                "alternate screen 0\nmouse any 0 button 0 standard 0 all 0 sgr 0 utf8 0, scroll "
                "region 0-23, keypad 0 0, cursor 1\n");
    }
    EXPECT_EQ(program_->ModeAfter(), program_->ModeBefore());
  }

  [[nodiscard]] std::vector<const Pane*> Both() const { return {&*direct_, &*program_}; }

  Tmux tmux_;
  testsupport::TempDir temp_;
  std::optional<Pane> direct_;
  std::optional<Pane> program_;
};

struct SizeCase {
  const char* name;
  int columns;
  int rows;
  bool ctrl_c;  // else Enter
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class InTerminalsOfEverySize : public InATerminal, public testing::WithParamInterface<SizeCase> {};

TEST_P(InTerminalsOfEverySize, TheBoxAndTheTerminalAfterItAreAsDialogLeavesThem) {
  const SizeCase& c = GetParam();
  Start(c.columns, c.rows);
  AwaitBoxes();
  PressOnBoth(c.ctrl_c ? "C-c" : "Enter");
  AwaitExits();
  EXPECT_EQ(program_->ExitStatus(), "0\n");
  const Strings log = testsupport::LogMessages(program_->Log());
  ASSERT_GE(log.size(), 2u) << program_->Log();
  EXPECT_EQ(log.back(), kSucceeded);
  EXPECT_EQ(log[log.size() - 2], kSucceeded);
  ExpectTheTerminalAsDialogLeavesIt();
  EXPECT_EQ(program_->TerminalState().rfind("alternate screen 0\nmouse any 0", 0), 0u);
  EXPECT_EQ(program_->ScreenAfterPrinting(), ScrolledScreen(c.rows));
  EXPECT_EQ(direct_->ScreenAfterPrinting(), ScrolledScreen(c.rows));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, InTerminalsOfEverySize,
    testing::Values(SizeCase{"Standard_Enter", 80, 24, false},
                    SizeCase{"Standard_CtrlC", 80, 24, true},
                    SizeCase{"Large_Enter", 100, 30, false}, SizeCase{"Large_CtrlC", 100, 30, true},
                    SizeCase{"Small_Enter", 60, 16, false}, SizeCase{"Small_CtrlC", 60, 16, true}),
    [](const testing::TestParamInfo<SizeCase>& instance) { return instance.param.name; });

// The keys an operator may press, in the order a row gives them: each key of
// `on_the_box` once the box shows, then `ending` ends it.
struct KeysCase {
  const char* name;
  bool enter_typed_ahead;  // before the program started: dropped, the box stays up
  Strings on_the_box;      // keys that must neither show nor be left over
  const char* ending;      // the key that ends the box
  const char* error;       // how dialog ended, as the log says, or "" for success
  bool dialog_restores;    // dialog ends cleanly (not killed), so the screen scrolls again
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class Keys : public InATerminal, public testing::WithParamInterface<KeysCase> {};

TEST_P(Keys, ActOnTheBoxAsOnDialogRunDirectly) {
  const KeysCase& c = GetParam();
  Start(80, 24, c.enter_typed_ahead);
  AwaitBoxes();
  if (c.enter_typed_ahead) {
    // Long enough for a typed-ahead key to have ended it, were it read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const Pane* pane : Both()) {
      std::string screen;
      EXPECT_TRUE(pane->AwaitBox(screen, 0)) << "the typed-ahead Enter ended it:\n" << screen;
      EXPECT_FALSE(pane->Ended());
    }
  }
  if (!c.on_the_box.empty()) {
    for (const std::string& key : c.on_the_box) PressOnBoth(key);
    // An echo would show at once; dialog ignores the keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const Pane* pane : Both()) {
      EXPECT_EQ(PositionOf(pane->Screen(), "xyz"), "nowhere") << "echoed:\n" << pane->Screen();
    }
  }
  PressOnBoth(c.ending);
  AwaitExits();
  ExpectTheProgramsLog(c.error);
  ExpectTheTerminalAsDialogLeavesIt(c.dialog_restores);
  EXPECT_EQ(program_->Leftover(), direct_->Leftover());
  EXPECT_EQ(program_->Leftover(), "");
  if (c.dialog_restores) {
    EXPECT_EQ(direct_->ModeAfter(), direct_->ModeBefore());
    EXPECT_EQ(program_->ScreenAfterPrinting(), ScrolledScreen(24));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operator, Keys,
    testing::Values(KeysCase{"EnterTypedAhead", true, {}, "Enter", "", true},
                    KeysCase{"Space", false, {}, "Space", "", true},
                    KeysCase{"Escape", false, {}, "Escape", "exit status 255", true},
                    KeysCase{"KeysTypedOnTheBox", false, {"x", "y", "z"}, "Enter", "", true},
                    // dialog dies of SIGQUIT and restores nothing, run directly or not; the
                    // program lives on, and puts the screen back.
                    KeysCase{"CtrlBackslash", false, {}, "C-\\", "signal: quit", false}),
    [](const testing::TestParamInfo<KeysCase>& instance) { return instance.param.name; });

enum class Stop { kTerminate, kTerminateGroup, kHangUp, kReaderGone };

struct StopCase {
  const char* name;
  Stop stop;
  const char* exit_status;  // of the program, as sh reports it
  Strings log;              // after START and the end of the errors
  bool dialog_restores;     // dialog closes the box, rather than dying of the stop
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stops : public InATerminal, public testing::WithParamInterface<StopCase> {};

// Sends the stop to the program in `pane` (and, run directly, to dialog).
void StopIt(const Pane& pane, Stop stop) {
  const pid_t program = pane.Program();
  ASSERT_GT(program, 0);
  switch (stop) {
    case Stop::kTerminate:
      ASSERT_EQ(::kill(program, SIGTERM), 0);
      break;
    case Stop::kTerminateGroup:
      ASSERT_EQ(::kill(-::getpgid(program), SIGTERM), 0);
      break;
    case Stop::kHangUp:
      ASSERT_EQ(::kill(program, SIGHUP), 0);
      break;
    case Stop::kReaderGone:
      ASSERT_EQ(::kill(pane.Reader(), SIGKILL), 0);
      ASSERT_TRUE(Eventually([&] { return Gone(pane.Reader()); }));
      // dialog answers a key with a write, which finds the pipe without a reader.
      ASSERT_TRUE(pane.Press("x"));
      break;
  }
}

TEST_P(Stops, LeaveNoBoxBehindAndTheTerminalAsDialogLeavesIt) {
  const StopCase& c = GetParam();
  const bool through_reader = c.stop == Stop::kReaderGone;
  // Stopped, dialog run directly is the reference; with its reader gone there
  // is none (dialog alone has no pipe to lose).
  direct_.emplace(tmux_, temp_.path(), "direct", 80, 24, kDialogDirectly);
  program_.emplace(tmux_, temp_.path(), "program", 80, 24, ProgramInAPane(), through_reader);
  for (const Pane* pane : Both()) {
    ASSERT_TRUE(pane->Started());
    pane->Go();
  }
  AwaitBoxes();
  const std::vector<pid_t> box = ChildrenOf(program_->Program());
  ASSERT_EQ(box.size(), 1u) << "dialog, started by the program";
  StopIt(*program_, c.stop);
  if (!through_reader) StopIt(*direct_, c.stop);
  ASSERT_TRUE(program_->AwaitExit()) << program_->Screen();

  EXPECT_EQ(program_->ExitStatus(), std::string(c.exit_status) + "\n");
  Strings expected{"START " + kLine};
  if (!through_reader) expected.push_back(kEndOfErrors);
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  EXPECT_EQ(testsupport::LogMessages(program_->Log()), expected);
  EXPECT_TRUE(Gone(box.front())) << "dialog outlived the program";
  EXPECT_EQ(program_->ModeAfter(), program_->ModeBefore());
  if (!through_reader) {
    ASSERT_TRUE(direct_->AwaitExit()) << direct_->Screen();
    ExpectTheTerminalAsDialogLeavesIt(c.dialog_restores);
  }
}

const Strings kClosedBox = {"ERROR  exit status 1", "END    " + kLine, kSucceeded, kSucceeded};

INSTANTIATE_TEST_SUITE_P(
    InitsAndHangUps, Stops,
    testing::Values(
        // dialog closes the box and exits 1; the program then ends by the signal.
        StopCase{"Terminate", Stop::kTerminate, "143", kClosedBox, true},
        StopCase{"TerminateTheProcessGroup", Stop::kTerminateGroup, "143", kClosedBox, true},
        // dialog dies of it at once, as it does run directly.
        StopCase{"HangUp",
                 Stop::kHangUp,
                 "129",
                 {"ERROR  signal: hangup", "END    " + kLine, kSucceeded, kSucceeded},
                 false},
        // Nothing more is relayed or logged: the program ends by SIGPIPE, and
        // dialog with it.
        StopCase{"ReaderGone", Stop::kReaderGone, "141", {}, false}),
    [](const testing::TestParamInfo<StopCase>& instance) { return instance.param.name; });

// One pane of 80x24 with an interactive shell, job control and all, as an
// operator has it: commands are typed at its prompt, and the program runs as
// its job. The shell's own files are named after the pane, in `directory`.
class ShellPane : public TmuxPane {
 public:
  ShellPane(const Tmux& tmux, fs::path directory, std::string name)
      : TmuxPane(tmux, std::move(name)), directory_(std::move(directory)) {
    // No start-up file: a plain prompt.
    Start(80, 24,
          {"/usr/bin/env", "-u", "ENV", "-u", "LINES", "-u", "COLUMNS", "PS1=$ ", "/bin/sh", "-i"});
    started_ = started_ && Eventually([&] { return Shell() > 0; });
  }

  // Types `line` at the prompt and Enter.
  [[nodiscard]] bool Type(const std::string& line) const {
    return ExitedWith(tmux_.Run({"send-keys", "-t", name_, "-l", line}), 0) && Press("Enter");
  }
  // The shell's processes: its job, and what the job started.
  [[nodiscard]] std::vector<pid_t> Job() const {
    std::vector<pid_t> job = ChildrenOf(Shell());
    if (!job.empty()) {
      const std::vector<pid_t> started = ChildrenOf(job.front());
      job.insert(job.end(), started.begin(), started.end());
    }
    return job;
  }
  // Waits until the job has `count` processes, all stopped.
  [[nodiscard]] bool AwaitStoppedJob(std::size_t count) const {
    return Eventually([&] {
      const std::vector<pid_t> job = Job();
      return job.size() == count &&
             std::all_of(job.begin(), job.end(), [](pid_t pid) { return StateOf(pid) == "T"; });
    });
  }
  [[nodiscard]] bool AwaitNoJob() const {
    return Eventually([&] { return Job().empty(); });
  }
  // Has the shell write `command`'s output to a file, and returns what it wrote.
  [[nodiscard]] std::string Ask(const std::string& command, const std::string& suffix) const {
    const fs::path file = directory_ / (name_ + "." + suffix);
    if (!Type(command + " >'" + file.string() + ".part' && mv '" + file.string() + ".part' '" +
              file.string() + "'") ||
        !Eventually([&] { return fs::exists(file); })) {
      return "never answered: " + command;
    }
    return ReadFile(file);
  }
  [[nodiscard]] std::string Mode() const {
    return Ask("stty -g", "mode-" + std::to_string(++asked_));
  }
  [[nodiscard]] std::string TerminalState() const {
    return Show(
        "alternate screen #{alternate_on}, mouse #{mouse_any_flag} #{mouse_button_flag} "
        "#{mouse_standard_flag} #{mouse_all_flag}, keypad #{keypad_flag} #{keypad_cursor_flag}, "
        "cursor #{cursor_flag}");
  }
  [[nodiscard]] std::string Processes() const {
    std::string report = name_ + "'s job:";
    for (const pid_t pid : Job()) report += " " + std::to_string(pid) + ":" + StateOf(pid);
    return report + "\n" + Screen();
  }

 private:
  [[nodiscard]] pid_t Shell() const {
    pid_t pid = 0;
    std::istringstream(Show("#{pane_pid}")) >> pid;
    return pid;
  }

  fs::path directory_;
  mutable int asked_ = 0;
};

enum class JobStart { kStoppedOnTheBox, kStartedInTheBackground };

struct JobCase {
  const char* name;
  JobStart start;
};
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class Jobs : public testing::TestWithParam<JobCase> {
 protected:
  void SetUp() override {
    std::string why;
    if (TerminalToolsMissing(why)) GTEST_SKIP() << why;
  }
};

// Ctrl-Z on the box and `fg`, or a start in the background and `fg`: the
// program must stop and come back as dialog does run directly under the same
// shell, the shell must have its terminal while the job is stopped, and the
// box must take its keys at once afterwards.
TEST_P(Jobs, StopAndComeBackAsDialogRunDirectly) {
  const JobCase& c = GetParam();
  const Tmux tmux;
  const testsupport::TempDir temp;
  const ShellPane direct(tmux, temp.path(), "direct");
  const ShellPane program(tmux, temp.path(), "program");
  const std::string log = (temp.path() / "program.log").string();
  const std::vector<std::pair<const ShellPane*, std::string>> panes = {
      {&direct, kDialogDirectly + " 2>/dev/null"},
      {&program, ProgramInAPane() + " 2>'" + log + "'"}};
  std::map<const ShellPane*, std::string> mode_before;
  for (const auto& [pane, command] : panes) {
    ASSERT_TRUE(pane->Started());
    mode_before[pane] = pane->Mode();
    const bool background = c.start == JobStart::kStartedInTheBackground;
    ASSERT_TRUE(pane->Type(command + (background ? " &" : "")));
    std::string box;
    if (background) {
      // dialog (or the program for it) stops before it draws anything.
      ASSERT_TRUE(pane->AwaitStoppedJob(1)) << pane->Processes();
      EXPECT_EQ(pane->Screen().find("<  OK  >"), std::string::npos) << pane->Screen();
    } else {
      ASSERT_TRUE(pane->AwaitBox(box)) << box;
      ASSERT_TRUE(pane->Press("C-z"));
      ASSERT_TRUE(pane->AwaitStoppedJob(pane == &direct ? 1 : 2)) << pane->Processes();
    }
    // The shell has its terminal: its mode, and the screen as it had it.
    EXPECT_EQ(pane->Mode(), mode_before[pane]) << pane->Processes();
  }
  EXPECT_EQ(program.TerminalState(), direct.TerminalState()) << "while stopped";
  for (const auto& [pane, command] : panes) {
    ASSERT_TRUE(pane->Type("clear; fg"));
    std::string box;
    ASSERT_TRUE(pane->AwaitBox(box)) << pane->Processes();
  }
  // Keys act at once and are not echoed; Space ends the box.
  for (const auto& [pane, command] : panes) ASSERT_TRUE(pane->Press("x"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& [pane, command] : panes) {
    EXPECT_EQ(pane->Screen().find("x\n"), std::string::npos) << "echoed:\n" << pane->Screen();
    ASSERT_TRUE(pane->Press("Space"));
  }
  for (const auto& [pane, command] : panes) {
    ASSERT_TRUE(pane->AwaitNoJob()) << pane->Processes();
    EXPECT_EQ(pane->Ask("echo $?", "status"), "0\n") << pane->Processes();
    // Started in the background, dialog run directly reads the mode to put
    // back at once, while the shell may still hold the terminal in its line
    // editor's raw mode (busybox's sh does), and leaves that behind: no
    // reference there. The program reads it once it has the foreground.
    if (pane == &program || c.start == JobStart::kStoppedOnTheBox) {
      EXPECT_EQ(pane->Mode(), mode_before[pane]) << (pane == &program ? "program" : "direct");
    }
  }
  EXPECT_EQ(program.TerminalState(), direct.TerminalState()) << "after the box";
  EXPECT_EQ(testsupport::LogMessages(ReadFile(log)),
            (Strings{"START " + kLine, kEndOfErrors, "END    " + kLine, kSucceeded, kSucceeded}));
}

INSTANTIATE_TEST_SUITE_P(
    InteractiveShell, Jobs,
    testing::Values(JobCase{"StoppedOnTheBox", JobStart::kStoppedOnTheBox},
                    JobCase{"StartedInTheBackground", JobStart::kStartedInTheBackground}),
    [](const testing::TestParamInfo<JobCase>& instance) { return instance.param.name; });

// A failed assertion of the program's own while the box shows (abort(), which
// the fault library makes at the relay's write of dialog's answer to a key):
// the program ends by SIGABRT at once, as by its other faults, with dialog
// gone, the screen that dialog left put back and the terminal's mode as before.
TEST_F(InATerminal, AFailedAssertionPutsTheScreenAndTheModeBack) {
  if (testsupport::FaultInjection().empty())
    GTEST_SKIP() << "no interposition here: the build is static or sanitized, or runs under "
                    "user-mode emulation";
  const fs::path armed = temp_.path() / "armed";
  program_.emplace(
      tmux_, temp_.path(), "program", 80, 24,
      "env LD_PRELOAD='" + testsupport::FaultInjection() +
          "' FAULT_CALL=write FAULT_FD=stdout FAULT_SIGNAL=" + std::to_string(SIGABRT) +
          " FAULT_ARMED_BY='" + armed.string() + "' " + ProgramInAPane());
  ASSERT_TRUE(program_->Started());
  program_->Go();
  std::string box;
  ASSERT_TRUE(program_->AwaitBox(box)) << box;
  const std::vector<pid_t> dialog = ChildrenOf(program_->Program());
  ASSERT_EQ(dialog.size(), 1u) << "dialog, started by the program";
  Touch(armed);
  ASSERT_TRUE(program_->Press("x"));
  ASSERT_TRUE(program_->AwaitExit()) << program_->Screen();
  EXPECT_EQ(program_->ExitStatus(), "134\n");
  EXPECT_TRUE(Gone(dialog.front())) << "dialog outlived the program";
  ExpectTheTerminalAsDialogLeavesIt(false);
}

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
      "env PATH='" + temp.path().string() + "':$PATH " +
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
