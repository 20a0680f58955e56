#include "platform/signal_action.h"

namespace platform {

ScopedSignalAction::ScopedSignalAction(int signal_number, const struct sigaction& action)
    : signal_number_(signal_number), valid_(::sigaction(signal_number, &action, &previous_) == 0) {}

ScopedSignalAction::~ScopedSignalAction() {
  if (valid_) (void)::sigaction(signal_number_, &previous_, nullptr);
}

struct sigaction Ignoring() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ignore;
}

struct sigaction HandlingUnlessIgnored(int signal_number, void (*handler)(int),
                                       const sigset_t& held_off, int flags) {
  struct sigaction action {};
  if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
    return action;
  }
  action = {};
  action.sa_handler = handler;
  action.sa_mask = held_off;
  action.sa_flags = flags;
  return action;
}

}  // namespace platform
