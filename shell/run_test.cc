// The runner as its callers see it: each test starts the shell-run driver, which
// runs the given command lines through Run, and looks at its standard output,
// its log on standard error and its exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/base/fd.h"
#include "platform/streams/chunk_reader.h"
#include "platform/streams/relay_writer.h"
#include "shell/run.h"
#include "testsupport/launch.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testsupport::Launched;
using testsupport::LogMessages;
using testsupport::RunLines;
using Strings = std::vector<std::string>;

// A command line that starts the test child with `actions`.
std::string Child(const Strings& actions = {}) {
  return testsupport::OwnCommandLine(testsupport::TestChild(), actions);
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + i % 89);
  return bytes;
}

const std::string kProcessDump =
    R"(\(\*shell::Process\)\(0x[0-9a-f]+\)\(\{\n Pid: \(int\) [1-9][0-9]*,\n Waited: \(bool\) false\n\}\)\n)";
const std::string kNullStateDump = R"(\(\*shell::ProcessState\)\(<nil>\)\n)";
const std::string kNullDumps = "(*shell::Process)(<nil>)\n(*shell::ProcessState)(<nil>)\n";
const std::string kEndOfErrors = "Read() count =  0 err =  EOF";

std::string FailureDumps(const std::string& description) {
  return R"(\(\*shell::ExitError\)\(0x[0-9a-f]+\)\()" + description +
         R"(\)\n\(\*shell::ProcessState\)\(0x[0-9a-f]+\)\()" + description + R"(\)\n)";
}

bool ExitedWith(const Launched& launched, int code) {
  return !launched.timed_out && WIFEXITED(launched.status) && WEXITSTATUS(launched.status) == code;
}

bool KilledBy(const Launched& launched, int signal_number) {
  return !launched.timed_out && WIFSIGNALED(launched.status) &&
         WTERMSIG(launched.status) == signal_number;
}

TEST(Run, AQuietChildLogsItsStartTheEndOfItsErrorsAndItsEnd) {
  const std::string line = Child();
  const Launched run = RunLines({line});
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(LogMessages(run.err), (Strings{"START " + line, kEndOfErrors, "END    " + line}));
  EXPECT_TRUE(std::regex_match(run.out, std::regex(kProcessDump + kNullStateDump))) << run.out;
}

TEST(Run, AChildThatFailsIsLoggedAndDumped) {
  const std::string line = Child({"exit:2"});
  const Launched run = RunLines({line});
  EXPECT_TRUE(ExitedWith(run, 1));
  EXPECT_EQ(LogMessages(run.err),
            (Strings{"START " + line, kEndOfErrors, "ERROR  exit status 2", "END    " + line}));
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex(kProcessDump + kNullStateDump + FailureDumps("exit status 2"))))
      << run.out;
}

struct EndingCase {
  const char* action;
  const char* description;
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.action; }

class Endings : public testing::TestWithParam<EndingCase> {};

TEST_P(Endings, AreDescribedInTheLogAndTheDumps) {
  const std::string line = Child({GetParam().action});
  const Launched run = RunLines({line});
  EXPECT_TRUE(ExitedWith(run, 1));
  const Strings messages = LogMessages(run.err);
  ASSERT_EQ(messages.size(), 4u) << run.err;
  EXPECT_EQ(messages[2], std::string("ERROR  ") + GetParam().description);
  EXPECT_EQ(messages[3], "END    " + line);
  EXPECT_TRUE(std::regex_search(run.out, std::regex(FailureDumps(GetParam().description) + "$")))
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Children, Endings,
                         testing::Values(EndingCase{"exit:3", "exit status 3"},
                                         EndingCase{"exit:255", "exit status 255"},
                                         EndingCase{"raise:9", "signal: killed"},
                                         EndingCase{"raise:15", "signal: terminated"},
                                         EndingCase{"raise:1", "signal: hangup"}));

struct StartFailureCase {
  const char* line;
  const char* reason;
};
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.line; }

class StartFailures : public testing::TestWithParam<StartFailureCase> {};

