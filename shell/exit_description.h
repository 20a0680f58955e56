#pragma once

#include <string>

namespace shell {

// How a signal is named in an exit description: "killed" for 9, and
// "signal " with the number for any number outside 1..31.
std::string DescribeSignal(int signal_number);

// How a child ended, from its wait status: "exit status 3",
// "signal: killed", "signal: aborted (core dumped)", ...
std::string DescribeExit(int wait_status);

// Whether the wait status is the one success: exit code 0.
bool ExitedSuccessfully(int wait_status);

}  // namespace shell
