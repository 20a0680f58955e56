#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::size_t BufferedReader::Read(char* out, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    const ssize_t count = ReadUnlessWoken(fd_, wake_, buffer_.data(), buffer_.size());
    if (count <= 0) return 0;
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
  }
  const std::size_t delivered = std::min(size, end_ - begin_);
  std::memcpy(out, buffer_.data() + begin_, delivered);
  begin_ += delivered;
  return delivered;
}

}  // namespace platform
