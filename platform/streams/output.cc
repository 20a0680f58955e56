#include "platform/streams/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/base/fd.h"
#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_point.h"

namespace platform {

namespace {

// Blocks until `fd` can take more bytes, taking the signals that come
// meanwhile. Returns 0 or the errno.
int WaitUntilWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = AwaitEvents(&entry, 1, nullptr);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// Whether `fd` has room now, or a write would fail at once (a broken pipe):
// a look that waits for nothing and takes no signal. Where it cannot tell,
// the write is left to find out.
bool WritableNow(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return RetriedOnInterrupt([&] { return ::poll(&entry, 1, 0); }) != 0;
}

// Whether a write to `fd` waits for room (rather than fail with EAGAIN).
bool Blocks(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

}  // namespace

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A standard stream's description is shared with others, so it stays
    // as it is; where it blocks, a write that would block waits here
    // instead, where signals are taken (a Ctrl-Z while a full log pipe
    // holds the program), not in the kernel with them blocked. Room for a
    // page, as poll reports it, takes a write of the relay's or the log's
    // size whole. A wait that fails leaves it to the write.
    if (SignalsTaken() && !WritableNow(fd) && Blocks(fd)) (void)WaitUntilWritable(fd);
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return EIO;
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        if (const int error = WaitUntilWritable(fd)) return error;
        continue;
      case EPIPE:
        DieOfBrokenPipe();
      default:
        return errno;
    }
  }
  return 0;
}

namespace {

// What a write or a send that does not wait made of `data`: its count, or
// nothing where there was no room; a broken pipe ends the process.
int Fitted(ssize_t count, std::size_t& written) {
  written = 0;
  if (count >= 0) {
    written = static_cast<std::size_t>(count);
    return 0;
  }
#if EWOULDBLOCK != EAGAIN
  if (errno == EWOULDBLOCK) return 0;
#endif
  if (errno == EAGAIN) return 0;
  if (errno == EPIPE) DieOfBrokenPipe();
  return errno;
}

}  // namespace

int WriteWhatFits(int fd, std::string_view data, std::size_t& written) {
  return Fitted(RetriedOnInterrupt([&] { return ::write(fd, data.data(), data.size()); }), written);
}

int SendWhatFits(int fd, std::string_view data, std::size_t& written) {
  return Fitted(
      RetriedOnInterrupt([&] { return ::send(fd, data.data(), data.size(), MSG_DONTWAIT); }),
      written);
}

void DieOfBrokenPipe() { EndBySignal(SIGPIPE); }

}  // namespace platform
