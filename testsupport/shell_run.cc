// Runs each argument as one command line, in order, in this one process.
// Exits 0 when every run returned 0, else 1.

#include "platform/fd.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  platform::EnsureStandardDescriptors();
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    if (shell::Run(argv[i]) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
