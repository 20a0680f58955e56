#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

// A test that plays a job-control shell on a pseudo-terminal: a process of its
// own, in a session of its own, with the terminal as its controlling one,
// starts jobs in process groups of their own, in the foreground or the
// background, and stops, continues and takes the terminal back as a shell
// does. Each wait is bounded: its end is a failure of the test.
namespace testsupport {

// Every signal at its default and none blocked, whatever the test was started
// with (a background job of a plain sh ignores SIGINT and SIGQUIT, nohup
// SIGHUP); and no core file from a signal that would dump one.
void StartClean();

// The parts of a terminal's mode that `stty -g` shows.
bool SameMode(const termios& a, const termios& b);
// The mode of the terminal `fd`; exits 90 where it cannot be read.
termios ModeOf(int fd);

// The master side of a new pseudo-terminal, close-on-exec, or -1.
int OpenPseudoTerminal();

// Waits for `child` to end or stop, `seconds` at most. Returns its wait
// status, or -1 when it did neither.
int AwaitChange(pid_t child, int seconds = 30);

// In a new session, with the pseudo-terminal whose other side is `master` as
// its controlling terminal, runs `check`, which exits with 0 when it holds.
// Returns the child's wait status; one that has not ended after `seconds` is
// killed, and comes back as killed by SIGKILL.
template <typename Check>
int InASessionOnATerminal(int master, Check check, int seconds = 120) {
  const pid_t child = ::fork();
  if (child == 0) {
    StartClean();
    ::setsid();
    // Opened by a session leader without one, it becomes the controlling terminal.
    const int terminal = ::open(::ptsname(master), O_RDWR);
    if (terminal < 0) ::_exit(91);
    check(terminal);
    ::_exit(0);
  }
  int status = AwaitChange(child, seconds);
  if (status == -1 || WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return status;
}

// Runs `job` in a process group of its own, in the foreground unless
// `background`, and returns its process (and group) id. The shell ignores
// SIGTTOU, as an interactive one does, to take the terminal back.
template <typename Job>
pid_t LaunchJob(int terminal, bool background, Job job) {
  (void)::signal(SIGTTOU, SIG_IGN);
  const pid_t job_group = ::fork();
  if (job_group == 0) {
    (void)::signal(SIGTTOU, SIG_DFL);
    ::setpgid(0, 0);
    job(terminal);
    ::_exit(0);
  }
  ::setpgid(job_group, job_group);
  if (!background && ::tcsetpgrp(terminal, job_group) != 0) ::_exit(96);
  return job_group;
}

// The same, and returns the job's wait status at its first stop or its end
// (-1: neither in time).
template <typename Job>
int StartJob(int terminal, bool background, pid_t& job_group, Job job) {
  job_group = LaunchJob(terminal, background, job);
  return AwaitChange(job_group);
}

// Brings the stopped job to the foreground and continues it, as `fg` does.
// Returns its wait status at its next stop or its end.
int BringToTheForeground(int terminal, pid_t job_group);

}  // namespace testsupport
