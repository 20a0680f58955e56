/*
 * Picks a descriptor, then asks the kernel for its size with TIOCGWINSZ; a failed query also gives
 * {0, 0}.
 */
#include "platform/terminal/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include "platform/base/fd.h"

namespace platform {

namespace {

WindowSize SizeOf(int fd) {
  winsize size{};
  if (RetriedOnInterrupt([&] { return ::ioctl(fd, TIOCGWINSZ, &size); }) < 0) return {0, 0};
  return {size.ws_row, size.ws_col};
}

}  // namespace

WindowSize TerminalWindowSize() {
  // Once standard output is a terminal, its answer is final, even {0, 0}: the controlling terminal
  // is not tried.
  if (::isatty(STDOUT_FILENO)) return SizeOf(STDOUT_FILENO);
  const Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen()) return {0, 0};
  return SizeOf(terminal.Get());
}

}  // namespace platform
