// Reference for the runner's idle cost: nothing but 2 ms sleeps, for a given
// number of cycles. Prints the cycles and the CPU time they took, in
// microseconds, by getrusage (bench/run reads the loop's CPU from /proc
// instead, over a window after its start, as it does the program's). With
// --fine-slack it sleeps with the timer slack at 1 ns, as
// the runner does. With --write it writes a 1024-byte block to standard output
// after every sleep instead, and prints nothing else: the shortest relay cycle
// this machine allows, for comparison with the runner's. With --watch-pipes
// each sleep is a ppoll that watches two empty pipes, with a signal mask, as
// the runner's silent cycle is: what that wait costs the kernel over a plain
// sleep.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long CpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// One 2 ms sleep, by nanosleep or by a ppoll of `watched` (two pipes that
// nothing is written to) with `mask`.
void SleepOnce(pollfd* watched, const sigset_t& mask) {
  timespec remaining{0, 2'000'000L};
  if (watched == nullptr) {
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return;
  }
  (void)::ppoll(watched, 2, &remaining, &mask);
}

}  // namespace

int main(int argc, char** argv) {
  long cycles = 1000;
  bool write_blocks = false;
  bool watch_pipes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fine-slack") == 0) {
      ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    } else if (std::strcmp(argv[i], "--write") == 0) {
      write_blocks = true;
    } else if (std::strcmp(argv[i], "--watch-pipes") == 0) {
      watch_pipes = true;
    } else {
      cycles = std::strtol(argv[i], nullptr, 10);
    }
  }
  int first[2];
  int second[2];
  if (::pipe2(first, O_CLOEXEC) != 0 || ::pipe2(second, O_CLOEXEC) != 0) return 1;
  pollfd pipes[2] = {{first[0], POLLIN, 0}, {second[0], POLLIN, 0}};
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  static const char kBlock[1024] = {};
  const long start = CpuMicroseconds();
  for (long cycle = 0; cycle < cycles; ++cycle) {
    SleepOnce(watch_pipes ? pipes : nullptr, mask);
    if (write_blocks && ::write(STDOUT_FILENO, kBlock, sizeof kBlock) < 0) return 1;
  }
  if (write_blocks) return 0;
  std::printf("cycles %ld cpu_us %ld\n", cycles, CpuMicroseconds() - start);
  return 0;
}
