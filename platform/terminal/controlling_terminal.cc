#include "platform/terminal/controlling_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/base/error_text.h"
#include "platform/base/fd.h"

namespace platform {

namespace {

constexpr std::string_view kWhy = "no controlling terminal for the box: ";

std::string Reason(std::string_view what, int error = 0) {
  std::string reason(kWhy);
  reason += what;
  if (error != 0) {
    reason += " (";
    reason += ErrorText(error);
    reason += ')';
  }
  return reason;
}

// Whether the process has no controlling terminal: /dev/tty says ENXIO then.
// Any other failure (a terminal that has hung up, say) is one it has.
bool LacksControllingTerminal() {
  const Fd terminal = OpenControllingTerminal();
  return !terminal.IsOpen() && errno == ENXIO;
}

// The number of the first standard stream on a terminal, or -1.
int FirstTerminalStream(struct stat& device) {
  for (int standard = 0; standard <= 2; ++standard) {
    if (::isatty(standard) == 1 && ::fstat(standard, &device) == 0) return standard;
  }
  return -1;
}

bool IsConsole(const struct stat& device) {
  return S_ISCHR(device.st_mode) && ::major(device.st_rdev) == 5 && ::minor(device.st_rdev) == 1;
}

// The terminal's device name, as /dev has it: for /dev/console, the primary
// console's. Empty where it cannot be told.
std::string DeviceName(int standard, const struct stat& device) {
  if (IsConsole(device)) {
    const Fd active = OpenForReading("/sys/class/tty/console/active");
    std::array<char, 256> text{};
    ssize_t count = -1;
    if (active.IsOpen()) {
      count = RetriedOnInterrupt([&] { return ::read(active.Get(), text.data(), text.size()); });
    }
    const std::string_view name =
        count > 0 ? PrimaryConsole({text.data(), static_cast<std::size_t>(count)}) : "";
    // Without sysfs, the console itself: the kernel hands its device to an
    // ioctl on it.
    return name.empty() ? "/dev/console" : "/dev/" + std::string(name);
  }
  std::array<char, 256> name{};
  if (::ttyname_r(standard, name.data(), name.size()) != 0) return {};
  return name.data();
}

// The terminal, opened for reading and writing (which taking it needs) but
// not yet taken; where it has no name to open, the stream itself if it was
// opened for reading.
Fd OpenTerminal(int standard, const struct stat& device, std::string& name, int& error) {
  name = DeviceName(standard, device);
  if (!name.empty()) {
    Fd terminal = Open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    error = errno;
    return terminal;
  }
  name = standard == 0 ? "standard input" : standard == 1 ? "standard output" : "standard error";
  const int flags = ::fcntl(standard, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) {
    error = EBADF;
    return {};
  }
  Fd terminal(::fcntl(standard, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  error = errno;
  return terminal;
}

}  // namespace

std::string_view PrimaryConsole(std::string_view active) {
  constexpr std::string_view kSpace = " \t\n";
  const std::size_t end = active.find_last_not_of(kSpace);
  if (end == std::string_view::npos) return {};
  const std::size_t space = active.find_last_of(kSpace, end);
  const std::size_t begin = space == std::string_view::npos ? 0 : space + 1;
  const std::string_view name = active.substr(begin, end + 1 - begin);
  // A name to append to /dev/, never a path of its own.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return {};
  return name;
}

std::string AcquireControllingTerminal() {
  if (!LacksControllingTerminal()) return {};
  struct stat device {};
  const int standard = FirstTerminalStream(device);
  if (standard < 0) return {};
  std::string name;
  int error = 0;
  const Fd terminal = OpenTerminal(standard, device, name, error);
  if (!terminal.IsOpen()) return Reason("cannot open " + name, error);
  // A session of its own, which a controlling terminal needs: started with
  // setsid, or by an init, the process leads one already.
  if (::getsid(0) != ::getpid() && ::setsid() < 0) {
    return Reason(
        "the program leads its process group but not its session, and so cannot start a "
        "session of its own (start it with setsid to have " +
            name + " for the box)",
        errno);
  }
  // 0: a terminal that another session has is never taken from it.
  if (::ioctl(terminal.Get(), TIOCSCTTY, 0) != 0) {
    if (errno == EPERM) {
      return Reason(name +
                    " is another session's controlling terminal (a getty's or a shell's), "
                    "which is not taken from it");
    }
    return Reason("cannot make " + name + " the controlling terminal", errno);
  }
  return {};
}

Foreground WhoHasTheForeground(int terminal) noexcept {
  const pid_t group = ::tcgetpgrp(terminal);
  if (group <= 0) return Foreground::kNobody;
  return group == ::getpgrp() ? Foreground::kThisGroup : Foreground::kAnotherGroup;
}

Foreground WhoHasTheControllingTerminal() noexcept {
  const Fd terminal = OpenControllingTerminal();
  return terminal.IsOpen() ? WhoHasTheForeground(terminal.Get()) : Foreground::kNobody;
}

}  // namespace platform
