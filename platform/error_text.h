#pragma once

#include <string>

namespace platform {

// The text of an errno value ("No such file or directory"), the same whatever
// the locale, so that logs read alike on every device.
std::string ErrorText(int error);

}  // namespace platform
