#include "platform/signal_reach.h"

#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/fd.h"

namespace platform {

namespace {

// The file's text, cut to fit `buffer` (the fields looked at come early).
bool ReadStatus(pid_t pid, char (&buffer)[4096]) {
  // Written out by hand: printf's machinery would weigh more than all the rest.
  char number[16];
  char* digit = number + sizeof number;
  *--digit = '\0';
  auto left = static_cast<unsigned long>(pid);
  do {
    *--digit = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  char path[32] = "/proc/";
  std::strcat(path, digit);
  std::strcat(path, "/status");
  const Fd status = OpenForReading(path);
  if (!status.IsOpen()) return false;
  std::size_t size = 0;
  while (size + 1 < sizeof buffer) {
    const ssize_t count = ::read(status.Get(), buffer + size, sizeof buffer - 1 - size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    size += static_cast<std::size_t>(count);
  }
  buffer[size] = '\0';
  return size > 0;
}

// The text after "\n" `name` and the tab, or null.
const char* Field(const char* status, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* line = status; line != nullptr; line = std::strchr(line, '\n')) {
    if (*line == '\n') ++line;
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      return line + length + 1 + std::strspn(line + length + 1, " \t");
    }
  }
  return nullptr;
}

// Whether the hexadecimal mask of field `name` holds `signal_number`.
bool MaskHolds(const char* status, const char* name, int signal_number) {
  const char* mask = Field(status, name);
  if (mask == nullptr) return false;
  const std::size_t digits = std::strspn(mask, "0123456789abcdefABCDEF");
  // The last digit holds signals 1 to 4, the one before it 5 to 8, and so on.
  const auto bit = static_cast<std::size_t>(signal_number - 1);
  if (bit / 4 >= digits) return false;
  const char digit = mask[digits - 1 - bit / 4];
  const unsigned value = digit <= '9' ? static_cast<unsigned>(digit - '0')
                                      : static_cast<unsigned>((digit | 0x20) - 'a' + 10);
  return (value >> (bit % 4) & 1U) != 0;
}

}  // namespace

SignalReach ReachOf(pid_t pid, int signal_number) noexcept {
  char status[4096];
  if (!ReadStatus(pid, status)) return SignalReach::kUnknown;
  const char* state = Field(status, "State");
  const bool stopped = state != nullptr && (*state == 'T' || *state == 't');
  const bool reached = stopped || MaskHolds(status, "SigPnd", signal_number) ||
                       MaskHolds(status, "ShdPnd", signal_number) ||
                       MaskHolds(status, "SigBlk", signal_number);
  return reached ? SignalReach::kReached : SignalReach::kNotReached;
}

}  // namespace platform
