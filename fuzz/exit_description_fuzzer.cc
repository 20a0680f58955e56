// Describes any wait status and checks the description's form against the
// status's own reading by the wait macros.

#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/exit_description.h"

namespace {

// Aborting makes a broken expectation a crash that the fuzzer reports, and unlike assert it still
// works under NDEBUG.
void Check(bool holds) {
  if (!holds) std::abort();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size is compared first: with a shorter text the subtraction would wrap round and compare
  // would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(int)) return -1;  // not a wait status: left out of the corpus
  int status = 0;
  // Copied, not cast, since the fuzzer's bytes need not be aligned for an int.
  std::memcpy(&status, data, sizeof status);
  const std::string description = shell::DescribeExit(status);
  Check(!description.empty());
  Check(shell::ExitedSuccessfully(status) == (WIFEXITED(status) && WEXITSTATUS(status) == 0));
  if (WIFEXITED(status)) {
    // On Linux 0x0300, for example, must give "exit status 3".
    Check(description == "exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    const std::string signal = shell::DescribeSignal(WTERMSIG(status));
    Check(!signal.empty());
    std::string expected = "signal: " + signal;
    if (WCOREDUMP(status)) expected += " (core dumped)";
    Check(description == expected);
    // Given the equality above, this fails only if the signal's own description ends in the core
    // suffix.
    Check(EndsWith(description, " (core dumped)") == static_cast<bool>(WCOREDUMP(status)));
  } else {
    // Arbitrary integers land here too, so only the form is checked.
    Check(StartsWith(description, "stop signal: ") || description == "continued" ||
          StartsWith(description, "wait status "));
  }
  return 0;
}
