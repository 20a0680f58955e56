#pragma once

// The kinds of signal that the program tells apart.
namespace platform {

// Whether the default action of `signal_number` ends the process (terminate or
// dump core) and a handler can catch it: so for all such but SIGKILL, and but
// SIGPIPE, which is answered where a write meets it.
bool IsEndingSignal(int signal_number) noexcept;

// Whether `signal_number` stops a job for its terminal (SIGTSTP, SIGTTIN,
// SIGTTOU), unlike SIGSTOP, which comes from elsewhere.
bool IsJobStopSignal(int signal_number) noexcept;

// Whether `signal_number` is one the kernel raises for a bad access or an
// abort of the process's own (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS, SIGTRAP): one that cannot wait to be answered.
bool IsFaultSignal(int signal_number) noexcept;

}  // namespace platform
