// Runs each argument as one command line, in order, in this one process.
// Exits 0 when every run returned 0, else 1.
//
// With SHELL_RUN_REPORT set, it ends by writing on standard error what the
// runs left behind: descriptors and threads beyond those it started with, and
// children not reaped.

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fd.h"
#include "shell/run.h"

namespace {

long CountEntries(const char* directory) {
  long count = 0;
  DIR* listing = ::opendir(directory);
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(listing);
  return count;
}

bool ChildrenLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

void Report(long descriptors, long threads) {
  const std::string report =
      "shell-run: left descriptors=" + std::to_string(CountEntries("/proc/self/fd") - descriptors) +
      " threads=" + std::to_string(CountEntries("/proc/self/task") - threads) +
      " children=" + (ChildrenLeft() ? std::string("yes") : std::string("no")) + "\n";
  // Straight to the kernel: a test may be failing the C library's write.
  (void)::syscall(SYS_write, STDERR_FILENO, report.data(), report.size());
}

}  // namespace

int main(int argc, char** argv) {
  platform::EnsureStandardDescriptors();
  const long descriptors = CountEntries("/proc/self/fd");
  const long threads = CountEntries("/proc/self/task");
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    if (shell::Run(argv[i]) != 0) ++failures;
  }
  if (std::getenv("SHELL_RUN_REPORT") != nullptr) Report(descriptors, threads);
  return failures == 0 ? 0 : 1;
}
