#include "platform/output.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

// Blocks until `fd` can take more bytes. Returns 0 or the errno.
int WaitUntilWritable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  // An error or hangup ends the wait too; the next write() reports it.
  return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    // Retrying a write that takes nothing could loop forever.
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

void DieOfBrokenPipe() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t broken_pipe;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  // A SIGPIPE left pending by the failed write arrives as soon as it is unblocked.
  ::pthread_sigmask(SIG_UNBLOCK, &broken_pipe, nullptr);
  (void)::raise(SIGPIPE);
  // Not reached: the default action ends the process.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + SIGPIPE);
}

}  // namespace platform
