#pragma once

#include <string>
#include <string_view>

namespace platform {

// The command search path: $PATH, or the system's default when it is unset.
std::string CommandSearchPath();

// Finds the file to start for the program `name`. A name with a slash is a path
// as it stands; any other is looked up along `search_path`, whose elements are
// tried in order (an empty one meaning the current directory), taking the first
// candidate that exists, is not a directory and has an execute bit.
// Returns 0 and sets `path`, or ENOENT when the search found nothing, or for a
// path the reason it cannot be started (ENOENT, EISDIR, EACCES, ...).
[[nodiscard]] int FindProgram(std::string_view name, std::string_view search_path,
                              std::string& path);

}  // namespace platform
