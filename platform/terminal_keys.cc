#include "platform/terminal_keys.h"

#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/signal_action.h"

namespace platform {

namespace {

// The mode to put back, for the scope and for a process ending abruptly.
// `holding` says whether the terminal has the keys' mode now, which
// `held_mode` then undoes; it is set before the mode changes and cleared only
// after it has been put back, so that an ending in between finds it either
// way. A job stop keeps the terminal (`suspended`) to set the mode again.
int held_terminal = -1;
termios held_mode{};
std::atomic<bool> holding{false};
bool suspended = false;

int SetMode(int fd, int when, const termios& mode) {
  while (::tcsetattr(fd, when, &mode) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

termios KeysAtOnce(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool InTheForeground(int terminal) { return ::tcgetpgrp(terminal) == ::getpgrp(); }

// Returns once this process is in the terminal's foreground, or false where
// it cannot get there. A background process that waits for the terminal's
// output to drain is stopped by SIGTTOU until it is continued, as on a change
// of the mode, but without changing anything: after the stop, the mode to
// keep is the one the shell has left.
bool AwaitForeground(int terminal) {
  while (!InTheForeground(terminal)) {
    if (IsIgnored(SIGTTOU) || IsBlockedHere(SIGTTOU)) return false;
    // EIO: an orphaned process group, which nobody can bring to the foreground.
    if (::tcdrain(terminal) != 0 && errno != EINTR) return false;
  }
  return true;
}

// Sets the keys' mode over the terminal's mode now. Returns 0 or the errno.
int HoldKeysAtOnce(int terminal, int when) {
  termios mode{};
  if (::tcgetattr(terminal, &mode) != 0) return errno;
  held_terminal = terminal;
  held_mode = mode;
  holding.store(true);
  if (const int error = SetMode(terminal, when, KeysAtOnce(mode))) {
    holding.store(false);
    return error;
  }
  return 0;
}

// Puts back the mode that the keys' mode replaced, if the terminal has it;
// safe in a process that is about to end by a signal.
void PutModeBack() {
  if (!holding.load()) return;
  // Should a job-control shell have moved this process to the background in
  // the meantime, SIGTTOU blocked lets the change through instead of stopping it.
  sigset_t terminal_output;
  sigset_t previous;
  sigemptyset(&terminal_output);
  sigaddset(&terminal_output, SIGTTOU);
  const bool blocked = ::pthread_sigmask(SIG_BLOCK, &terminal_output, &previous) == 0;
  (void)SetMode(held_terminal, TCSANOW, held_mode);
  holding.store(false);
  if (blocked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void BeforeJobStop() {
  if (!holding.load()) return;
  PutModeBack();
  suspended = true;
}

// Keys typed while the box is back are the operator's answers: they stay.
void AfterJobContinue() {
  if (!suspended || !InTheForeground(held_terminal)) return;
  suspended = HoldKeysAtOnce(held_terminal, TCSANOW) != 0;
}

constexpr Holding kKeyMode{PutModeBack, BeforeJobStop, AfterJobContinue};

}  // namespace

TerminalKeysAtOnce::TerminalKeysAtOnce() : mode_(kKeyMode) {
  Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen() || !AwaitForeground(terminal.Get())) return;
  // TCSAFLUSH: keys typed before the box shows must not answer it.
  if (HoldKeysAtOnce(terminal.Get(), TCSAFLUSH) != 0) return;
  terminal_ = std::move(terminal);
}

TerminalKeysAtOnce::~TerminalKeysAtOnce() {
  PutModeBack();
  suspended = false;
}

}  // namespace platform
