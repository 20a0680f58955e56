// Reference for the runner's idle cost: nothing but 2 ms sleeps, for a given
// number of cycles. Prints the cycles and the CPU time they took, in
// microseconds. With --fine-slack it sleeps with the timer slack at 1 ns, as
// the runner does.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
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

}  // namespace

int main(int argc, char** argv) {
  long cycles = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fine-slack") == 0) {
      ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    } else {
      cycles = std::strtol(argv[i], nullptr, 10);
    }
  }
  const long start = CpuMicroseconds();
  for (long cycle = 0; cycle < cycles; ++cycle) {
    timespec remaining{0, 2'000'000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
  std::printf("cycles %ld cpu_us %ld\n", cycles, CpuMicroseconds() - start);
  return 0;
}
