// The way to a child without strays that needs neither close_range nor /proc,
// checked here against what /proc tells; the old-kernel harness
// (shell/run_old_kernels_test.cc) runs it where close_range and /proc are gone.

#include "platform/process/inherited_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/fd.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

// The table's size as the kernel gives it in /proc, or 0.
int TableSizeFromProc() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoi(line.substr(7));
  }
  return 0;
}

// The descriptor limit, raised towards `wanted` as far as the hard limit lets.
int RaiseLimitTowards(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
    (void)::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, wanted));
}

// A descriptor without close-on-exec, numbered `at` or the lowest free above.
Fd StrayAt(int at) {
  Fd null_device;
  if (OpenNullDevice(null_device) != 0) return {};
  Fd stray(::fcntl(null_device.Get(), F_DUPFD, at));
  return stray;
}

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// User-mode qemu (qemu-arm, qemu-aarch64) hands a guest's select() to the host through a fixed-size
// set, and aborts on a descriptor above 1023: under it only small tables are looked at.
constexpr int kEmulatedSelectLimit = 512;

bool BeyondTheEmulator(int fd) { return testsupport::Emulated() && fd >= kEmulatedSelectLimit; }

TEST(DescriptorTableBound, BracketsTheTableAsItGrows) {
  if (TableSizeFromProc() == 0) GTEST_SKIP() << "no /proc/self/status to check against";
  const int limit = RaiseLimitTowards(20000);
  std::vector<Fd> strays;
  // Each step grows the table past the last: the bound follows it each time.
  for (const int at : {0, 100, 1000, 5000, 17000}) {
    if (at >= limit || BeyondTheEmulator(at)) break;
    if (at > 0) {
      strays.push_back(StrayAt(at));
      ASSERT_TRUE(strays.back().IsOpen()) << at;
    }
    int bound = 0;
    ASSERT_EQ(DescriptorTableBound(bound), 0);
    const int table = TableSizeFromProc();
    EXPECT_GE(bound, table) << "with a descriptor at " << at;
    EXPECT_TRUE(bound < 2 * table || bound == 64) << bound << " for a table of " << table;
    EXPECT_EQ(bound & (bound - 1), 0) << bound;
  }
}

TEST(MarkCloseOnExecFrom, MarksEveryStrayAndLeavesTheStandardStreams) {
  const int limit = RaiseLimitTowards(5000);
  std::vector<Fd> strays;
  for (const int at : {3, 64, 200, 1500, 4500}) {
    if (at < limit && !BeyondTheEmulator(at)) strays.push_back(StrayAt(at));
  }
  const int standard_flags[] = {::fcntl(0, F_GETFD), ::fcntl(1, F_GETFD), ::fcntl(2, F_GETFD)};

  ASSERT_EQ(MarkCloseOnExecFrom(3), 0);

  for (const Fd& stray : strays) {
    ASSERT_TRUE(stray.IsOpen());
    EXPECT_TRUE(CloseOnExec(stray.Get())) << stray.Get();
  }
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(::fcntl(fd, F_GETFD), standard_flags[fd]) << fd;
}

TEST(MarkCloseOnExecFrom, LeavesThoseBelowTheFirst) {
  Fd low = StrayAt(10);
  Fd high = StrayAt(20);
  ASSERT_TRUE(low.IsOpen() && high.IsOpen());
  ASSERT_EQ(MarkCloseOnExecFrom(high.Get()), 0);
  EXPECT_FALSE(CloseOnExec(low.Get()));
  EXPECT_TRUE(CloseOnExec(high.Get()));
}

}  // namespace
}  // namespace platform
