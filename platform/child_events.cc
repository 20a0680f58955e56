#include "platform/child_events.h"

#include <pthread.h>
#include <atomic>
#include <cerrno>

#include "platform/signal_action.h"

namespace platform {

namespace {

std::atomic<bool> noted{false};
// The process's own action, run after the note. Written before the handler
// is installed and only read while it is.
struct sigaction chained {};

void Note(int signal_number, siginfo_t* info, void* context) {
  noted.store(true);
  if ((chained.sa_flags & SA_SIGINFO) != 0) {
    if (chained.sa_sigaction != nullptr) chained.sa_sigaction(signal_number, info, context);
  } else if (chained.sa_handler != SIG_DFL && chained.sa_handler != SIG_IGN) {
    chained.sa_handler(signal_number);
  }
}

}  // namespace

ChildEventsNoted::ChildEventsNoted() {
  if (::sigaction(SIGCHLD, nullptr, &previous_) != 0 || previous_.sa_handler == SIG_IGN) return;
  chained = previous_;
  noted.store(false);
  sigset_t none;
  sigemptyset(&none);
  // SA_RESTART: the calls of the rest of the process go on as if nothing came.
  // Stops are reported too (no SA_NOCLDSTOP): a job stop follows the child's.
  const struct sigaction action =
      HandlingUnlessIgnored(SIGCHLD, Note, none, SA_RESTART | (previous_.sa_flags & SA_NOCLDWAIT));
  installed_ = ::sigaction(SIGCHLD, &action, nullptr) == 0;
  // Blocked, it may never be delivered.
  reliable_ = installed_ && !IsBlockedHere(SIGCHLD);
}

ChildEventsNoted::~ChildEventsNoted() {
  if (installed_) (void)::sigaction(SIGCHLD, &previous_, nullptr);
}

bool ChildEventsNoted::TakeNoted() { return noted.exchange(false); }

void ChildEventsNoted::NoteAgain() { noted.store(true); }

}  // namespace platform
