// Plays the child of a run in the tests. Each argument is one action, done in
// order; the program exits 0 at once after the last one.
//
//   out:TEXT      write TEXT to standard output, in one write
//   err:TEXT      write TEXT to standard error, in one write
//   outbytes:N    write N bytes of the test pattern to standard output, in one write
//   errbytes:N    the same on standard error
//   flood:N       write N bytes of the pattern on both streams, alternating 4096 at a time
//   sleep:MS      sleep MS milliseconds
//   close:FD      close descriptor FD
//   exit:CODE     exit with CODE at once
//   raise:SIG     die of signal SIG
//   argv          write each argument, one a line, as "[i]=argument", and exit 0
//   exec          start the arguments after it as a program, with every signal
//                 at its default (what a shell that was handed a signal ignored
//                 cannot do for its commands)
//   pwd           write the current directory and a newline
//   report        write the open descriptors, the blocked signals, the actions of the
//                 signals a runner may change, and standard input's target ("?"
//                 without /proc)
//   fds           write the open descriptors, as "fds: 0 1 2" and a newline
//   kernel        write what close_range answers and whether /proc is mounted
//   hold-out:MS   leave a descendant behind that holds standard output (only)
//                 until its reader closes the pipe, or MS ms at most
//   hold-err:MS   the same for standard error
//   pid:PATH      write this process's id to the file PATH
//   signal-parent:SIG  send signal SIG to the parent (the runner)
//   ignore:SIG    ignore signal SIG from now on
//   await:PATH    wait until the file PATH exists
//   touch:PATH    make the file PATH
//   drained       wait until the runner's readers have taken all that this
//                 child wrote: its output and error pipes are both empty
//   box:STOP      play a full-screen program on the controlling terminal: write
//                 "drawn PID", then answer each key read from /dev/tty with
//                 "key:K" until "q", which it answers with "bye" before it
//                 exits 0 ("no terminal" where there is none). On SIGTSTP,
//                 by STOP: "curses" writes "farewell", stops by SIGTSTP and,
//                 continued, writes "redrawn"; "ignore" ignores it; "exit"
//                 writes "farewell" and exits 0; "closed" leaves it at its
//                 default and closes both streams once it has drawn, writing
//                 nothing more; "slow" is "curses" that takes 100 ms to
//                 leave the screen; "apart" is "curses" in a process group of
//                 its own, which the terminal stops as it reads; "refuse"
//                 writes "refused" and goes on

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/wide_types.h"

namespace {

void WriteAllOrDie(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) ::_exit(100);
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string Pattern(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (offset + i) % 89);
  return bytes;
}

long Number(std::string_view text) { return std::strtol(std::string(text).c_str(), nullptr, 10); }

void SleepMs(long milliseconds) {
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// Found with poll(), which marks a closed descriptor POLLNVAL, so that the list
// needs no /proc. It looks below the descriptor limit, and at most at 65536
// numbers: the strays that the tests hand on sit far below either.
std::string OpenDescriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const int end = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  const int batch = std::min(end, 1024);  // poll() takes no more entries than the limit
  std::string list;
  std::vector<pollfd> entries(static_cast<std::size_t>(batch));
  for (int base = 0; base < end; base += batch) {
    const int count = std::min(batch, end - base);
    for (int i = 0; i < count; ++i) entries[static_cast<std::size_t>(i)] = {base + i, 0, 0};
    while (::poll(entries.data(), static_cast<nfds_t>(count), 0) < 0) {
      if (errno != EINTR) return "?";
    }
    for (int i = 0; i < count; ++i) {
      if ((entries[static_cast<std::size_t>(i)].revents & POLLNVAL) != 0) continue;
      if (!list.empty()) list += ' ';
      list += std::to_string(base + i);
    }
  }
  return list;
}

std::string BlockedSignals() {
  sigset_t blocked;
  ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
  std::string list;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&blocked, signal_number) != 1) continue;
    if (!list.empty()) list += ' ';
    list += std::to_string(signal_number);
  }
  return list.empty() ? "none" : list;
}

