#include "platform/child_events.h"

#include <atomic>

#include "platform/signal_action.h"

namespace platform {

namespace {

std::atomic<bool> noted{false};

void Note(int) { noted.store(true); }

}  // namespace

ChildEventsNoted::ChildEventsNoted() {
  struct sigaction current {};
  // A handler of the process's own is left to it, rather than taken over. An
  // ignored SIGCHLD is: the kernel would reap the child itself as it ends, and
  // its number could be another process's before a signal meant for the child
  // is sent to it. The run reaps its child itself, so none is left behind.
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 ||
      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ||
      (current.sa_flags & SA_SIGINFO) != 0) {
    return;
  }
  noted.store(false);
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: the calls of the rest of the process go on as if nothing came.
  // Stops are reported too (no SA_NOCLDSTOP): a job stop follows the child's.
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGCHLD, &action, &previous_) == 0;
  // Blocked, it may never be delivered.
  reliable_ = installed_ && !IsBlockedHere(SIGCHLD);
}

ChildEventsNoted::~ChildEventsNoted() {
  if (installed_) (void)::sigaction(SIGCHLD, &previous_, nullptr);
}

bool ChildEventsNoted::TakeNoted() noexcept { return noted.exchange(false); }

void ChildEventsNoted::NoteAgain() noexcept { noted.store(true); }

}  // namespace platform