std::string StartFailureName(const testing::TestParamInfo<StartFailureCase>& instance) {
  static const char* const kNames[] = {"NotOnSearchPath",  "MissingPath", "NotExecutable",
                                       "Directory",        "UpperCaseCd", "LongerThanCd",
                                       "CdWithInvalidByte"};
  return kNames[instance.index];
}

TEST_P(StartFailures, RunTheLoopDumpNothingAndFail) {
  const std::string line = GetParam().line;
  const Launched run = RunLines({line});
  EXPECT_TRUE(ExitedWith(run, 1));
  EXPECT_EQ(LogMessages(run.err),
            (Strings{"START " + line, kEndOfErrors, std::string("ERROR  ") + GetParam().reason,
                     "END    " + line}));
  EXPECT_EQ(run.out, kNullDumps);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartFailures,
    testing::Values(
        StartFailureCase{
            "no-such-program-here x",
            "cannot start \"no-such-program-here\": not found on the command search path"},
        StartFailureCase{"/nonexistent/program",
                         "cannot start \"/nonexistent/program\": No such file or directory"},
        StartFailureCase{"/dev/null", "cannot start \"/dev/null\": Permission denied"},
        StartFailureCase{"/ -x", "cannot start \"/\": Is a directory"},
        // Not the built-in cd: programs of these names are looked for, and missing.
        StartFailureCase{"CD /tmp", "cannot start \"CD\": not found on the command search path"},
        StartFailureCase{"cdx /tmp", "cannot start \"cdx\": not found on the command search path"},
        StartFailureCase{"  cd\x85 /tmp",
                         "cannot start \"cd\x85\": not found on the command search path"}),
    StartFailureName);

TEST(Run, AnEmptyLineStartsNothing) {
  for (const std::string line : {"", "   ", "\t\n", " \xE3\x80\x80\xC2\x85 "}) {
    const Launched run = RunLines({line});
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_EQ(LogMessages(run.err), (Strings{"START " + line, "END    "}));
    EXPECT_EQ(run.out, "");
  }
}

class ChangeDirectory : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(temp_.path() / "inner");
    inner_ = fs::canonical(temp_.path() / "inner").string();
  }
  // The directory that a child started after the given lines finds itself in.
  Launched RunThenPwd(const Strings& lines) {
    Strings all = lines;
    all.push_back(Child({"pwd"}));
    testsupport::LaunchOptions options;
    options.argv = {testsupport::ShellRun()};
    options.argv.insert(options.argv.end(), all.begin(), all.end());
    options.directory = temp_.path().string();
    return testsupport::Launch(options);
  }
  static std::string Pwd(const Launched& run) { return run.out.substr(0, run.out.find('\n')); }

  testsupport::TempDir temp_;
  std::string inner_;
};

TEST_F(ChangeDirectory, ChangesForLaterCommandsAndLogsTheTrimmedLine) {
  const std::string line = " \t cd \xE2\x80\x83 " + inner_ + "  \n";
  const std::string trimmed = "cd \xE2\x80\x83 " + inner_;
  const Launched run = RunThenPwd({line});
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(Pwd(run), inner_);
  const Strings messages = LogMessages(run.err);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "START " + line);
  EXPECT_EQ(messages[1], "chdir() " + trimmed);
  EXPECT_EQ(messages[2], "END    " + trimmed);
}

TEST_F(ChangeDirectory, IgnoresFieldsAfterTheDirectory) {
  const Launched run = RunThenPwd({"cd " + inner_ + " extra fields"});
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(Pwd(run), inner_);
}

TEST_F(ChangeDirectory, AloneOrToANowhereChangesNothingAndSucceeds) {
  const std::string here = fs::canonical(temp_.path()).string();
  const Launched alone = RunThenPwd({"cd"});
  EXPECT_TRUE(ExitedWith(alone, 0));
  EXPECT_EQ(Pwd(alone), here);
  EXPECT_EQ(LogMessages(alone.err)[1], "END    cd");

  const Launched nowhere = RunThenPwd({"cd /nonexistent/directory", "cd /dev/null"});
  EXPECT_TRUE(ExitedWith(nowhere, 0));
  EXPECT_EQ(Pwd(nowhere), here);
  const Strings messages = LogMessages(nowhere.err);
  EXPECT_EQ(messages[1], "chdir() cd /nonexistent/directory");
  EXPECT_EQ(messages[2], "END    cd /nonexistent/directory");
}

