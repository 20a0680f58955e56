#include "platform/process/process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/base/fd.h"
#include "platform/process/inherited_descriptors.h"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer takes a clone for a fork and has the child reset the
// sanitizer's state, which here is the parent's own memory: the C library's
// other name for the call is not taken over.
extern "C" int __clone(int (*body)(void*), void* stack, int flags, void* argument,  // NOLINT
                       ...);
#endif

namespace {
#if defined(__SANITIZE_THREAD__)
constexpr auto kClone = &::__clone;
#else
constexpr auto kClone = &::clone;
#endif
}  // namespace

namespace platform {

namespace {

// What the child needs, prepared by the parent: the child shares the parent's
// memory until its exec, so it only reads these, and writes `error` alone.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int streams[3];
  bool close_range;
  pid_t parent;
  std::atomic<int> error{0};
};

// The kernel's own sigaction, all zeros: SIG_DFL, no flags, no mask. Its
// layout differs from the C library's, but not in a zeroed one's meaning.
struct KernelSigaction {
  // Read by the kernel alone.
  // cppcheck-suppress unusedStructMember
  void* handler;
  // cppcheck-suppress unusedStructMember
  unsigned long flags;
  // cppcheck-suppress unusedStructMember
  void* restorer;
  // cppcheck-suppress unusedStructMember
  std::uint64_t mask;
};

constexpr long kKernelSigsetSize = 8;

// A terminal's signal that reaches the child before its exec (a Ctrl-Z or a
// Ctrl-C as it starts) is the parent's to pass on, which has it too: the
// child discards it, rather than stop before its exec with the parent held
// in the start's wait, or die before it. The exec puts the signal back at its
// default, so that no instant is left where the child could act on it before
// the program runs.
[[gnu::no_sanitize("address", "thread", "undefined")]] void DiscardBeforeExec(int) {}

#if defined(__x86_64__)
// On x86-64 a handler's return needs a restorer of the program's own (the
// kernel has none to fall back on); the C library's is not to be named.
extern "C" void install_complete_child_restorer();
asm(".text\n"
    ".type install_complete_child_restorer, @function\n"
    "install_complete_child_restorer:\n"
    "  mov $15, %rax\n"  // rt_sigreturn
    "  syscall\n"
    ".size install_complete_child_restorer, . - install_complete_child_restorer\n");
constexpr unsigned long kRestorerFlag = 0x04000000;  // SA_RESTORER
void* const kRestorer = reinterpret_cast<void*>(&install_complete_child_restorer);
#else
// The kernel's own return path serves (ARM's vector page, arm64's vDSO).
constexpr unsigned long kRestorerFlag = 0;
void* const kRestorer = nullptr;
#endif

[[gnu::no_sanitize("address", "thread", "undefined")]] bool IsTerminals(long signal_number) {
  return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU ||
         signal_number == SIGINT || signal_number == SIGQUIT;
}

// The child runs in the parent's memory, on a stack of its own, with the
// parent's thread state, until it execs: only plain system calls here, no
// C library wrappers that a sanitizer or an interposer might take over, no
// writes to memory but `error`. errno, which syscall() sets, is the parent's
// thread's: its value there is not looked at after a start.
[[gnu::no_sanitize("address", "thread", "undefined")]] int FailChild(ChildSetup& setup, int error) {
  setup.error.store(error, std::memory_order_relaxed);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

[[gnu::no_sanitize("address", "thread", "undefined")]] int Redirect(int from, int to) {
  if (from == to) {
    // dup3 refuses the same number: the descriptor is kept by clearing its
    // close-on-exec flag instead, as a dup2 onto itself would mean here.
    return ::syscall(SYS_fcntl, to, F_SETFD, 0) < 0 ? errno : 0;
  }
  while (::syscall(SYS_dup3, from, to, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

[[gnu::no_sanitize("address", "thread", "undefined")]] int RunChild(void* argument) {
  ChildSetup& setup = *static_cast<ChildSetup*>(argument);
  // Every signal at its default while all are still blocked (as the parent
  // blocked them for the start): no handler of the parent's can run here.
  // The terminal's are discarded until the exec puts them at their default.
  for (long signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    KernelSigaction action{};
    if (IsTerminals(signal_number)) {
      action.handler = reinterpret_cast<void*>(&DiscardBeforeExec);
      action.flags = kRestorerFlag;
      action.restorer = kRestorer;
      action.mask = ~std::uint64_t{0};
    }
    // The C library's own signals refuse nothing at this level; a number the
    // kernel does not have fails, and is no signal to reset.
    (void)::syscall(SYS_rt_sigaction, signal_number, &action, nullptr, kKernelSigsetSize);
  }
  for (int standard = 0; standard <= 2; ++standard) {
    if (const int error = Redirect(setup.streams[standard], standard)) {
      return FailChild(setup, error);
    }
  }
  if (setup.close_range) {
    // No EINTR: close_range does not sleep.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
      return FailChild(setup, errno);
    }
  }
  // The child ends with the program, however the program ends: SIGTERM, which
  // a full-screen program answers by closing its screen. Should the parent have
  // gone before the request took effect, the child is someone else's already.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) {
    return FailChild(setup, errno);
  }
  if (::syscall(SYS_getppid) != setup.parent) {
    (void)::syscall(SYS_kill, ::syscall(SYS_getpid), SIGTERM);
  }
  // Unblocked last, so that the SIGTERM of a parent that has gone ends the
  // child here, before the program starts.
  const std::uint64_t none = 0;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
  ::syscall(SYS_execve, setup.path, setup.argv, setup.envp);
  return FailChild(setup, errno);
}

// The child's stack: small, for the few calls above, with a guard page
// below it, where stacks grow on the architectures the program runs on.
class ChildStack {
 public:
  static constexpr std::size_t kSize = std::size_t{64} * 1024;

  ChildStack()
      : memory_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0)) {
    if (memory_ == MAP_FAILED) {
      error_ = errno;
      return;
    }
    if (::mprotect(memory_, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
      error_ = errno;
    }
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (memory_ != MAP_FAILED) ::munmap(memory_, kSize);
  }

  [[nodiscard]] int Error() const { return error_; }
  [[nodiscard]] void* Top() const { return static_cast<char*>(memory_) + kSize; }

 private:
  void* memory_;
  int error_ = 0;
};

}  // namespace

AllSignalsHeldBack::AllSignalsHeldBack() noexcept {
  sigset_t all;
  sigfillset(&all);
  error_ = ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

AllSignalsHeldBack::~AllSignalsHeldBack() {
  if (error_ == 0) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StartProcess(const StartRequest& request, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup{request.path.c_str(),
                   argv.data(),
                   environ,
                   {request.stdin_fd, request.stdout_fd, request.stderr_fd},
                   KernelClosesRanges(),
                   ::getpid()};
  // Descriptors the caller inherited without close-on-exec stay out of the
  // child. With close_range the child closes them all in one call; without it
  // (Linux before 5.9) nothing would list them there but /proc, which an
  // early-boot system may not have mounted. So on such a kernel they are
  // marked close-on-exec here beforehand, found without /proc.
  if (!setup.close_range) {
    if (const int error = MarkCloseOnExecFrom(STDERR_FILENO + 1)) return error;
  }
  const ChildStack stack;
  if (const int error = stack.Error()) return error;
  // The child takes the mask over, and resets the actions before any signal
  // can reach it.
  const AllSignalsHeldBack held_back;
  if (const int error = held_back.Error()) return error;
  // The parent waits, as after vfork, until the child has started the
  // program or failed to: a failure's errno is in `setup` by then. No copy of
  // the parent's memory is made, however large the parent.
  const pid_t started = kClone(RunChild, stack.Top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  if (started < 0) return errno;
  if (const int error = setup.error.load(std::memory_order_relaxed)) {
    int status = 0;
    (void)WaitForExit(started, status);
    return error;
  }
  pid = started;
  return 0;
}

int WaitForExit(pid_t pid, int& status) {
  return RetriedOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0 ? errno : 0;
}

int ReapIfEnded(pid_t pid, int& status, bool& reaped) {
  const pid_t found = RetriedOnInterrupt([&] { return ::waitpid(pid, &status, WNOHANG); });
  if (found < 0) return errno;
  reaped = found == pid;
  return 0;
}

namespace {

// waitid for an end (and whatever else `options` add) without reaping.
// Returns 0 (with `info.si_pid` 0 where a WNOHANG probe found nothing to
// tell) or the errno.
int AwaitWithoutReaping(pid_t pid, int options, siginfo_t& info) {
  info = {};
  const auto waited = [&] {
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options);
  };
  return RetriedOnInterrupt(waited) != 0 ? errno : 0;
}

}  // namespace

ChildChange AskAboutChild(pid_t pid) noexcept {
  siginfo_t info;
  if (const int error = AwaitWithoutReaping(pid, WSTOPPED | WNOHANG, info)) {
    return {error == ECHILD ? ChildChange::kEnded : ChildChange::kUnknown, 0};
  }
  if (info.si_pid == 0) return {ChildChange::kNone, 0};
  if (info.si_code != CLD_STOPPED) return {ChildChange::kEnded, 0};
  // Taken, so that the same stop is not told twice: WSTOPPED without WEXITED
  // reaps nothing, even should the child have ended since.
  siginfo_t taken{};
  (void)RetriedOnInterrupt(
      [&] { return ::waitid(P_PID, static_cast<id_t>(pid), &taken, WSTOPPED | WNOHANG); });
  return {ChildChange::kStopped, info.si_status};
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  (void)WaitForExit(pid, status);
}

}  // namespace platform
