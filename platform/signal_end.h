#pragma once

namespace platform {

// Ends the process by `signal_number`'s default action, whatever its
// disposition and the signal mask were, so that whoever waits for it sees it
// end by that signal. Nothing is left behind: a run's child is killed and
// reaped first, and the terminal's input mode put back.
[[noreturn]] void EndBySignal(int signal_number);

}  // namespace platform
