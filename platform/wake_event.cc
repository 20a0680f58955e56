#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace platform {

int WakeEvent::Open() {
  int fd;
  while ((fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    if (errno != EINTR) return errno;
  }
  event_.Reset(fd);
  return 0;
}

void WakeEvent::Signal() {
  const std::uint64_t one = 1;
  // The counter never has to be read back: once non-zero it stays readable,
  // which is all a waiter checks. A full counter (EAGAIN) is already signalled.
  while (::write(event_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

ssize_t ReadUnlessWoken(int fd, const WakeEvent& wake, char* buffer, std::size_t size) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {wake.Get(), POLLIN, 0}};
  for (;;) {
    // The read first: a stream that keeps coming is read without a poll a time.
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;  // EWOULDBLOCK is the same on Linux
    while (::poll(entries, 2, -1) < 0) {
      if (errno != EINTR) return -1;
    }
    if (entries[1].revents != 0) return -1;
  }
}

}  // namespace platform
