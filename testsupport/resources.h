#pragma once

#include <cstddef>

// What a process holds, counted from /proc, for the tests' leak checks.
namespace testsupport {

std::size_t OpenDescriptors();  // counts the listing's own descriptor too
std::size_t Threads();

// The thread count once it has come down to `expected`, or after 5 seconds. A
// joined thread may still be listed for a moment, while the kernel (or an
// emulator) finishes its exit: what counts is that it goes.
std::size_t SettledThreads(std::size_t expected);

}  // namespace testsupport
