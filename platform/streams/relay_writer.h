#pragma once

#include <unistd.h>
#include <array>
#include <cstddef>
#include <span>

namespace platform {

// A 4096-byte buffered writer over a descriptor (standard output by default).
// It keeps the first failure of a write and drops every write after it, so that
// a relay that cannot be shown does not disturb the run that it relays.
class RelayWriter {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit RelayWriter(int fd = STDOUT_FILENO) : fd_(fd) {}

  void Write(std::span<const char> bytes);
  // Puts what is buffered on the descriptor; nothing at all when nothing is.
  void Flush();
  // 0, or the errno of the first failure.
  int error() const { return error_; }

 private:
  int fd_;
  std::array<char, kSize> buffer_{};
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace platform
