// A stand-in for dialog in the benchmarks, found as `dialog` on PATH. Its
// arguments are ignored; BENCH_MODE says what it does:
//   exit     end at once
//   quiet    write nothing for BENCH_SECONDS seconds, then end
//   stream   write on standard output without pause for BENCH_SECONDS seconds
//   flood    write BENCH_BYTES bytes on each of standard output and standard error

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

double Setting(const char* name, double fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtod(value, nullptr) : fallback;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main() {
  const char* mode_setting = std::getenv("BENCH_MODE");
  const std::string mode = mode_setting != nullptr ? mode_setting : "exit";
  const auto seconds = std::chrono::duration<double>(Setting("BENCH_SECONDS", 1));
  const auto deadline = std::chrono::steady_clock::now() + seconds;
  static char block[65536];
  std::memset(block, 'x', sizeof block);
  if (mode == "quiet") std::this_thread::sleep_for(seconds);
  if (mode == "stream") {
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WriteAll(STDOUT_FILENO, block, sizeof block)) return 1;
    }
  }
  if (mode == "flood") {
    auto left = static_cast<std::size_t>(Setting("BENCH_BYTES", 2e6));
    while (left > 0) {
      const std::size_t size = left < 4096 ? left : 4096;
      if (!WriteAll(STDOUT_FILENO, block, size) || !WriteAll(STDERR_FILENO, block, size)) return 1;
      left -= size;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the last blocks be relayed
  }
  return 0;
}
