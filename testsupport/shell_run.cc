// Runs each argument as one command line, in order, in this one process.
// Exits 0 when every run returned 0, else 1.
//
// With SHELL_RUN_REPORT set, it ends by writing on standard error what the
// runs left behind: descriptors and threads beyond those it started with, and
// children not reaped. Stopped by SIGTERM or SIGHUP during a run, it runs no
// later line and ends by that signal once the run is over.

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/fd.h"
#include "platform/job/job.h"
#include "platform/signals/abrupt_end.h"
#include "shell/run.h"
#include "testsupport/resources.h"

namespace {

bool ChildrenLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The difference of two counts, signed: a run could also close one too many.
std::string Left(std::size_t now, std::size_t before) {
  return std::to_string(static_cast<long>(now) - static_cast<long>(before));
}

void Report(std::size_t descriptors, std::size_t threads) {
  const std::string report =
      "shell-run: left descriptors=" + Left(testsupport::OpenDescriptors(), descriptors) +
      " threads=" + Left(testsupport::SettledThreads(threads), threads) +
      " children=" + (ChildrenLeft() ? std::string("yes") : std::string("no")) + "\n";
  // Straight to the kernel: a test may be failing the C library's write.
  (void)::syscall(SYS_write, STDERR_FILENO, report.data(), report.size());
}

}  // namespace

int main(int argc, char** argv) {
  platform::EnsureStandardDescriptors();
  const std::size_t descriptors = testsupport::OpenDescriptors();
  const std::size_t threads = testsupport::Threads();
  int failures = 0;
  for (int i = 1; i < argc && platform::ReceivedEndingSignal() == 0; ++i) {
    if (shell::Run(argv[i]) != 0) ++failures;
  }
  if (std::getenv("SHELL_RUN_REPORT") != nullptr) Report(descriptors, threads);
  // Stopped during a run: no later line runs, and the stop shows in how this ends.
  if (const int stop = platform::ReceivedEndingSignal()) platform::EndBySignal(stop);
  return failures == 0 ? 0 : 1;
}