TEST_F(ChangeDirectory, ARelativeProgramPathFollowsTheNewDirectory) {
  testsupport::WriteScript(temp_.path() / "inner" / "child", "printf moved");
  const Launched run = RunThenPwd({"cd inner", "./child out:moved"});
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(run.out.substr(0, 5), "moved");
}

TEST(Run, PassesQuotesAsOrdinaryCharacters) {
  const Launched run = RunLines({Child({"argv", "'two", "words'"}) + "\t\"x\xC2\xA0y\""});
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(
      run.out.substr(0, run.out.find("(*")),
      "[0]=" + testsupport::TestChild() + "\n[1]=argv\n[2]='two\n[3]=words'\n[4]=\"x\n[5]=y\"\n");
}

TEST(Run, FindsTheProgramAlongTheSearchPath) {
  testsupport::TempDir temp;
  testsupport::WriteScript(temp.path() / "helper", R"(printf '%s|' "$0" "$@")");
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), "helper one two"};
  options.environment = {"PATH=/nonexistent::" + temp.path().string()};
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find("(*")), (temp.path() / "helper").string() + "|one|two|");
}

TEST(Run, RunsEveryLineInOneProcess) {
  const Launched run = RunLines({Child({"out:1"}), "", Child({"exit:4"}), Child({"out:3"})});
  EXPECT_TRUE(ExitedWith(run, 1));
  const Strings messages = LogMessages(run.err);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), kEndOfErrors), 3);
  EXPECT_EQ(messages.size(), 3u + 2u + 4u + 3u);
}

// Standard output as a socket that keeps every write as one message, so that
// the test sees each relayed block as it was written.
class RelayBlocks : public testing::Test {
 protected:
  // Runs `line` while collecting the messages; once `expected` bytes have
  // arrived, the file `release` is made, which the child may wait for.
  Launched RunCollecting(const std::string& line, std::size_t expected, const fs::path& release) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
    platform::Fd ours(pair[0]);
    platform::Fd theirs(pair[1]);
    messages_.clear();
    std::thread collector([&] {
      std::size_t received = 0;
      char buffer[8192];
      ssize_t count;
      while ((count = ::recv(ours.Get(), buffer, sizeof buffer, 0)) > 0) {
        messages_.emplace_back(buffer, static_cast<std::size_t>(count));
        received += static_cast<std::size_t>(count);
        if (expected != 0 && received >= expected && !release.empty()) std::ofstream{release};
      }
    });
    testsupport::LaunchOptions options;
    options.argv = {testsupport::ShellRun(), line};
    options.stdout_fd = theirs.Get();
    Launched run = testsupport::Launch(options);
    theirs.Reset();
    collector.join();
    return run;
  }

  Strings messages_;
  testsupport::TempDir temp_;
};

struct BlocksCase {
  const char* name;
  Strings actions;            // the child's
  Strings blocks;             // the relayed writes, in order, before the two dumps
  std::size_t release_after;  // bytes relayed before the file "release" is made; 0: never
};
void PrintTo(const BlocksCase& c, std::ostream* os) { *os << c.name; }

class RelayedBlocks : public RelayBlocks, public testing::WithParamInterface<BlocksCase> {};

TEST_P(RelayedBlocks, AreTheChildsWritesCarvedIntoCyclesInOrder) {
  const fs::path release = temp_.path() / "release";
  Strings actions = GetParam().actions;
  for (std::string& action : actions) {
    if (action == "await") action = "await:" + release.string();
  }
  const Launched run = RunCollecting(Child(actions), GetParam().release_after, release);
  EXPECT_TRUE(ExitedWith(run, 0)) << run.err;
  ASSERT_EQ(messages_.size(), GetParam().blocks.size() + 2) << run.err;
  for (std::size_t i = 0; i < GetParam().blocks.size(); ++i) {
    EXPECT_EQ(messages_[i], GetParam().blocks[i]) << "block " << i;
  }
  EXPECT_EQ(messages_[messages_.size() - 2].rfind("(*shell::Process)(0x", 0), 0u);
  EXPECT_EQ(messages_.back(), "(*shell::ProcessState)(<nil>)\n");
}

