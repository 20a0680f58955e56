#include "platform/job/signal_reach.h"

#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/base/fd.h"

namespace platform {

namespace {

// The file's text, cut to fit `buffer` (the fields looked at come early).
bool ReadStatus(pid_t pid, char (&buffer)[4096]) {
  char path[32] = "/proc/";
  char* const end = std::to_chars(path + 6, path + sizeof path - 8, pid).ptr;
  std::memcpy(end, "/status", sizeof "/status");
  const Fd status = OpenForReading(path);
  if (!status.IsOpen()) return false;
  std::size_t size = 0;
  while (size + 1 < sizeof buffer) {
    // Inlined, for _FORTIFY_SOURCE to check the read against the buffer's size.
    const ssize_t count = RetriedOnInterrupt([&]() __attribute__((always_inline)) {
      return ::read(status.Get(), buffer + size, sizeof buffer - 1 - size);
    });
    if (count <= 0) break;
    size += static_cast<std::size_t>(count);
  }
  buffer[size] = '\0';
  return size > 0;
}

// The value of the field that `line_start` begins ("\nState:"), past the
// tab that follows it, or null.
const char* Field(const char* status, const char* line_start) {
  const char* field = std::strstr(status, line_start);
  return field == nullptr ? nullptr : field + std::strlen(line_start) + 1;
}

// Whether the hexadecimal mask of field `name` holds `signal_number`.
bool MaskHolds(const char* status, const char* name, int signal_number) {
  const char* mask = Field(status, name);
  return mask != nullptr &&
         (std::strtoull(mask, nullptr, 16) >> static_cast<unsigned>(signal_number - 1) & 1U) != 0;
}

}  // namespace

SignalReach ReachOf(pid_t pid, int signal_number) noexcept {
  char status[4096];
  if (!ReadStatus(pid, status)) return SignalReach::kUnknown;
  const char* state = Field(status, "\nState:");
  const bool stopped = state != nullptr && (*state == 'T' || *state == 't');
  const bool reached = stopped || MaskHolds(status, "\nSigPnd:", signal_number) ||
                       MaskHolds(status, "\nShdPnd:", signal_number) ||
                       MaskHolds(status, "\nSigBlk:", signal_number);
  return reached ? SignalReach::kReached : SignalReach::kNotReached;
}

}  // namespace platform
