#include "platform/base/fd.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

void Fd::Reset(int fd) noexcept {
  // close() is not retried on EINTR: Linux releases the descriptor either way,
  // and a retry could close a descriptor that another thread has just opened.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int MakePipe(Pipe& pipe) {
  int ends[2];
  if (RetriedOnInterrupt([&] { return ::pipe2(ends, O_CLOEXEC); }) != 0) return errno;
  pipe.read_end.Reset(ends[0]);
  pipe.write_end.Reset(ends[1]);
  return 0;
}

namespace {

int OpenRaw(const char* path, int flags) {
  return RetriedOnInterrupt([&] { return ::open(path, flags); });
}

int OpenNullDeviceRaw(int flags) { return OpenRaw("/dev/null", flags); }

}  // namespace

int OpenNullDevice(Fd& fd) {
  const int opened = OpenNullDeviceRaw(O_RDONLY | O_CLOEXEC);
  if (opened < 0) return errno;
  fd.Reset(opened);
  return 0;
}

Fd Open(const char* path, int flags) { return Fd(OpenRaw(path, flags)); }

Fd OpenForReading(const char* path) { return Fd(OpenRaw(path, O_RDONLY | O_CLOEXEC)); }

Fd OpenControllingTerminal() {
  // O_NOCTTY: a process without a controlling terminal must not gain one here.
  return Fd(OpenRaw("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
}

void EnsureStandardDescriptors() {
  for (int standard = 0; standard <= 2; ++standard) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the closed standard one. Not close-on-exec:
    // children are meant to inherit their standard streams.
    const int opened = OpenNullDeviceRaw(standard == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != standard) ::close(opened);
  }
}

}  // namespace platform
