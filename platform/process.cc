#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/inherited_descriptors.h"

extern char** environ;

namespace platform {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ready_ = ::posix_spawnattr_init(&attributes_) == 0;
    actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ready_) ::posix_spawnattr_destroy(&attributes_);
  }

  // Returns 0 or the errno of the first step that failed.
  int Prepare(const StartRequest& request) {
    if (!attributes_ready_ || !actions_ready_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (const int error = ::posix_spawnattr_setflags(&attributes_, flags)) return error;
    if (const int error = ::posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    if (const int error = ::posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    if (const int error = Redirect(request.stdin_fd, STDIN_FILENO)) return error;
    if (const int error = Redirect(request.stdout_fd, STDOUT_FILENO)) return error;
    if (const int error = Redirect(request.stderr_fd, STDERR_FILENO)) return error;
    return KeepStraysOut();
  }

  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  int Redirect(int from, int to) { return ::posix_spawn_file_actions_adddup2(&actions_, from, to); }

  // Descriptors the caller inherited without close-on-exec stay out of the
  // child. With close_range the C library closes them all in the child in one
  // call; without it (Linux before 5.9) it would list /proc/self/fd there, and
  // fail the start where /proc is not mounted. So on such a kernel they are
  // marked close-on-exec here beforehand, found without /proc.
  int KeepStraysOut() {
    if (KernelClosesRanges()) {
      return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    return MarkCloseOnExecFrom(STDERR_FILENO + 1);
  }

  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ready_ = false;
  bool actions_ready_ = false;
};

}  // namespace

int StartProcess(const StartRequest& request, pid_t& pid) {
  SpawnSetup setup;
  if (const int error = setup.Prepare(request)) return error;
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return ::posix_spawn(&pid, request.path.c_str(), setup.actions(), setup.attributes(), argv.data(),
                       environ);
}

int WaitForExit(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int ReapIfEnded(pid_t pid, int& status, bool& reaped) {
  pid_t found;
  while ((found = ::waitpid(pid, &status, WNOHANG)) < 0) {
    if (errno != EINTR) return errno;
  }
  reaped = found == pid;
  return 0;
}

namespace {

// waitid for an end (and whatever else `options` add) without reaping.
// Returns 0 (with `info.si_pid` 0 where a WNOHANG probe found nothing to
// tell) or the errno.
int AwaitWithoutReaping(pid_t pid, int options, siginfo_t& info) {
  info = {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
  while (::waitid(P_PID, static_cast<id_t>(pid), &taken, WSTOPPED | WNOHANG) != 0 &&
         errno == EINTR) {
  }
  return {ChildChange::kStopped, info.si_status};
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  (void)WaitForExit(pid, status);
}

}  // namespace platform
