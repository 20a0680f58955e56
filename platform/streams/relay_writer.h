#pragma once

#include <unistd.h>
#include <array>
#include <cstddef>
#include <span>

#include "platform/base/fd.h"

namespace platform {

// A 4096-byte buffered writer over a descriptor (standard output by default).
// It keeps the first failure of a write and drops every write after it, so that
// a relay that cannot be shown does not disturb the run that it relays.
//
// Where the descriptor is a pipe or a terminal, the writer writes through a
// description of its own of the same file, opened non-blocking (through
// /proc/self/fd), so that no other process's description changes; to a
// socket it sends with MSG_DONTWAIT, which is the call's alone. A write then
// never waits, and what a full pipe, terminal or socket could not take waits
// in the buffer (Pending) for the caller's loop to see room (Descriptor) and
// Flush again. Elsewhere (a file, /dev/null, no /proc) it writes through the
// descriptor itself, whose writes wait for room at the program's one wait.
class RelayWriter {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit RelayWriter(int fd = STDOUT_FILENO);

  // Buffers `bytes`; where they do not fit, what is buffered is put out
  // first, waiting for room (FlushAll).
  void Write(std::span<const char> bytes);
  // Puts out what is buffered, as much as the descriptor takes now: through
  // a description of its own, without waiting; else all of it. Nothing at all
  // when nothing is buffered.
  void Flush();
  // Puts out all that is buffered, waiting for room where it must (at the
  // program's one wait).
  void FlushAll();
  // What is buffered still, and the room left for more.
  [[nodiscard]] std::size_t Pending() const { return used_; }
  [[nodiscard]] std::size_t Room() const { return buffer_.size() - used_; }
  // The descriptor written to, for a wait for room.
  [[nodiscard]] int Descriptor() const { return own_.IsOpen() ? own_.Get() : fd_; }
  // Whether a write never waits (and Flush may leave bytes Pending).
  [[nodiscard]] bool NeverWaits() const { return own_.IsOpen() || socket_; }
  // 0, or the errno of the first failure.
  int error() const { return error_; }

 private:
  // Drops the first `count` buffered bytes.
  void Consume(std::size_t count);

  int fd_;
  Fd own_;               // the non-blocking description of its own, where there is one
  bool socket_ = false;  // fd_ is a socket: sent to without waiting
  std::array<char, kSize> buffer_{};
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace platform
