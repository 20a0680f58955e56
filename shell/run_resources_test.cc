// Run called in this very process, to see what it leaves behind.

#include "shell/run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <string>

#include "platform/fd.h"
#include "testsupport/launch.h"

namespace shell {
namespace {

std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  DIR* listing = ::opendir(directory);
  if (listing == nullptr) return 0;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
  ::closedir(listing);
  return count;  // includes the listing's own descriptor for /proc/self/fd
}

std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::size_t Threads() { return CountEntries("/proc/self/task"); }

// Points standard output and standard error at files of the test's for the
// length of a scope, so that the runs' relay and log can be read back.
class CapturedStandardStreams {
 public:
  CapturedStandardStreams()
      : out_(::memfd_create("out", MFD_CLOEXEC)),
        err_(::memfd_create("err", MFD_CLOEXEC)),
        saved_out_(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)),
        saved_err_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    ::dup2(out_.Get(), STDOUT_FILENO);
    ::dup2(err_.Get(), STDERR_FILENO);
  }
  ~CapturedStandardStreams() {
    ::dup2(saved_out_.Get(), STDOUT_FILENO);
    ::dup2(saved_err_.Get(), STDERR_FILENO);
  }
  [[nodiscard]] std::string Log() const {
    std::string bytes(1 << 20, '\0');
    bytes.resize(static_cast<std::size_t>(::pread(err_.Get(), bytes.data(), bytes.size(), 0)));
    return bytes;
  }

 private:
  platform::Fd out_, err_, saved_out_, saved_err_;
};

std::string Child(const std::string& actions) {
  return testsupport::OwnCommandLine(testsupport::TestChild(), {actions});
}

TEST(RunResources, ManyRunsLeaveNoDescriptorOrThreadBehind) {
  CapturedStandardStreams captured;
  // A first run, before the counts: a sanitizer's runtime starts a thread of
  // its own with the first thread that the program makes.
  ASSERT_EQ(shell::Run(Child("exit:0")), 0);
  const std::size_t descriptors = OpenDescriptors();
  const std::size_t threads = Threads();
  {
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(shell::Run(Child("exit:0")), 0);
      ASSERT_EQ(shell::Run(Child("exit:1")), -1);
      ASSERT_EQ(shell::Run("no-such-program-here"), -1);
    }
    for (int i = 0; i < 10; ++i) ASSERT_EQ(shell::Run(Child("out:x err:y")), 0);
    // A descendant that keeps the output pipe open must not keep a reader alive.
    ASSERT_EQ(shell::Run(Child("hold-out:20000")), 0);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Threads(), threads);
}

TEST(RunResources, WithoutDescriptorsForAPipeTheRunFailsAndSaysWhy) {
  CapturedStandardStreams captured;
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  // Room for the output pipe's two ends, none for the error pipe's: the limit
  // is set just above the two lowest free descriptor numbers.
  const int first_free = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  const int second_free = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  ::close(first_free);
  ::close(second_free);
  rlimit tight = previous;
  tight.rlim_cur = static_cast<rlim_t>(second_free) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string line = Child("out:x");
  const int result = shell::Run(line);
  ::setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(testsupport::LogMessages(captured.Log()),
            (std::vector<std::string>{"START " + line,
                                      "ERROR  cannot make the error pipe: Too many open files",
                                      "END    " + line}));
}

}  // namespace
}  // namespace shell
