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
// bytes of each a cycle, until the error stream has ended and then the output
// stream too (or, once the child has ended, until what it left there has been
// relayed, whoever else still holds it); the run is logged on standard error,
// and the child's records are dumped on standard output after that.
int Run(std::string_view line) noexcept;

}  // namespace shell
