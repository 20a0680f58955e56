#pragma once

#include <string>
#include <string_view>

namespace platform {

// Gives a process that has no controlling terminal, but a terminal on its
// standard input, output or error, that terminal as its controlling one, as a
// getty does: so that a program it starts, which reads its keys from /dev/tty,
// can read them. Such a process is one that an init started from a script
// (busybox's sysinit or rcS, an inittab line without a terminal, a unit with
// standard output on a tty but no TTYPath, setsid): it has the console as its
// streams, and the kernel never makes /dev/console a controlling terminal.
//
// The process becomes the leader of a session of its own where it is not one
// yet, and takes the first such stream's terminal; for /dev/console, the
// terminal device behind it (the last one named in
// /sys/class/tty/console/active, the primary console). A terminal that is
// already another session's controlling terminal (a getty's, a shell's) is not
// taken from it.
//
// Returns nothing where the process has a controlling terminal now, and where
// it has none and no terminal on its standard streams to take (nothing is
// changed then); otherwise why it has none, for the log. A process that leads
// its process group but not its session cannot start a session of its own:
// that is one such reason.
std::string AcquireControllingTerminal();

// Who has a terminal's foreground, as this process sees it: the one answer
// to whether the process may take the terminal (set its mode, read it).
enum class Foreground {
  kThisGroup,     // this process's group
  kAnotherGroup,  // another group's: a shell's that has taken it back, say
  kNobody,        // no foreground group, or not this process's controlling terminal
};

// For `terminal`, an open descriptor of it. Async-signal-safe.
Foreground WhoHasTheForeground(int terminal) noexcept;

// For the controlling terminal (kNobody where there is none).
Foreground WhoHasTheControllingTerminal() noexcept;

// The device name of the primary console in the contents of
// /sys/class/tty/console/active ("tty0 ttyS0\n" names "ttyS0"), or nothing.
std::string_view PrimaryConsole(std::string_view active);

}  // namespace platform
