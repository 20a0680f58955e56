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

}  // namespace platform
