#include "platform/base/error_text.h"

#include <cstring>

namespace platform {

std::string ErrorText(int error) {
  if (const char* description = ::strerrordesc_np(error)) return description;
  return "error " + std::to_string(error);
}

}  // namespace platform