const std::string kThreeBlocks = Pattern(3000);

INSTANTIATE_TEST_SUITE_P(
    Children, RelayedBlocks,
    testing::Values(
        // One write, then an exit at once: the pipe's last bytes outlive the child.
        BlocksCase{"OutputThenExit",
                   {"outbytes:3000"},
                   {kThreeBlocks.substr(0, 1024), kThreeBlocks.substr(1024, 1024),
                    kThreeBlocks.substr(2048)},
                   0},
        BlocksCase{"ErrorsThenExit",
                   {"errbytes:3000"},
                   {kThreeBlocks.substr(0, 1024), kThreeBlocks.substr(1024, 1024),
                    kThreeBlocks.substr(2048)},
                   0},
        // The error stream ends first; what the output brings after it still comes.
        BlocksCase{"OutputAfterTheErrorStreamEnded",
                   {"err:x", "close:2", "await", "outbytes:3000"},
                   {"x", kThreeBlocks.substr(0, 1024), kThreeBlocks.substr(1024, 1024),
                    kThreeBlocks.substr(2048)},
                   1},
        // Both streams, the output first: the errors come once it has arrived.
        BlocksCase{"BothStreams", {"out:to-out", "await", "err:to-err"}, {"to-out", "to-err"}, 6},
        // The second write is read while the first one's last 476 bytes still
        // wait: they are a block of their own.
        BlocksCase{"TwoReadsOfThePipe",
                   {"outbytes:1500", "drained", "out:second"},
                   {kThreeBlocks.substr(0, 1024), kThreeBlocks.substr(1024, 476), "second"},
                   0}),
    [](const testing::TestParamInfo<BlocksCase>& instance) { return instance.param.name; });

TEST(Run, RelaysEachCyclesOutputBeforeItsErrors) {
  // The runner's standard output is full, so what it relays waits in its
  // writer. The child's first errors fill that past the room for another
  // block, a block at a time (each read whole before the next is written),
  // so that the runner reads nothing more while the child writes on both
  // streams, its errors first. Once the output has room, the next cycle
  // reads and relays them, output first.
  constexpr std::size_t kBlock = platform::ChunkReader::kBlockSize;
  Strings actions;
  std::string first;
  for (std::size_t held = 0; held + kBlock <= platform::RelayWriter::kSize - kBlock;
       held += kBlock) {
    actions.insert(actions.end(), {"errbytes:" + std::to_string(kBlock), "drained"});
    first += Pattern(kBlock);
  }
  actions.insert(actions.end(), {"err:x", "drained", "err:E", "out:O"});
  first += "x";
  testsupport::TempDir temp;
  const fs::path ready = temp.path() / "ready";
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  platform::Fd& read_end = pipe.read_end;
  platform::Fd& write_end = pipe.write_end;
  const int capacity = ::fcntl(write_end.Get(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const std::string filler(static_cast<std::size_t>(capacity), '.');
  ASSERT_EQ(::write(write_end.Get(), filler.data(), filler.size()),
            static_cast<ssize_t>(filler.size()));
  std::string received;
  std::atomic<bool> run_over{false};  // then the child will never say it is ready
  std::thread reader([&] {
    while (!fs::exists(ready) && !run_over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(read_end.Get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
  });
  testsupport::LaunchOptions options;
  actions.push_back("touch:" + ready.string());
  options.argv = {testsupport::ShellRun(), Child(actions)};
  options.stdout_fd = write_end.Get();
  options.timeout_seconds = 30;
  const Launched run = testsupport::Launch(options);
  run_over = true;
  write_end.Reset();
  reader.join();
  EXPECT_TRUE(ExitedWith(run, 0)) << run.err;
  EXPECT_EQ(received.substr(0, filler.size() + first.size() + 2), filler + first + "OE");
}

TEST(Run, RelaysAllOfAChildThatClosedItsErrorsAndStillWrites) {
  constexpr std::size_t kStreamed = 200'000;
  const std::string line = Child({"close:2", "outbytes:" + std::to_string(kStreamed)});
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), line};
  options.timeout_seconds = 20;  // a child held on a full pipe would hang: fail fast
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(LogMessages(run.err), (Strings{"START " + line, kEndOfErrors, "END    " + line}));
  EXPECT_EQ(run.out.substr(0, kStreamed), Pattern(kStreamed));
  EXPECT_TRUE(
      std::regex_match(run.out.substr(kStreamed), std::regex(kProcessDump + kNullStateDump)))
      << run.out.substr(kStreamed);
}

TEST(Run, ReturnsWhileADescendantStillHoldsTheOutputPipe) {
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), Child({"hold-out:60000", "out:before"}),
                  Child({"out:after"})};
  options.timeout_seconds = 15;  // a quarter of the descendant's life: a hang fails fast
  const Launched run = testsupport::Launch(options);
  ASSERT_FALSE(run.timed_out) << "held by the descendant";
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(run.out.rfind("before(*shell::Process)", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("after"), std::string::npos);
}

TEST(Run, ReturnsWhileADescendantStillHoldsTheErrorPipe) {
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), Child({"hold-err:60000", "out:before"})};
  options.timeout_seconds = 15;  // a quarter of the descendant's life: a hang fails fast
  const Launched run = testsupport::Launch(options);
  ASSERT_FALSE(run.timed_out) << "held by the descendant";
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(LogMessages(run.err),
            (Strings{"START " + options.argv[1], kEndOfErrors, "END    " + options.argv[1]}));
  EXPECT_EQ(run.out.rfind("before(*shell::Process)", 0), 0u) << run.out;
}

