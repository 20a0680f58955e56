/*
 * Turns a wait status into text. The wait macros pick the case, and a signal number is then looked
 * up in a fixed table, with the bare number as the fallback.
 */
#include "shell/exit_description.h"

#include <sys/wait.h>
#include <array>
#include <string_view>

namespace shell {

namespace {

// Indexed by signal number, so the order carries the meaning: entry 9 is "killed". Entry 0 only
// fills the gap before signal 1.
constexpr std::array<std::string_view, 32> kSignalDescriptions = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string DescribeSignal(int signal_number) {
  // The lower bound keeps 0 from giving the empty entry and negative numbers from the cast; 32
  // equals the size and gives "signal 32".
  if (signal_number >= 1 && signal_number < static_cast<int>(kSignalDescriptions.size())) {
    return std::string(kSignalDescriptions[static_cast<std::size_t>(signal_number)]);
  }
  return "signal " + std::to_string(signal_number);
}

std::string DescribeExit(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    std::string description = "signal: " + DescribeSignal(WTERMSIG(wait_status));
    // WCOREDUMP means something only once WIFSIGNALED holds, hence its place inside this branch.
    if (WCOREDUMP(wait_status)) description += " (core dumped)";
    return description;
  }
  // Only a wait that asks for stops and continues reports these; the runner's does not.
  if (WIFSTOPPED(wait_status)) return "stop signal: " + DescribeSignal(WSTOPSIG(wait_status));
  if (WIFCONTINUED(wait_status)) return "continued";
  return "wait status " + std::to_string(wait_status);
}

bool ExitedSuccessfully(int wait_status) {
  // Both tests are needed: a child killed by signal 9 has the status 9, whose exit code bits are 0
  // as well.
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

}  // namespace shell
