#pragma once

#include <sys/types.h>
#include <csignal>
#include <string>
#include <vector>

namespace platform {

// Every signal that can be blocked held back in the calling thread, faults
// from outside included, for the lifetime of a scope, and the mask put back
// after it: for a step that must be whole before any of them is answered (a
// child started, and known to the job).
class AllSignalsHeldBack {
 public:
  AllSignalsHeldBack() noexcept;
  AllSignalsHeldBack(const AllSignalsHeldBack&) = delete;
  AllSignalsHeldBack& operator=(const AllSignalsHeldBack&) = delete;
  ~AllSignalsHeldBack();

  // 0, or the errno of the failure to hold them back (nothing is then held).
  [[nodiscard]] int Error() const noexcept { return error_; }

 private:
  sigset_t previous_{};
  int error_;
};

struct StartRequest {
  std::string path;               // the file to start (see FindProgram)
  std::vector<std::string> argv;  // argv[0] is the program's own name
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
};

// Starts a child with the given standard streams and no other descriptor, an
// empty signal mask and every signal at its default action; it inherits the
// environment and the current directory. On a kernel without close_range it
// marks the caller's descriptors above 2 close-on-exec to that end. The child
// gets SIGTERM when the calling thread ends, however it ends (SIGKILL too),
// and also when it has ended before the child could ask for that: so start a
// child from a thread that outlives it, the main one. A program that is
// set-user-ID or has file capabilities loses that request at its exec.
// Returns 0 and sets `pid`, or the errno (of the child's start: a standard
// stream that is no descriptor, a file that cannot be executed).
[[nodiscard]] int StartProcess(const StartRequest& request, pid_t& pid);

// Waits until the child `pid` has ended. Returns 0 and sets `status` (as
// waitpid gives it), or the errno.
[[nodiscard]] int WaitForExit(pid_t pid, int& status);

// Reaps the child `pid` if it has ended, without waiting. Returns 0 and sets
// `status` (as waitpid gives it) and `reaped`, or the errno.
[[nodiscard]] int ReapIfEnded(pid_t pid, int& status, bool& reaped);

// What became of the child `pid` since it was last asked about.
struct ChildChange {
  enum Kind {
    kNone,     // running still, as far as can be told
    kEnded,    // ended, and not yet reaped: its wait is still to come
    kStopped,  // stopped, by `stop_signal`; each stop is told once
    kUnknown,  // it could not be asked about: ask again
  };
  Kind kind;
  int stop_signal;
};

// Asks whether the child `pid` has ended or stopped, without waiting and
// without reaping it. A child that is not there to ask about (one the kernel
// reaped itself, when SIGCHLD is ignored) counts as ended; one that could not
// be asked about for another reason does not, for it may well be writing still.
ChildChange AskAboutChild(pid_t pid) noexcept;

// Ends the child `pid` at once and reaps it; for paths that have to give up a
// child that has not been waited for.
void KillAndReap(pid_t pid);

}  // namespace platform