std::string Action(int signal_number) {
  struct sigaction action {};
  ::sigaction(signal_number, nullptr, &action);
  if (action.sa_handler == SIG_DFL) return "default";
  if (action.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

// The signals that a runner ignores or catches while its child runs.
std::string Actions() {
  const std::pair<const char*, int> signals[] = {
      {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"PIPE", SIGPIPE}, {"TERM", SIGTERM}};
  std::string list;
  for (const auto& [name, number] : signals) {
    if (!list.empty()) list += ' ';
    list += std::string(name) + "=" + Action(number);
  }
  return list;
}

void Report() {
  std::string report = "fds: " + OpenDescriptors() + "\n";
  report += "blocked: " + BlockedSignals() + "\n";
  report += "actions: " + Actions() + "\n";
  char stdin_target[256] = {};
  if (::readlink("/proc/self/fd/0", stdin_target, sizeof stdin_target - 1) < 0) {
    std::strcpy(stdin_target, "?");
  }
  report += "stdin: " + std::string(stdin_target) + "\n";
  WriteAllOrDie(STDOUT_FILENO, report);
}

// What the old-kernel harness is to hide: close_range closes nothing here (no
// descriptor has the highest number), and /proc/self is there if /proc is.
void ReportKernel() {
  const bool closes_ranges = ::close_range(~0U, ~0U, 0) == 0;
  std::string report = "close_range: ";
  report += closes_ranges ? "works" : std::strerror(errno);
  report += ::access("/proc/self", F_OK) == 0 ? "\n/proc: mounted\n" : "\n/proc: missing\n";
  WriteAllOrDie(STDOUT_FILENO, report);
}

void Flood(std::size_t size) {
  for (std::size_t done = 0; done < size; done += 4096) {
    const std::string chunk = Pattern(std::min<std::size_t>(4096, size - done), done);
    WriteAllOrDie(STDOUT_FILENO, chunk);
    WriteAllOrDie(STDERR_FILENO, chunk);
  }
}

// Leaves a descendant behind that holds `held` (standard output or error) and
// closes the other.
void Hold(int held, long milliseconds) {
  const pid_t pid = ::fork();
  if (pid != 0) return;
  ::close(held == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
  // A write end polls as an error once the pipe has no reader left.
  pollfd stream{held, 0, 0};
  while (::poll(&stream, 1, static_cast<int>(milliseconds)) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

void Die(int signal_number) {
  (void)::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal_number);
  // cppcheck-suppress unreachableCode
  ::_exit(101);  // not reached, unless the signal does not end a process
}

[[noreturn]] void Finish() { ::_exit(0); }

[[noreturn]] void ExecWithDefaultSignals(char** program) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      (void)::signal(signal_number, SIG_DFL);
  }
  if (*program != nullptr) ::execv(program[0], program);
  ::_exit(105);
}

// Whether the pipe whose write end is `fd` still holds bytes that its reader
// may take: a write end tells what the pipe holds as well as the read end, and
// polls as an error once the reader has closed it.
bool HoldsBytes(int fd) {
  pollfd entry{fd, 0, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLERR) != 0) return false;
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0;
}

// The box's stop, as curses makes it: the screen left, the process stopped by
// the same signal at its default, the screen drawn again once continued.
void StopAsCursesDoes(int) {
  WriteAllOrDie(STDOUT_FILENO, "farewell\n");
  (void)::signal(SIGTSTP, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(SIGTSTP);
  // cppcheck-suppress unreachableCode
  (void)::signal(SIGTSTP, StopAsCursesDoes);
  WriteAllOrDie(STDOUT_FILENO, "redrawn\n");
}

// The same, from a box that takes its time to leave the screen.
void StopSlowly(int signal_number) {
  const timespec leaving{0, 100'000'000};
  (void)::nanosleep(&leaving, nullptr);
  StopAsCursesDoes(signal_number);
  (void)::signal(SIGTSTP, StopSlowly);
}

void LeaveAtOnce(int) {
  WriteAllOrDie(STDOUT_FILENO, "farewell\n");
  ::_exit(0);
}

void Refuse(int) { WriteAllOrDie(STDOUT_FILENO, "refused\n"); }

void Box(std::string_view stop) {
  if (stop == "refuse") (void)::signal(SIGTSTP, Refuse);
  if (stop == "curses") (void)::signal(SIGTSTP, StopAsCursesDoes);
  if (stop == "ignore") (void)::signal(SIGTSTP, SIG_IGN);
  if (stop == "exit") (void)::signal(SIGTSTP, LeaveAtOnce);
  if (stop == "slow") (void)::signal(SIGTSTP, StopSlowly);
  if (stop == "apart") {
    (void)::signal(SIGTSTP, StopAsCursesDoes);
    if (::setpgid(0, 0) != 0) ::_exit(107);
  }
  WriteAllOrDie(STDOUT_FILENO, "drawn " + std::to_string(::getpid()) + "\n");
  const bool closed = stop == "closed";
  if (closed) {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
  }
  const auto say = [closed](const std::string& text) {
    if (!closed) WriteAllOrDie(STDOUT_FILENO, text);
  };
  const int terminal = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (terminal < 0) {
    say("no terminal\n");
    Finish();
  }
  for (char key = 0; key != 'q';) {
    const ssize_t count = ::read(terminal, &key, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) ::_exit(106);
    say(std::string("key:") + key + "\n");
  }
  say("bye\n");
  Finish();
}

void Do(std::string_view action, int argc, char** argv) {
  const std::size_t colon = action.find(':');
  const std::string_view verb = action.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? "" : action.substr(colon + 1);
  if (verb == "out") return WriteAllOrDie(STDOUT_FILENO, value);
  if (verb == "err") return WriteAllOrDie(STDERR_FILENO, value);
  if (verb == "outbytes")
    return WriteAllOrDie(STDOUT_FILENO, Pattern(static_cast<std::size_t>(Number(value))));
  if (verb == "errbytes")
    return WriteAllOrDie(STDERR_FILENO, Pattern(static_cast<std::size_t>(Number(value))));
  if (verb == "flood") return Flood(static_cast<std::size_t>(Number(value)));
  if (verb == "sleep") return SleepMs(Number(value));
  if (verb == "close") return static_cast<void>(::close(static_cast<int>(Number(value))));
  if (verb == "exit") ::_exit(static_cast<int>(Number(value)));
  if (verb == "raise") Die(static_cast<int>(Number(value)));
  if (verb == "pwd") {
    char directory[4096];
    if (::getcwd(directory, sizeof directory) == nullptr) ::_exit(102);
    return WriteAllOrDie(STDOUT_FILENO, std::string(directory) + "\n");
  }
  if (verb == "argv") {
    std::string list;
    for (int i = 0; i < argc; ++i) list += "[" + std::to_string(i) + "]=" + argv[i] + "\n";
    WriteAllOrDie(STDOUT_FILENO, list);
    Finish();
  }
  if (verb == "report") return Report();
  if (verb == "fds") return WriteAllOrDie(STDOUT_FILENO, "fds: " + OpenDescriptors() + "\n");
  if (verb == "kernel") return ReportKernel();
  if (verb == "hold-out") return Hold(STDOUT_FILENO, Number(value));
  if (verb == "hold-err") return Hold(STDERR_FILENO, Number(value));
  if (verb == "ignore")
    return static_cast<void>(::signal(static_cast<int>(Number(value)), SIG_IGN));
  if (verb == "signal-parent")
    return static_cast<void>(::kill(::getppid(), static_cast<int>(Number(value))));
  if (verb == "pid") {
    const int fd =
        ::open(std::string(value).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(104);
    WriteAllOrDie(fd, std::to_string(::getpid()));
    ::close(fd);
    return;
  }
  if (verb == "await") {
    const std::string path(value);
    while (::access(path.c_str(), F_OK) != 0) SleepMs(1);
    return;
  }
  if (verb == "touch") {
    const int fd = ::open(std::string(value).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(104);
    ::close(fd);
    return;
  }
  if (verb == "box") Box(value);
  if (verb == "drained") {
    while (HoldsBytes(STDOUT_FILENO) || HoldsBytes(STDERR_FILENO)) SleepMs(1);
    return;
  }
  WriteAllOrDie(STDERR_FILENO, "test-child: unknown action " + std::string(action) + "\n");
  ::_exit(103);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "exec") ExecWithDefaultSignals(argv + i + 1);
    Do(argv[i], argc, argv);
  }
  Finish();
}
