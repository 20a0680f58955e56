/*
 * Changes signal actions and masks and puts the earlier ones back when a scope ends. The scope
 * classes save the old state that sigaction or pthread_sigmask reports, and their destructors
 * restore only what was really changed. The free functions build actions or ask about the current
 * state; building an action installs nothing.
 */
#include "platform/signal_action.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {

// previous_ is declared before valid_, so it is cleared before the sigaction call fills it; the
// other order would wipe the saved action.
ScopedSignalAction::ScopedSignalAction(int signal_number, const struct sigaction& action)
    : signal_number_(signal_number), valid_(::sigaction(signal_number, &action, &previous_) == 0) {}

ScopedSignalAction::~ScopedSignalAction() {
  if (valid_) (void)::sigaction(signal_number_, &previous_, nullptr);
}

ScopedSignalActions::~ScopedSignalActions() {
  for (int number = NSIG - 1; number > 0; --number) {
    if (replaced_[number]) (void)::sigaction(number, &previous_[number], nullptr);
  }
}

void ScopedSignalActions::Replace(int signal_number, const struct sigaction& action) noexcept {
  // A second Replace of the same signal does nothing: the first action stays, and the saved one is
  // still that from before the scope.
  if (signal_number <= 0 || signal_number >= NSIG || replaced_[signal_number]) return;
  replaced_[signal_number] = ::sigaction(signal_number, &action, &previous_[signal_number]) == 0;
}

SignalsHeldBack::SignalsHeldBack() {
  sigset_t held;
  sigfillset(&held);
  valid_ = ::pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
}

SignalsHeldBack::~SignalsHeldBack() {
  if (valid_) (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

struct sigaction Plain(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

}  // namespace

struct sigaction Ignoring() {
  return Plain(SIG_IGN);
}

struct sigaction Defaulting() {
  return Plain(SIG_DFL);
}

namespace {

// The current action, where it ignores `signal_number`.
bool CurrentIgnoring(int signal_number, struct sigaction& current) {
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

bool IsIgnored(int signal_number) noexcept {
  struct sigaction current {};
  return CurrentIgnoring(signal_number, current);
}

bool IsBlockedHere(int signal_number) noexcept {
  sigset_t mask;
  return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, signal_number);
}

struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int),
                                       const sigset_t& held_off, int flags) {
  struct sigaction action {};
  // An ignored signal gets its current action back unchanged, so installing the result keeps it
  // ignored.
  if (CurrentIgnoring(signal_number, action)) return action;
  action = {};
  action.sa_handler = handler;
  action.sa_mask = held_off;
  action.sa_flags = flags;
  return action;
}

struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int, siginfo_t*, void*),
                                       const sigset_t& held_off, int flags) {
  // SIG_DFL only holds the place: it differs from SIG_IGN, so the check below can tell whether to
  // set the real handler.
  struct sigaction action =
      HandlingUnlessIgnored(signal_number, SIG_DFL, held_off, flags | SA_SIGINFO);
  if (action.sa_handler != SIG_IGN) action.sa_sigaction = handler;
  return action;
}

bool SentByAnotherProcess(const siginfo_t& info) noexcept {
  const bool by_a_process =
      info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
  // raise gives SI_TKILL with this process's own id, so it does not count.
  return by_a_process && info.si_pid != ::getpid();
}

}  // namespace platform
