#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// One log line: the local date and time as "YYYY/MM/DD hh:mm:ss ", then the
// operands with one space between every two of them, then a newline.
std::string FormatLogLine(std::time_t when, std::initializer_list<std::string_view> operands);

// Writes one line, stamped with the current time, to standard error in a single
// write, so that lines from several writers never interleave. A failure to write
// is dropped (there is nowhere left to report it), but a broken pipe ends the
// process (see WriteAll).
void Log(std::initializer_list<std::string_view> operands) noexcept;

}  // namespace platform