TEST(Run, WithSigchldIgnoredAChildThatHasGoneLeavesNoPipeOpenForADescendant) {
  // SIGCHLD is the run's for its length: the child stays its own to wait for
  // (and to pass signals on to), and once it has ended, it has, whatever a
  // descendant still holds.
  for (const char* hold : {"hold-out:60000", "hold-err:60000"}) {
    testsupport::LaunchOptions options;
    options.argv = {testsupport::ShellRun(), Child({hold, "out:before", "exit:3"})};
    options.environment = {"SHELL_RUN_REPORT=1"};
    options.ignored_signals = {SIGCHLD};
    options.timeout_seconds = 15;
    const Launched run = testsupport::Launch(options);
    ASSERT_FALSE(run.timed_out) << hold << ": held by the descendant";
    EXPECT_TRUE(ExitedWith(run, 1)) << hold;
    EXPECT_NE(run.err.find("ERROR  exit status 3"), std::string::npos) << hold << ": " << run.err;
    EXPECT_NE(run.err.find(" children=no\n"), std::string::npos) << hold << ": " << run.err;
    EXPECT_EQ(run.out.rfind("before(*shell::Process)", 0), 0u) << hold << ": " << run.out;
  }
}

struct StopSignalCase {
  const char* name;
  int signal_number;
  bool ignored_at_start;
  Strings child;  // the actions of the child, which sends its runner the signal
  Strings log;    // after START and the end of the errors
  bool next_line_runs;
};
void PrintTo(const StopSignalCase& c, std::ostream* os) { *os << c.name; }

// A child that does not answer and is asked again every second, as a
// supervisor that repeats its stop does: its bound runs from the first.
Strings AskedAgainAndAgain() {
  Strings actions = {"ignore:15"};
  for (int i = 0; i < 30; ++i) {
    actions.push_back("signal-parent:15");
    actions.push_back("sleep:1000");
  }
  actions.push_back("sleep:60000");
  return actions;
}

class StopSignals : public testing::TestWithParam<StopSignalCase> {};

