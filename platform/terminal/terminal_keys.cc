#include "platform/terminal/terminal_keys.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/base/fd.h"
#include "platform/terminal/controlling_terminal.h"

namespace platform {

namespace {

// The mode to put back, for the scope and for a process ending abruptly.
// `holding` says whether the terminal has the keys' mode now, which
// `held_mode` then undoes; it is set before the mode changes and cleared only
// after it has been put back, so that an ending in between finds it either
// way. `keys_mode` is the keys' mode as the terminal took it. A job stop keeps
// the terminal (`suspended`) to set the mode again.
int held_terminal = -1;
termios held_mode{};
termios keys_mode{};
std::atomic<bool> holding{false};
bool suspended = false;

int SetMode(int fd, int when, const termios& mode) {
  return RetriedOnInterrupt([&] { return ::tcsetattr(fd, when, &mode); }) != 0 ? errno : 0;
}

// What a full-screen program's cbreak and noecho make of `mode`: keys one by
// one, not echoed, a carriage return as it is, and the terminal's Ctrl-C,
// Ctrl-\ and Ctrl-Z signals on, whatever an earlier program left.
termios KeysAtOnce(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// The parts of a mode that `stty -g` shows.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether a process group other than this process's has the terminal: its
// mode is then that group's (a shell's, which has taken the terminal back).
bool AnotherGroupHasIt(int terminal) {
  return WhoHasTheForeground(terminal) == Foreground::kAnotherGroup;
}

// Sets the keys' mode over the terminal's mode now. Returns 0 or the errno.
int HoldKeysAtOnce(int terminal, int when) {
  termios mode{};
  if (::tcgetattr(terminal, &mode) != 0) return errno;
  held_terminal = terminal;
  held_mode = mode;
  keys_mode = KeysAtOnce(mode);
  holding.store(true);
  if (const int error = SetMode(terminal, when, keys_mode)) {
    holding.store(false);
    return error;
  }
  // As the terminal took it, for telling it from another program's later.
  (void)::tcgetattr(terminal, &keys_mode);
  return 0;
}

// Puts back the mode that the keys' mode replaced, if the terminal has it;
// safe in a process that is about to end by a signal. Where another process
// group has the terminal, its mode is that group's, and stays.
void PutModeBack() {
  if (!holding.load()) return;
  if (!AnotherGroupHasIt(held_terminal)) {
    // Should a job-control shell move this process to the background in the
    // meantime, SIGTTOU blocked lets the change through instead of stopping it.
    sigset_t terminal_output;
    sigset_t previous;
    sigemptyset(&terminal_output);
    sigaddset(&terminal_output, SIGTTOU);
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &terminal_output, &previous) == 0;
    (void)SetMode(held_terminal, TCSANOW, held_mode);
    if (blocked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  holding.store(false);
}

}  // namespace

void LeaveTheKeysModeForAStop() noexcept {
  if (!holding.load()) return;
  PutModeBack();
  suspended = true;
}

bool KeysModeToTakeAgain() noexcept { return suspended || holding.load(); }

void TakeTheKeysModeAgain() noexcept {
  if (!KeysModeToTakeAgain()) return;
  termios now{};
  if (::tcgetattr(held_terminal, &now) != 0) return;
  if (SameMode(now, keys_mode)) {
    holding.store(true);
    suspended = false;
    return;
  }
  // Changed meanwhile (by the shell, while the process was stopped): that
  // mode is the one to put back from now on.
  suspended = HoldKeysAtOnce(held_terminal, TCSANOW) != 0;
}

TerminalKeysAtOnce::TerminalKeysAtOnce() : mode_(PutModeBack) {
  Fd terminal = OpenControllingTerminal();
  // In the background, the shell's mode is the shell's (AwaitTheForeground).
  if (!terminal.IsOpen() || WhoHasTheForeground(terminal.Get()) != Foreground::kThisGroup) return;
  // TCSAFLUSH: keys typed before the box shows must not answer it.
  if (HoldKeysAtOnce(terminal.Get(), TCSAFLUSH) != 0) return;
  terminal_ = std::move(terminal);
}

TerminalKeysAtOnce::~TerminalKeysAtOnce() {
  PutModeBack();
  suspended = false;
  held_terminal = -1;
}

}  // namespace platform
