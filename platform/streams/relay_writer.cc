#include "platform/streams/relay_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/streams/output.h"

namespace platform {

void RelayWriter::Write(std::span<const char> bytes) {
  while (!bytes.empty() && error_ == 0) {
    if (used_ == buffer_.size()) Flush();
    const std::size_t count = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), count);
    used_ += count;
    bytes = bytes.subspan(count);
  }
}

void RelayWriter::Flush() {
  if (used_ == 0) return;
  if (error_ == 0) error_ = WriteAll(fd_, std::string_view(buffer_.data(), used_));
  used_ = 0;
}

}  // namespace platform
