#include "platform/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(int error) {
  // strerrordesc_np rather than strerror: thread-safe, and it does not pull in
  // the message catalogues, which a static build would carry for nothing.
  if (const char* description = ::strerrordesc_np(error)) return description;
  return "error " + std::to_string(error);
}

}  // namespace platform
