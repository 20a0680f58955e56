#pragma once

#include <cstddef>

// What a process holds, counted from /proc, for the tests' leak checks.
namespace testsupport {

std::size_t OpenDescriptors();  // counts the listing's own descriptor too
std::size_t Threads();

}  // namespace testsupport
