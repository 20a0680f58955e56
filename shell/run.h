#pragma once

#include <string_view>

namespace shell {

// Runs one command line and reports whether it succeeded: 0 for a child that
// exited with code 0, for an empty line and for the built-in `cd`; -1 for any
// other ending of the child and for a run that could not be carried out.
//
// The line is split on white space, without quoting of any kind. While the
// child runs, what it writes on its standard output and standard error is
// relayed to this process's standard output every 2 milliseconds, at most 1024
// bytes of each a cycle; the run is logged on standard error, and the child's
// records are dumped on standard output once its error stream has ended.
int Run(std::string_view line) noexcept;

}  // namespace shell
