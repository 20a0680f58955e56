// Runs one command and measures it from outside. Prints one line of figures:
//   wall_us cpu_us max_rss_kib messages bytes mean_gap_us p99_gap_us
// cpu_us is what wait4 reports: the command's user and system time, all its
// threads and the children it has reaped (for the program, the stand-in
// dialog), start-up included; bench/run takes a cycle's CPU from /proc
// instead. max_rss_kib is the peak resident set of the command itself,
// sampled from /proc once it has been exec'd: the kernel's own figure would
// also count the copy of this program that the fork made. With --messages, the command's standard
// output is a socket that keeps each write as one message, and the gaps are the times between
// consecutive writes of `--block` bytes (after the first 50): the relay cycle.
// Otherwise its standard output and standard error go to the null device.
//
// Usage: measure [--messages] [--block N] -- COMMAND [ARGUMENT...]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  bool messages = false;
  long block = 1024;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    if (std::strcmp(argv[first], "--messages") == 0) messages = true;
    if (std::strcmp(argv[first], "--block") == 0) block = std::strtol(argv[++first], nullptr, 10);
  }
  if (++first >= argc) return 2;

  int pair[2] = {-1, -1};
  if (messages && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<double> gaps;
  long count = 0;
  long bytes = 0;
  std::thread collector;
  if (messages) {
    collector = std::thread([&] {
      static char buffer[65536];
      Clock::time_point last{};
      ssize_t size;
      while ((size = ::recv(pair[0], buffer, sizeof buffer, 0)) > 0) {
        const Clock::time_point now = Clock::now();
        ++count;
        bytes += size;
        if (size != block) continue;
        if (last != Clock::time_point{} && count > 50) {
          gaps.push_back(std::chrono::duration<double, std::micro>(now - last).count());
        }
        last = now;
      }
    });
  }

  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(messages ? pair[1] : null_device, STDOUT_FILENO);
    ::dup2(null_device, STDERR_FILENO);
    ::execvp(argv[first], argv + first);
    ::_exit(127);
  }
  std::atomic<bool> ended{false};
  long peak_kib = 0;
  std::thread sampler([&] {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    while (!ended) {
      std::ifstream status(path);
      bool started = false;
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("Name:", 0) == 0) started = line.find("measure") == std::string::npos;
        if (started && line.rfind("VmHWM:", 0) == 0) {
          peak_kib = std::max(peak_kib, std::strtol(line.c_str() + 6, nullptr, 10));
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int status = 0;
  rusage usage{};
  // Not reaped yet: the last samples can still be read while it is a zombie.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  ended = true;
  sampler.join();
  ::wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (messages) {
    ::close(pair[1]);
    collector.join();
  }
  std::sort(gaps.begin(), gaps.end());
  double mean = 0;
  for (const double gap : gaps) mean += gap;
  mean = gaps.empty() ? 0 : mean / static_cast<double>(gaps.size());
  const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
  const long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L +
                   usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  std::printf(
      "wall_us %.0f cpu_us %ld max_rss_kib %ld messages %ld bytes %ld mean_gap_us %.1f "
      "p99_gap_us %.1f status %d\n",
      wall, cpu, peak_kib, count, bytes, mean, p99, status);
  return 0;
}
