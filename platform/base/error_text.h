#pragma once

#include <string>

namespace platform {

// The text of an errno value ("No such file or directory"), the same whatever
// the locale, so that logs read alike on every device. strerrordesc_np rather
// than strerror: thread-safe, and it does not pull in the message catalogues,
// which a static build would carry for nothing.
std::string ErrorText(int error);

}  // namespace platform
