#include "platform/terminal_keys.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform {

namespace {

// The mode to put back, for the scope and for a process ending abruptly.
int held_terminal = -1;
termios held_mode{};
std::atomic<bool> holding{false};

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

}  // namespace

TerminalKeysAtOnce::TerminalKeysAtOnce() {
  Fd terminal = OpenControllingTerminal();
  if (!terminal.IsOpen() || ::tcgetpgrp(terminal.Get()) != ::getpgrp()) return;
  termios mode{};
  if (::tcgetattr(terminal.Get(), &mode) != 0) return;
  // Held before it changes, so that a signal that ends the process at once
  // after the change still finds what to put back.
  held_terminal = terminal.Get();
  held_mode = mode;
  holding.store(true);
  // TCSAFLUSH: keys typed before the box shows must not answer it.
  if (SetMode(terminal.Get(), TCSAFLUSH, KeysAtOnce(mode)) != 0) {
    holding.store(false);
    return;
  }
  terminal_ = std::move(terminal);
}

TerminalKeysAtOnce::~TerminalKeysAtOnce() { RestoreTerminalKeys(); }

void RestoreTerminalKeys() {
  if (!holding.exchange(false)) return;
  // Should a job-control shell have moved this process to the background in
  // the meantime, SIGTTOU blocked lets the change through instead of stopping it.
  sigset_t terminal_output;
  sigset_t previous;
  sigemptyset(&terminal_output);
  sigaddset(&terminal_output, SIGTTOU);
  const bool blocked = ::pthread_sigmask(SIG_BLOCK, &terminal_output, &previous) == 0;
  (void)SetMode(held_terminal, TCSANOW, held_mode);
  if (blocked) (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
