#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, whatever it takes: EINTR is retried, a full
// descriptor is waited on until it has room (at the program's one wait, where
// signals are taken: signal_point.h), and a broken pipe ends the process by
// SIGPIPE (see DieOfBrokenPipe). Returns 0, or the errno of any other failure.
[[nodiscard]] int WriteAll(int fd, std::string_view data);

// Writes what `fd` takes of `data` now, in one write, and sets `written`:
// for a non-blocking descriptor, which takes nothing while it is full.
// EINTR is retried, and a broken pipe ends the process by SIGPIPE. Returns 0,
// also when nothing fitted, or the errno of any other failure.
[[nodiscard]] int WriteWhatFits(int fd, std::string_view data, std::size_t& written);

// The same for a socket, sent to with MSG_DONTWAIT: it never waits, whatever
// the socket's own description says.
[[nodiscard]] int SendWhatFits(int fd, std::string_view data, std::size_t& written);

// Ends the process by SIGPIPE, also when SIGPIPE is ignored or blocked: a reader
// that went away must not see the program carry on as if its output arrived.
// What the process must not leave behind goes first (see EndBySignal).
[[noreturn]] void DieOfBrokenPipe();

}  // namespace platform
