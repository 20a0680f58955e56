/*
 * Puts a test process into a known signal state and drives jobs on a pseudo-terminal. AwaitChange
 * is the polling wait behind BringToTheForeground, which hands over the terminal before it waits.
 */
#include "testsupport/job_shell.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

void StartClean() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) (void)::signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios ModeOf(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) ::_exit(90);
  return mode;
}

int OpenPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ::close(master);
    return -1;
  }
  return master;
}

int AwaitChange(pid_t child, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    // WUNTRACED reports a stop as well as an end; with WNOHANG the call returns 0 while neither
    // has happened, and the loop sleeps 5 ms.
    const pid_t changed = ::waitpid(child, &status, WUNTRACED | WNOHANG);
    if (changed == child) return status;
    if (changed < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int BringToTheForeground(int terminal, pid_t job_group) {
  // The terminal goes over before SIGCONT: a job woken in the background could be stopped again at
  // its first terminal read. The negative id signals the whole group.
  if (::tcsetpgrp(terminal, job_group) != 0 || ::kill(-job_group, SIGCONT) != 0) ::_exit(97);
  return AwaitChange(job_group);
}

}  // namespace testsupport
