// Loaded with LD_PRELOAD into a program under test: makes one chosen call of a
// system function fail with a chosen errno, the calls before and after it
// going through to the C library as usual.
//
//   FAULT_CALL   the function: pipe2, open (and its checked variants), clone, read,
//                write, poll, ppoll, waitid, ioctl, waitpid, chdir or tcsetattr
//   FAULT_NTH    which of its calls fails, counting from 1 (default 1)
//   FAULT_TIMES  how many calls in a row fail from there (default 1)
//   FAULT_ERRNO  the errno, by number or name (EINTR, EAGAIN, EPIPE, EIO, ...)
//   FAULT_FD     for read, write and ioctl: count only the calls on this descriptor,
//                or with "stdout" on any descriptor open on what descriptor 1
//                was open on as the program started (a description of its own
//                of the same pipe or terminal too)
//   FAULT_SIGNAL for tcsetattr, waitpid, clone and write: instead of failing,
//                the chosen call sends the process this signal (kill; SIGABRT
//                as a failed assertion does, by abort()) and goes through:
//                tcsetattr before its change, waitpid before it waits, write
//                before it writes, clone as FAULT_AT says
//   FAULT_AT     for clone's signal: "after" the child has started (the
//                default), "before" it, or in the "child", before its start
//   FAULT_BY     "terminal": the signal comes as the terminal's key for it
//                (SIGTSTP, SIGINT, SIGQUIT), typed on the controlling
//                terminal (TIOCSTI), to its whole foreground group
//   FAULT_ARMED_BY  a file: calls count only once it exists

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Fault {
  const char* call = nullptr;
  long nth = 1;
  long times = 1;
  int error = 0;
  int fd = -1;
  bool on_stdout = false;  // FAULT_FD=stdout
  int signal = 0;
  const char* at = "after";
  bool by_terminal = false;
  const char* armed_by = nullptr;
};

