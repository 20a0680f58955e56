/*
 * Runs the project's helper programs for tests: works out where each one lives and whether an
 * emulator must start it, forks a child with a controlled set of signals, descriptors and
 * environment, and collects its wait status, peak memory and output. Launch builds the argument
 * and environment arrays before the fork, so that BecomeProgram has only system calls left to make
 * in the child. The parent then polls for the end under a deadline and reads the captured output
 * afterwards. The emulator and the helpers' directory are looked up in the environment at each
 * use, not cached.
 */
#include "testsupport/launch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// The environment variables that move the tests to another machine: the
// directory that holds every helper program (all in one), and the emulator's
// command, its words separated by spaces (set but empty: none).
constexpr const char* kBinDirVariable = "INSTALL_COMPLETE_TEST_BIN_DIR";
constexpr const char* kEmulatorVariable = "INSTALL_COMPLETE_TEST_EMULATOR";

// Where the built program `built` is found now.
std::string Helper(const std::string& built) {
  // Only the file name of the built path is kept: with the directory /opt/t, /build/a/tool becomes
  // /opt/t/tool. An empty path stays empty rather than turning into the directory itself, since
  // callers read it as "not available".
  const char* directory = std::getenv(kBinDirVariable);
  if (built.empty() || directory == nullptr || *directory == '\0') return built;
  return (std::filesystem::path(directory) / std::filesystem::path(built).filename()).string();
}