TEST_P(StopSignals, ReachTheChildAndEndTheRunnerOnceTheRunIsLogged) {
  const StopSignalCase& c = GetParam();
  const std::string line = Child(c.child);
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), line, Child({"out:next"})};
  options.environment = {"SHELL_RUN_REPORT=1"};
  if (c.ignored_at_start) options.ignored_signals = {c.signal_number};
  options.timeout_seconds = 15;  // a signal not passed on leaves the child asleep
  const Launched run = testsupport::Launch(options);
  ASSERT_FALSE(run.timed_out) << "the child was not stopped";
  std::string log = run.err;
  // (A sanitizer's runtime may have started a thread of its own: only the
  // child is looked at.)
  EXPECT_NE(log.find(" children=no\n"), std::string::npos) << "the child was not reaped: " << log;
  Strings expected{"START " + line, kEndOfErrors};
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  Strings messages = LogMessages(log.substr(0, log.find("shell-run: left")));
  if (messages.size() > expected.size()) messages.resize(expected.size());  // the next line's
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(run.out.find("next") != std::string::npos, c.next_line_runs);
  if (c.ignored_at_start) {
    EXPECT_TRUE(ExitedWith(run, 0));
  } else {
    EXPECT_TRUE(KilledBy(run, c.signal_number)) << run.status;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TermAndHup, StopSignals,
    testing::Values(
        StopSignalCase{"Terminate",
                       SIGTERM,
                       false,
                       {"out:before", "signal-parent:15", "sleep:60000"},
                       {"ERROR  signal: terminated",
                        "END    " + Child({"out:before", "signal-parent:15", "sleep:60000"})},
                       false},
        StopSignalCase{
            "HangUp",
            SIGHUP,
            false,
            {"signal-parent:1", "sleep:60000"},
            {"ERROR  signal: hangup", "END    " + Child({"signal-parent:1", "sleep:60000"})},
            false},
        // A child that does not answer the stop is not given forever.
        StopSignalCase{"TerminateUnanswered",
                       SIGTERM,
                       false,
                       {"ignore:15", "signal-parent:15", "sleep:60000"},
                       {"ERROR  signal: killed",
                        "END    " + Child({"ignore:15", "signal-parent:15", "sleep:60000"})},
                       false},
        StopSignalCase{"TerminateAskedAgainAndAgainUnanswered",
                       SIGTERM,
                       false,
                       AskedAgainAndAgain(),
                       {"ERROR  signal: killed", "END    " + Child(AskedAgainAndAgain())},
                       false},
        // One that takes its time to close is given it, a second here.
        StopSignalCase{"TerminateAnsweredInItsTime",
                       SIGTERM,
                       false,
                       {"ignore:15", "signal-parent:15", "sleep:1000"},
                       {"END    " + Child({"ignore:15", "signal-parent:15", "sleep:1000"})},
                       false},
        // Started by nohup, say: the signal is not for it, nor for its child.
        StopSignalCase{"HangUpIgnored",
                       SIGHUP,
                       true,
                       {"signal-parent:1", "sleep:100"},
                       {"END    " + Child({"signal-parent:1", "sleep:100"})},
                       true}),
    [](const testing::TestParamInfo<StopSignalCase>& instance) { return instance.param.name; });

TEST(Run, AStopWhileTheRunWaitsForItsChildStillReachesTheChild) {
  // Both streams closed at once: the relay is over long before the stop comes
  // (had it come earlier, it would pass on all the same), and the child lives on.
  const Strings actions = {"close:1", "close:2", "sleep:300", "signal-parent:15", "sleep:60000"};
  const std::string line = Child(actions);
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), line};
  options.timeout_seconds = 20;  // a stop not passed on leaves the child asleep
  const Launched run = testsupport::Launch(options);
  ASSERT_FALSE(run.timed_out) << "the child was not stopped";
  EXPECT_TRUE(KilledBy(run, SIGTERM)) << run.status;
  EXPECT_EQ(LogMessages(run.err), (Strings{"START " + line, kEndOfErrors,
                                           "ERROR  signal: terminated", "END    " + line}));
}

TEST(Run, RefusesACommandLineWithANulByte) {
  // Cut short at the NUL, the line would name another program, another
  // argument or another directory. Run in this process: no argument vector
  // could carry the byte to the driver.
  using namespace std::string_literals;
  const std::string here = fs::current_path().string();
  const std::string in_an_argument = "/bin/echo a\0b"s;
  const std::string in_the_name = "/bin/true\0x"s;
  const std::string in_a_directory = "cd /\0tmp"s;
  const auto refused = [](const std::string& line, const std::string& name) {
    return Strings{"START " + line, kEndOfErrors,
                   "ERROR  cannot start \"" + name + "\": an argument holds a NUL byte",
                   "END    " + line};
  };
  const std::tuple<std::string, int, Strings> cases[] = {
      {in_an_argument, -1, refused(in_an_argument, "/bin/echo")},
      {in_the_name, -1, refused(in_the_name, in_the_name)},
      // No such directory can be entered: no change, and no report either.
      {in_a_directory,
       0,
       {"START " + in_a_directory, "chdir() " + in_a_directory, "END    " + in_a_directory}},
  };
  for (const auto& [line, result, log] : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(shell::Run(line), result) << line;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LogMessages(testing::internal::GetCapturedStderr()), log) << line;
    EXPECT_EQ(out, result == 0 ? "" : kNullDumps) << line;
    EXPECT_EQ(fs::current_path().string(), here) << line;
  }
}

