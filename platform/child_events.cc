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
  // Ignored, SIGCHLD never comes (and the kernel reaps children itself); a
  // handler of the process's own is left to it, rather than taken over.
  if (::sigaction(SIGCHLD, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
      (current.sa_flags & SA_SIGINFO) != 0) {
    return;
  }
  noted.store(false);
  sigset_t none;
  sigemptyset(&none);
  // SA_RESTART: the calls of the rest of the process go on as if nothing came.
  // Stops are reported too (no SA_NOCLDSTOP): a job stop follows the child's.
  const struct sigaction action = HandlingUnlessIgnored(SIGCHLD, Note, none, SA_RESTART);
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
