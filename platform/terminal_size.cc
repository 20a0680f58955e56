/*
 * Asks the kernel for the window size of standard output when that is a terminal, otherwise of the
 * controlling terminal, with {0, 0} for a size that cannot be had.
 */
#include "platform/terminal_size.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/fd.h"

namespace platform {

namespace {

WindowSize SizeOf(int fd) {
  winsize size{};
  int result;
  while ((result = ::ioctl(fd, TIOCGWINSZ, &size)) < 0 && errno == EINTR) {
  }
  if (result < 0) return {0, 0};
  return {size.ws_row, size.ws_col};
}

Fd OpenControllingTerminal() {
  int fd;
  // O_NOCTTY: only asked for its size, it must not become anybody's terminal.
  while ((fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return Fd(fd);
}

}  // namespace

WindowSize TerminalWindowSize() {
  // A terminal on standard output settles it: a failed query there gives {0, 0} without trying
  // /dev/tty.
  if (::isatty(STDOUT_FILENO)) return SizeOf(STDOUT_FILENO);
  const Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen()) return {0, 0};
  return SizeOf(terminal.Get());
}

}  // namespace platform