TEST(Run, StartsTheChildCleanOfTheCallersDescriptorsAndSignals) {
  platform::Fd leaked(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), Child({"report"})};
  // Ignored by the caller, or by the runner while its child runs: the child
  // must meet each at its default all the same.
  options.ignored_signals = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  options.block_all_signals = true;
  options.inherited = {leaked.Get()};
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(ExitedWith(run, 0));
  EXPECT_EQ(run.out.substr(0, run.out.find("(*")),
            "fds: 0 1 2\nblocked: none\n"
            "actions: HUP=default INT=default QUIT=default PIPE=default TERM=default\n"
            "stdin: /dev/null\n");
}

struct BrokenPipeCase {
  const char* name;
  bool broken_stdout;
  bool sigpipe_ignored;
};
void PrintTo(const BrokenPipeCase& c, std::ostream* os) { *os << c.name; }

class BrokenPipes : public testing::TestWithParam<BrokenPipeCase> {};

TEST_P(BrokenPipes, EndTheProcessBySigpipeAndTheChildWithIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  platform::Fd nobody_reads(ends[1]);
  testsupport::TempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(),
                  Child({"pid:" + pid_file.string(), "out:relayed", "sleep:60000"}), Child()};
  (GetParam().broken_stdout ? options.stdout_fd : options.stderr_fd) = nobody_reads.Get();
  if (GetParam().sigpipe_ignored) options.ignored_signals = {SIGPIPE};
  options.timeout_seconds = 15;
  const Launched run = testsupport::Launch(options);
  EXPECT_TRUE(KilledBy(run, SIGPIPE)) << run.status;
  if (GetParam().broken_stdout) {
    // The first relayed write broke: nothing was logged after it.
    EXPECT_EQ(LogMessages(run.err), (Strings{"START " + options.argv[1]}));
    // Nor did the child outlive it: it was killed and reaped.
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH) << "the child outlived its runner";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, BrokenPipes,
                         testing::Values(BrokenPipeCase{"StdoutSigpipeDefault", true, false},
                                         BrokenPipeCase{"StdoutSigpipeIgnored", true, true},
                                         BrokenPipeCase{"StderrSigpipeDefault", false, false},
                                         BrokenPipeCase{"StderrSigpipeIgnored", false, true}),
                         [](const testing::TestParamInfo<BrokenPipeCase>& instance) {
                           return instance.param.name;
                         });

// A child that ended with the screen it took (the alternate one, here) has
// it put back before the dumps, which would be written over it otherwise.
TEST(Run, PutsBackTheScreenAChildLeftBeforeTheDumps) {
  const Launched run = RunLines({Child({"out:\x1b[?1049h"})});
  const std::size_t restored = run.out.find("\x1b[?1049l");
  const std::size_t dumps = run.out.find("(*shell::Process)");
  ASSERT_NE(restored, std::string::npos) << run.out;
  ASSERT_NE(dumps, std::string::npos) << run.out;
  EXPECT_LT(restored, dumps) << run.out;
}

