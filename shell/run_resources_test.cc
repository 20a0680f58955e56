// Run called in this very process, to see what it leaves behind.

#include "shell/run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/fd.h"
#include "testsupport/launch.h"
#include "testsupport/resources.h"

namespace shell {
namespace {

using testsupport::Launched;

using testsupport::OpenDescriptors;
using testsupport::SettledThreads;
using testsupport::Threads;

// The resident set of this process, in KiB.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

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

// What a batch of runs leaves behind, counted outside the captured streams.
// The threads counted may include one of an earlier run that has been joined
// but that the kernel has not quite let go of yet (it lingers longer under
// user-mode emulation): a leak shows as more threads after, never fewer.
struct Counts {
  std::size_t descriptors = OpenDescriptors();
  std::size_t threads = Threads();
  long resident_kib = ResidentKib();
};

// Runs the lines round after round with the standard streams captured: at
// least `minimum` rounds, then on until `maximum` of them or until `budget`
// has gone. A slow host (emulated, or loaded) does fewer rounds, still enough
// to show a leak, instead of running into the test's time-out, which then
// still stands for a hang.
struct Rounds {
  int done = 0;
  int unexpected = 0;  // runs that did not give the expected result
};
Rounds RunRounds(const std::vector<std::pair<std::string, int>>& lines, int minimum, int maximum,
                 std::chrono::steady_clock::duration budget) {
  CapturedStandardStreams captured;
  const auto end = std::chrono::steady_clock::now() + budget;
  Rounds rounds;
  while (rounds.done < maximum &&
         (rounds.done < minimum || std::chrono::steady_clock::now() < end)) {
    for (const auto& [line, result] : lines)
      rounds.unexpected += shell::Run(line) != result ? 1 : 0;
    ++rounds.done;
  }
  return rounds;
}

int RunBatch(const std::vector<std::pair<std::string, int>>& lines, int times) {
  return RunRounds(lines, times, times, {}).unexpected;
}

// The repeated runs' time, past their minimum: a tenth of ctest's time-out.
// A leaked descriptor or thread shows after a run or two, so the minimum
// shows it as well as the maximum does.
constexpr auto kBudget = std::chrono::seconds(60);

TEST(RunResources, ManyRunsLeaveNoDescriptorOrThreadBehind) {
  // A first run, before the counts: a sanitizer's runtime starts a thread of
  // its own with the first thread that the program makes.
  ASSERT_EQ(RunBatch({{Child("exit:0"), 0}}, 1), 0);
  const Counts before;
  const Rounds rounds =
      RunRounds({{Child("exit:0"), 0}, {Child("exit:1"), -1}, {"no-such-program-here", -1}}, 20,
                200, kBudget);
  RecordProperty("rounds", rounds.done);
  EXPECT_EQ(rounds.unexpected, 0) << "in " << rounds.done << " rounds";
  EXPECT_EQ(RunBatch({{Child("out:x err:y"), 0}}, 10), 0);
  // A descendant that keeps the output pipe open must not keep a reader alive.
  EXPECT_EQ(RunBatch({{Child("hold-out:20000"), 0}}, 1), 0);
  const Counts after;
  EXPECT_EQ(after.descriptors, before.descriptors) << "after " << rounds.done << " rounds";
  EXPECT_LE(SettledThreads(before.threads), before.threads) << "after " << rounds.done << " rounds";
}

TEST(RunResources, TwoThousandRunsKeepDescriptorsThreadsAndMemoryFlat) {
  // The quickest child there is, a host program also under emulation: what is
  // measured is the runner.
  const std::vector<std::pair<std::string, int>> quick = {{"/bin/true", 0}};
  // Warm-up: the allocator's and the sanitizers' first growth is not a leak.
  ASSERT_EQ(RunBatch(quick, 100), 0);
  const Counts before;
  // The memory is judged on a real kernel only (below), and there it takes
  // all 2,000 runs to show a small leak: the count is fixed. Under user-mode
  // emulation, where a run costs a hundred times more, the descriptors and
  // threads are counted after 200 runs, or as many as the budget allows.
  const Rounds rounds = testsupport::Emulated() ? RunRounds(quick, 50, 200, kBudget)
                                                : RunRounds(quick, 2000, 2000, {});
  RecordProperty("runs", rounds.done);
  EXPECT_EQ(rounds.unexpected, 0) << "in " << rounds.done << " runs";
  const Counts after;
  EXPECT_EQ(after.descriptors, before.descriptors) << "after " << rounds.done << " runs";
  EXPECT_LE(SettledThreads(before.threads), before.threads) << "after " << rounds.done << " runs";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers keep freed memory on purpose (quarantine, shadow state).
#else
  if (testsupport::Emulated()) {
    GTEST_SKIP()
        << "under user-mode emulation the resident set is the emulator's, translated code and all";
  }
  // 2,000 runs that leaked a mere 256 bytes each would show.
  EXPECT_LT(after.resident_kib - before.resident_kib, 500)
      << "KiB resident before: " << before.resident_kib;
#endif
}

TEST(RunResources, AFloodOnBothStreamsKeepsMemoryBounded) {
  const Launched quiet = testsupport::RunLines({Child("exit:0")});
  // 2 MB on each stream: the relay takes 1024 bytes of each a cycle, the rest
  // waits in the pipe, which holds the child back.
  const Launched flood = testsupport::RunLines({Child("flood:2000000")});
  ASSERT_FALSE(flood.timed_out);
  // Every byte of both streams is relayed, standard output's tail too.
  const std::size_t dumps = flood.out.find("(*shell::Process)");
  EXPECT_EQ(dumps, 4'000'000u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr long kBoundKib = 3072;  // the sanitizers' own state grows with the traffic
#else
  constexpr long kBoundKib = 1024;
#endif
  // Buffering the flood instead of holding the child back would take 4,000 KiB.
  EXPECT_LT(flood.max_resident_kib - quiet.max_resident_kib, kBoundKib)
      << "peak KiB, quiet: " << quiet.max_resident_kib << ", flood: " << flood.max_resident_kib;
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
