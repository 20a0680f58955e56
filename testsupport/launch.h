#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Starts the project's programs the way a user's shell would, with the
// standard streams and process state a test asks for, and collects what they
// wrote.
namespace testsupport {

// Paths of the programs built with the tests. INSTALL_COMPLETE_TEST_BIN_DIR,
// where set, names one directory that holds them all instead (as on a test
// machine that runs this build's tests), and INSTALL_COMPLETE_TEST_EMULATOR
// the emulator that starts them (empty: none).
std::string TestChild();
std::string ShellRun();
std::string InstallComplete();
std::string OldKernel();
// The LD_PRELOAD library that injects faults; empty where interposition cannot
// work: in a static or sanitized build, or under user-mode emulation, whose
// own loader would meet the preload too.
std::string FaultInjection();

// What starts a program of the project's own: in a cross build, whose programs
// run under an emulator, the emulator's command with the program's path after
// it; otherwise the path alone.
std::vector<std::string> OwnProgram(const std::string& path);
// Whether this build's programs run under an emulator.
bool Emulated();

// Whether a handler can catch `signal_number` and its default action ends a
// process, as a process of its own finds out: it sets the default, raises the
// signal, and either ends by it or lives on (ignored, or stopped and then
// killed here). Told by the kernel, not by the code under test.
bool EndsAProcessByDefault(int signal_number);

// Whether `signal_number` reaches a program as it would on the device: under
// user-mode emulation, not the real-time signals (the emulator keeps the last
// ones for itself and renumbers the rest) nor those a fault raises (SIGILL,
// SIGSEGV, SIGBUS, SIGFPE, SIGTRAP), which the emulator takes for its own crash.
bool ReachesAsOnTheDevice(int signal_number);

// The signals that EndsAProcessByDefault finds, but SIGPIPE (answered where a
// write meets it), that reach a program as on the device.
const std::vector<int>& EndingSignalsToTry();

// A command line for Run: the project's program `path` and its arguments.
std::string OwnCommandLine(const std::string& path, const std::vector<std::string>& arguments = {});

struct LaunchOptions {
  std::vector<std::string> argv;         // argv[0] names the program to start
  bool own_program = true;               // argv[0] is the project's: see OwnProgram
  std::vector<std::string> environment;  // "NAME=value" entries set on top of this process's
  std::string directory;                 // empty: this process's current directory
  int stdout_fd = -1;                    // -1: captured into Launched::out
  int stderr_fd = -1;                    // -1: captured into Launched::err
  std::vector<int> closed;               // descriptors closed before the program starts
  std::vector<int> inherited;            // descriptors left open across exec
  std::vector<int> ignored_signals;      // set to SIG_IGN, which exec keeps; all others at default
  bool block_all_signals = false;
  bool new_session = false;  // a session of its own: no controlling terminal
  // A process group of its own, whose parent (the test) is in another group
  // of the same session: a job stop does stop it, whatever the group the
  // test runs in (an orphaned one would have the kernel discard the stop).
  bool own_group = false;
  int timeout_seconds = 60;  // then the program is killed: a hang
};

struct Launched {
  int status = -1;  // the wait status
  bool timed_out = false;
  long max_resident_kib = 0;  // the program's peak resident set
  std::string out;
  std::string err;
};

Launched Launch(const LaunchOptions& options);

// Runs `shell-run` with the given command lines.
Launched RunLines(const std::vector<std::string>& lines);

// The messages of the log lines in `log`, each without its date and time. A
// line without a stamp continues the message before it (a logged command line
// may hold a newline); with none before it, it comes back as "UNSTAMPED: " and the line.
std::vector<std::string> LogMessages(const std::string& log);

// The program and arguments joined into one command line.
std::string Line(const std::vector<std::string>& words);

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The contents of the file at `path` (empty where it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The state letter of process `pid` ("T" stopped, "S" asleep...), or "gone".
std::string StateOf(int pid);

// Writes an executable shell script.
void WriteScript(const std::filesystem::path& path, const std::string& body);

}  // namespace testsupport
