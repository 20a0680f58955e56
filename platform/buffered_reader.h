#pragma once

#include <array>
#include <cstddef>

#include "platform/wake_event.h"

namespace platform {

// Reads a descriptor through a 4096-byte buffer, so that a pipe is emptied in
// large reads while its bytes are handed on in smaller blocks.
class BufferedReader {
 public:
  static constexpr std::size_t kSize = 4096;

  BufferedReader(int fd, const WakeEvent& wake) : fd_(fd), wake_(wake) {}

  // Delivers up to `size` bytes of the non-blocking descriptor, waiting for
  // them as needed. Returns 0 once the stream has ended, failed or the wake
  // event was signalled.
  std::size_t Read(char* out, std::size_t size);

 private:
  int fd_;
  const WakeEvent& wake_;
  std::array<char, kSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform
