#pragma once

#include <cerrno>

#include "platform/base/wide_types.h"

namespace platform {

// Makes `call` (a system call that fails with -1 and errno) again for as long
// as a signal interrupts it, and returns what it returned at last: the one
// retry of an interrupted call. Not for close(), which Linux never leaves
// open, nor for a child that shares its parent's memory before its exec.
// Inlined always (and so must `call` be, where it passes a buffer), so that
// _FORTIFY_SOURCE's checks of the call still see the sizes of what it is given.
template <typename Call>
[[gnu::always_inline]] inline auto RetriedOnInterrupt(Call call) noexcept(noexcept(call())) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Owns one file descriptor and closes it exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor, if any, and takes `fd` instead.
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Makes a pipe whose two ends are close-on-exec. Returns 0 or the errno.
[[nodiscard]] int MakePipe(Pipe& pipe);

// Opens the null device for reading, close-on-exec. Returns 0 or the errno.
[[nodiscard]] int OpenNullDevice(Fd& fd);

// Opens `path` with `flags` (which name close-on-exec themselves), a call
// interrupted by a signal made again; not open where it cannot be, errno
// saying why.
Fd Open(const char* path, int flags);

// Opens `path` for reading, close-on-exec; not open where it cannot be.
Fd OpenForReading(const char* path);

// The process's controlling terminal, opened for reading and close-on-exec; not
// open where there is none.
Fd OpenControllingTerminal();

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that
// no descriptor made later (a pipe of a run, say) can land on a standard stream.
void EnsureStandardDescriptors();

}  // namespace platform
