#pragma once

#include <sys/types.h>

namespace platform {

// Whether a signal sent to some process has reached `pid` too, as its
// /proc/PID/status tells: it is stopped, or the signal is pending there, or
// blocked (as it is while a handler of its own answers it).
enum class SignalReach { kReached, kNotReached, kUnknown /* no /proc */ };

SignalReach ReachOf(pid_t pid, int signal_number) noexcept;

}  // namespace platform