int ErrorNumber(const char* text) {
  static const struct {
    const char* name;
    int number;
  } kNames[] = {{"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"EPIPE", EPIPE},   {"EIO", EIO},
                {"ECHILD", ECHILD}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM},
                {"EINVAL", EINVAL}, {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EBADF", EBADF}};
  for (const auto& entry : kNames) {
    if (std::strcmp(entry.name, text) == 0) return entry.number;
  }
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

const Fault& Chosen() {
  static const Fault fault = [] {
    Fault chosen;
    chosen.call = std::getenv("FAULT_CALL");
    if (const char* nth = std::getenv("FAULT_NTH")) chosen.nth = std::strtol(nth, nullptr, 10);
    if (const char* times = std::getenv("FAULT_TIMES")) {
      chosen.times = std::strtol(times, nullptr, 10);
    }
    if (const char* error = std::getenv("FAULT_ERRNO")) chosen.error = ErrorNumber(error);
    if (const char* signal = std::getenv("FAULT_SIGNAL")) {
      chosen.signal = static_cast<int>(std::strtol(signal, nullptr, 10));
    }
    if (const char* at = std::getenv("FAULT_AT")) chosen.at = at;
    if (const char* by = std::getenv("FAULT_BY"))
      chosen.by_terminal = std::strcmp(by, "terminal") == 0;
    chosen.armed_by = std::getenv("FAULT_ARMED_BY");
    if (const char* fd = std::getenv("FAULT_FD")) {
      chosen.on_stdout = std::strcmp(fd, "stdout") == 0;
      chosen.fd = chosen.on_stdout ? -1 : static_cast<int>(std::strtol(fd, nullptr, 10));
    }
    return chosen;
  }();
  return fault;
}

std::atomic<long> calls{0};
struct stat standard_output {};

// The fault is meant for this program only, not for the children it starts.
[[gnu::constructor]] void KeepFromChildren() {
  (void)Chosen();
  (void)fstat(STDOUT_FILENO, &standard_output);
  (void)unsetenv("LD_PRELOAD");
}

bool OnStandardOutput(int fd) {
  struct stat file {};
  return fd >= 0 && fstat(fd, &file) == 0 && file.st_dev == standard_output.st_dev &&
         file.st_ino == standard_output.st_ino && file.st_rdev == standard_output.st_rdev;
}

// Whether this call of `name` (on `fd`, where that matters) is one to fail.
bool Fails(const char* name, int fd = -1) {
  const Fault& fault = Chosen();
  if (fault.call == nullptr || std::strcmp(fault.call, name) != 0) return false;
  if (fault.fd >= 0 && fd != fault.fd) return false;
  if (fault.on_stdout && !OnStandardOutput(fd)) return false;
  if (fault.armed_by != nullptr && access(fault.armed_by, F_OK) != 0) return false;
  const long call = ++calls;
  return call >= fault.nth && call < fault.nth + fault.times;
}

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The terminal's key for `signal_number`, typed on the controlling terminal:
// plain system calls only, for it may run in a child that shares the
// program's memory before its exec.
[[gnu::no_sanitize("address", "thread", "undefined")]] void TypeTheKeyFor(int signal_number) {
  char key = 0;
  if (signal_number == SIGTSTP) key = '\x1a';
  if (signal_number == SIGINT) key = '\x03';
  if (signal_number == SIGQUIT) key = '\x1c';
  const long terminal = syscall(SYS_openat, AT_FDCWD, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  (void)syscall(SYS_ioctl, terminal, TIOCSTI, &key);
  (void)syscall(SYS_close, terminal);
}

// The chosen signal, as FAULT_BY says.
[[gnu::no_sanitize("address", "thread", "undefined")]] void SendTheSignal() {
  const Fault& fault = Chosen();
  if (fault.by_terminal) {
    TypeTheKeyFor(fault.signal);
  } else if (fault.signal == SIGABRT) {
    abort();
  } else {
    (void)syscall(SYS_kill, syscall(SYS_getpid), fault.signal);
  }
}

// The child's start, with the signal sent first.
struct ChildStart {
  int (*body)(void*);
  void* argument;
};
ChildStart child_start;

[[gnu::no_sanitize("address", "thread", "undefined")]] int SignalThenStart(void* start) {
  SendTheSignal();
  const ChildStart& child = *static_cast<const ChildStart*>(start);
  return child.body(child.argument);
}

}  // namespace

extern "C" {

int pipe2(int fds[2], int flags) {
  static const auto real = Real<int (*)(int*, int)>("pipe2");
  if (Fails("pipe2")) return errno = Chosen().error, -1;
  return real(fds, flags);
}

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (Fails("open")) return errno = Chosen().error, -1;
  return real(path, flags, mode);
}

// The checked variants that _FORTIFY_SOURCE calls where it cannot tell that
// an open has no mode (its flags are not known at compile time). Named by
// their symbols: the headers redirect one to the other as file offsets are
// 64-bit or not.
int CheckedOpen(const char* path, int flags) __asm__("__open_2");
int CheckedOpen64(const char* path, int flags) __asm__("__open64_2");

int CheckedOpen(const char* path, int flags) {
  static const auto real = Real<int (*)(const char*, int)>("__open_2");
  if (Fails("open")) return errno = Chosen().error, -1;
  return real(path, flags);
}

int CheckedOpen64(const char* path, int flags) {
  static const auto real = Real<int (*)(const char*, int)>("__open64_2");
  if (Fails("open")) return errno = Chosen().error, -1;
  return real(path, flags);
}

// The start of a child (StartProcess's). The trailing arguments are read
// only where the flags say they were passed.
int clone(int (*body)(void*), void* stack, int flags, void* argument, ...) {
  static const auto real = Real<int (*)(int (*)(void*), void*, int, void*, ...)>("clone");
  const bool chosen = Fails("clone");
  if (chosen && Chosen().signal == 0) return errno = Chosen().error, -1;
  const bool at_start = chosen && std::strcmp(Chosen().at, "child") == 0;
  const bool before = chosen && std::strcmp(Chosen().at, "before") == 0;
  if (before) SendTheSignal();
  if (at_start) {
    child_start = {body, argument};
    body = SignalThenStart;
    argument = &child_start;
  }
  int result;
  if ((flags & (CLONE_PARENT_SETTID | CLONE_SETTLS | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID |
                CLONE_PIDFD)) == 0) {
    result = real(body, stack, flags, argument);
  } else {
    va_list rest;
    va_start(rest, argument);
    void* const parent_tid = va_arg(rest, void*);
    void* const tls = va_arg(rest, void*);
    void* const child_tid = va_arg(rest, void*);
    va_end(rest);
    result = real(body, stack, flags, argument, parent_tid, tls, child_tid);
  }
  if (chosen && !before && !at_start) SendTheSignal();
  return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  if (Fails("read", fd)) return errno = Chosen().error, -1;
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fails("write", fd)) {
    if (Chosen().signal == 0) return errno = Chosen().error, -1;
    SendTheSignal();
  }
  return real(fd, buffer, size);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static const auto real = Real<int (*)(struct pollfd*, nfds_t, int)>("poll");
  if (Fails("poll")) return errno = Chosen().error, -1;
  return real(fds, count, timeout);
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
  static const auto real =
      Real<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
  if (Fails("ppoll")) return errno = Chosen().error, -1;
  return real(fds, count, timeout, mask);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  static const auto real = Real<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  if (Fails("waitid")) return errno = Chosen().error, -1;
  return real(type, id, info, options);
}

int ioctl(int fd, unsigned long request, ...) {
  static const auto real = Real<int (*)(int, unsigned long, ...)>("ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (Fails("ioctl", fd)) return errno = Chosen().error, -1;
  return real(fd, request, argument);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto real = Real<pid_t (*)(pid_t, int*, int)>("waitpid");
  if (Fails("waitpid")) {
    if (Chosen().signal == 0) return errno = Chosen().error, -1;
    SendTheSignal();
  }
  return real(pid, status, options);
}

int chdir(const char* path) {
  static const auto real = Real<int (*)(const char*)>("chdir");
  if (Fails("chdir")) return errno = Chosen().error, -1;
  return real(path);
}

int tcsetattr(int fd, int when, const struct termios* mode) {
  static const auto real = Real<int (*)(int, int, const struct termios*)>("tcsetattr");
  if (Fails("tcsetattr")) {
    if (Chosen().signal == 0) return errno = Chosen().error, -1;
    SendTheSignal();
  }
  return real(fd, when, mode);
}

}  // extern "C"
