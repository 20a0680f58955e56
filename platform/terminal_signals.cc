/*
 * Swaps in SIG_IGN for SIGINT and SIGQUIT on construction, keeping each earlier action, and
 * reinstates them in reverse order on destruction; a signal whose change failed is left alone,
 * having no saved action.
 */
#include "platform/terminal_signals.h"

namespace platform {

namespace {

struct sigaction Ignoring() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return ignore;
}

}  // namespace

TerminalSignalsIgnored::TerminalSignalsIgnored() {
  const struct sigaction ignore = Ignoring();
  interrupt_.valid = ::sigaction(SIGINT, &ignore, &interrupt_.action) == 0;
  quit_.valid = ::sigaction(SIGQUIT, &ignore, &quit_.action) == 0;
}

TerminalSignalsIgnored::~TerminalSignalsIgnored() {
  if (quit_.valid) (void)::sigaction(SIGQUIT, &quit_.action, nullptr);
  if (interrupt_.valid) (void)::sigaction(SIGINT, &interrupt_.action, nullptr);
}

}  // namespace platform