// Neighbouring, leading and trailing separators give no empty words: "a||b" split at '|' is a and
// b. An empty list gives no words at all, which is how Emulated() comes out false.
std::vector<std::string> Words(const std::string& list, char separator) {
  std::vector<std::string> words;
  std::size_t begin = 0;
  while (begin < list.size()) {
    std::size_t end = list.find(separator, begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) words.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

// The emulator's command: the build's (its words separated by '|'), unless
// the environment names another.
std::vector<std::string> Emulator() {
  const char* chosen = std::getenv(kEmulatorVariable);
  return chosen != nullptr ? Words(chosen, ' ') : Words(TEST_EMULATOR, '|');
}

}  // namespace

std::string TestChild() { return Helper(TEST_CHILD_PATH); }
std::string ShellRun() { return Helper(SHELL_RUN_PATH); }
std::string InstallComplete() { return Helper(INSTALL_COMPLETE_PATH); }
std::string OldKernel() { return Helper(OLD_KERNEL_PATH); }
std::string FaultInjection() { return Emulated() ? std::string() : Helper(FAULT_INJECTION_PATH); }

bool Emulated() { return !Emulator().empty(); }

bool EndsAProcessByDefault(int signal_number) {
  const pid_t child = ::fork();
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The C library refuses the signals it keeps for itself.
    if (::sigaction(signal_number, &action, nullptr) != 0) ::_exit(1);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The child inherits the test's signal mask. Were the signal still blocked, raise() would
    // leave it pending and return, and the child would exit with 0 as if the signal did not end
    // it.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal_number);
    // cppcheck-suppress unreachableCode
    ::_exit(0);
  }
  int status = 0;
  // WUNTRACED makes the wait return for a child that the signal stopped, such as by SIGTSTP.
  // Nothing would ever continue that child, so a plain wait would not end.
  while (::waitpid(child, &status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  if (WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

bool ReachesAsOnTheDevice(int signal_number) {
  const bool fault = signal_number == SIGILL || signal_number == SIGSEGV ||
                     signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGTRAP;
  return !Emulated() || !(fault || signal_number >= SIGRTMIN);
}

const std::vector<int>& EndingSignalsToTry() {
  // Worked out at the first call, at the cost of one forked child for each number tried; later
  // calls return the same list.
  static const std::vector<int> signals = [] {
    std::vector<int> found;
    for (int number = 1; number < NSIG; ++number) {
      // SIGPIPE is answered where a write meets it, not by a handler.
      if (number == SIGKILL || number == SIGSTOP || number == SIGPIPE) continue;
      // The test that needs no process comes first, so under an emulator no child is forked for a
      // signal that is left out anyway.
      if (ReachesAsOnTheDevice(number) && EndsAProcessByDefault(number)) found.push_back(number);
    }
    return found;
  }();
  return signals;
}

std::vector<std::string> OwnProgram(const std::string& path) {
  std::vector<std::string> words = Emulator();
  words.push_back(path);
  return words;
}

std::string OwnCommandLine(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = OwnProgram(path);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return Line(words);
}

namespace {

// Rewinds first: the program wrote through a duplicate of this descriptor, which shares its file
// offset, so reading would otherwise begin at the end of the output.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so an override "PATH=/bin" replaces PATH but leaves PATHS alone.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool overridden = false;
    for (const std::string& override : overrides) overridden |= override.rfind(name, 0) == 0;
    if (!overridden) entries.push_back(text);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the exec. The null at
// the end is how execve finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void BecomeProgram(const LaunchOptions& options, int out, int err, char** argv,
                                char** envp) {
  // A session leader already leads a group of its own and may not change it, so with both options
  // set the setpgid fails and changes nothing.
  if (options.new_session) (void)::setsid();
  if (options.own_group) (void)::setpgid(0, 0);
  // Every signal at its default but those the test ignores: whatever the
  // test process was started with (an init may hand on SIGQUIT ignored) must
  // not reach the program, nor a shell that could not undo it.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      (void)::signal(signal_number, SIG_DFL);
  }
  // Has to follow the loop above, which would set these back to their default.
  for (const int signal_number : options.ignored_signals) (void)::signal(signal_number, SIG_IGN);
  sigset_t mask;
  if (options.block_all_signals) {
    sigfillset(&mask);
  } else {
    sigemptyset(&mask);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // Nothing of the test process's but what the test passes on on purpose.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
    // The captures' own descriptors are closed here too; the program writes through the copies
    // that dup2 made on 1 and 2, which do not carry the close-on-exec flag.
    bool kept = false;
    for (const int inherited : options.inherited) kept |= fd == inherited;
    if (kept) {
      ::fcntl(fd, F_SETFD, 0);
    } else {
      ::close(fd);
    }
  }
  // Comes after the dup2 calls, so that listing 1 here really starts the program without a
  // standard output.
  for (const int fd : options.closed) ::close(fd);
  // The directory changes before the exec, so a relative argv[0] is looked up from the new one.
  // Status 126 tells a failed chdir from 127, a failed exec.
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

Launched Launch(const LaunchOptions& options) {
  // Files in memory, unlike pipes, do not fill up while nobody reads them: the program can write a
  // lot without blocking, and the parent reads only after it has ended.
  const int out_capture = ::memfd_create("stdout", MFD_CLOEXEC);
  const int err_capture = ::memfd_create("stderr", MFD_CLOEXEC);
  std::vector<std::string> argv = options.argv;
  // Only the first word is expanded: {tool, x} under the emulator command {emu, -v} becomes {emu,
  // -v, tool, x}.
  if (options.own_program && !argv.empty()) {
    std::vector<std::string> program = OwnProgram(argv.front());
    argv.erase(argv.begin());
    argv.insert(argv.begin(), program.begin(), program.end());
  }
  std::vector<std::string> environment = Environment(options.environment);
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> environment_pointers = Pointers(environment);
  const int out = options.stdout_fd >= 0 ? options.stdout_fd : out_capture;
  const int err = options.stderr_fd >= 0 ? options.stderr_fd : err_capture;

  Launched launched;
  const pid_t pid = ::fork();
  if (pid == 0) BecomeProgram(options, out, err, argv_pointers.data(), environment_pointers.data());
  if (pid > 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    rusage usage{};
    // Zero means still running. wait4 rather than waitpid, for the resource usage of this one
    // child.
    while (::wait4(pid, &launched.status, WNOHANG, &usage) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        launched.timed_out = true;
        ::kill(pid, SIGKILL);
        ::wait4(pid, &launched.status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    launched.max_resident_kib = usage.ru_maxrss;
  }
  launched.out = ReadAll(out_capture);
  launched.err = ReadAll(err_capture);
  ::close(out_capture);
  ::close(err_capture);
  return launched;
}

Launched RunLines(const std::vector<std::string>& lines) {
  LaunchOptions options;
  options.argv.push_back(ShellRun());
  options.argv.insert(options.argv.end(), lines.begin(), lines.end());
  return Launch(options);
}

std::vector<std::string> LogMessages(const std::string& log) {
  static const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> messages;
  std::size_t begin = 0;
  while (begin < log.size()) {
    std::size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(begin, end - begin);
    if (std::regex_search(line, kStamp)) {
      // The stamp is 20 characters long: 10 for the date, a space, 8 for the time and a space.
      messages.push_back(line.substr(20));
    } else if (!messages.empty()) {
      messages.back() += "\n" + line;  // a message that holds a newline of its own
    } else {
      messages.push_back("UNSTAMPED: " + line);
    }
    begin = end + 1;
  }
  return messages;
}

std::string Line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "install-complete-test-XXXXXX").string();
  // mkdtemp replaces the X's inside `pattern` itself, so the path is taken from it only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is reported there instead of thrown out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteScript(const std::filesystem::path& path, const std::string& body) {
  {
    // The inner scope closes the file, which flushes it, before the script can be run: Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream script(path);
    script << "#!/bin/sh\n" << body << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string StateOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skipped;
  // Stays as it is when the file cannot be opened, because the reads then leave `state` untouched.
  // An ended process that has not been waited for still has its entry and gives "Z".
  std::string state = "gone";
  // The name, in parentheses, holds no space here.
  stat >> skipped >> skipped >> state;
  return state;
}

}  // namespace testsupport