// Once the child has been reaped, a job stop is the runner's alone and is
// made at once: so while the run's last log line waits on a full log pipe.
TEST(Run, AStopAfterTheChildIsReapedStopsTheRunnerAtOnce) {
  testsupport::TempDir temp;
  const fs::path release = temp.path() / "release";
  const fs::path child_pid = temp.path() / "pid";
  platform::Pipe log;
  ASSERT_EQ(platform::MakePipe(log), 0);
  const std::string line = Child(
      {"pid:" + child_pid.string(), "close:1", "close:2", "await:" + release.string(), "exit:1"});
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(), line};
  options.stderr_fd = log.write_end.Get();
  options.timeout_seconds = 60;
  options.own_group = true;
  Launched run;
  std::thread runner([&] { run = testsupport::Launch(options); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  // The relay is over once the end of the errors is logged.
  ASSERT_EQ(::fcntl(log.read_end.Get(), F_SETFL, O_NONBLOCK), 0);
  std::string logged;
  while (logged.find("Read() count") == std::string::npos && in_time()) {
    char buffer[4096];
    const ssize_t count = ::read(log.read_end.Get(), buffer, sizeof buffer);
    if (count > 0) logged.append(buffer, static_cast<std::size_t>(count));
    if (count <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The runner is the child's parent.
  pid_t child = 0;
  pid_t runner_pid = 0;
  while (runner_pid <= 0 && in_time()) {
    child = static_cast<pid_t>(std::strtol(testsupport::ReadFile(child_pid).c_str(), nullptr, 10));
    const std::string stat =
        child > 0 ? testsupport::ReadFile("/proc/" + std::to_string(child) + "/stat") : "";
    const std::size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos) {
      std::istringstream fields(stat.substr(name_end + 2));
      std::string state;
      fields >> state >> runner_pid;
    }
  }
  // The log pipe full (through a writer of the test's own, which does not
  // wait), the child ends and is reaped: the run's last lines wait on it.
  const int filler = ::open(("/proc/self/fd/" + std::to_string(log.write_end.Get())).c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string bytes(4096, '.');
  while (::write(filler, bytes.data(), bytes.size()) > 0) {
  }
  while (::write(filler, bytes.data(), 1) > 0) {
  }
  ::close(filler);
  std::ofstream(release).close();  // lets the child end
  while (child > 0 && testsupport::StateOf(child) != "gone" && in_time()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool found_runner = runner_pid > 0;
  if (found_runner) ::kill(runner_pid, SIGTSTP);
  std::string state;
  while (found_runner && (state = testsupport::StateOf(runner_pid)) != "T" && in_time()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (found_runner) ::kill(runner_pid, SIGCONT);
  // Drained, for the runner to end.
  std::thread drain([&] {
    char buffer[4096];
    for (ssize_t count; (count = ::read(log.read_end.Get(), buffer, sizeof buffer)) != 0;) {
      if (count < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  log.write_end.Reset();
  runner.join();
  drain.join();
  ASSERT_TRUE(found_runner) << "the runner was not found: " << logged;
  EXPECT_EQ(state, "T") << "the runner did not stop";
  EXPECT_TRUE(ExitedWith(run, 1)) << run.status;
}

TEST(Run, WaitsOnAFullNonBlockingStandardOutputAndLosesNothing) {
  testsupport::TempDir temp;
  const fs::path release = temp.path() / "release";
  platform::Pipe pipe;
  ASSERT_EQ(platform::MakePipe(pipe), 0);
  platform::Fd& read_end = pipe.read_end;
  platform::Fd& write_end = pipe.write_end;
  ASSERT_EQ(::fcntl(write_end.Get(), F_SETFL, O_NONBLOCK), 0);
  constexpr std::size_t kSent = 200'000;  // three times what the pipe holds
  std::string received;
  std::thread reader([&] {
    // Once the pipe is full, the runner's relay waits on it.
    const int capacity = ::fcntl(read_end.Get(), F_GETPIPE_SZ);
    int held = 0;
    while (::ioctl(read_end.Get(), FIONREAD, &held) == 0 && held < capacity - 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(read_end.Get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      if (received.size() >= kSent) std::ofstream{release};
    }
  });
  testsupport::LaunchOptions options;
  options.argv = {testsupport::ShellRun(),
                  Child({"outbytes:" + std::to_string(kSent), "await:" + release.string()})};
  options.stdout_fd = write_end.Get();
  const Launched run = testsupport::Launch(options);
  write_end.Reset();
  reader.join();
  EXPECT_TRUE(ExitedWith(run, 0)) << run.err;
  EXPECT_EQ(received.substr(0, kSent), Pattern(kSent));
}

}  // namespace
}  // namespace shell
