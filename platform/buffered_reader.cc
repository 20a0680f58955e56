#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::size_t BufferedReader::Read(char* out, std::size_t size) {
  if (size == 0) return 0;
  // Nothing buffered and room for a whole buffer: copying through it would
  // only cost a copy.
  if (begin_ == end_ && size >= buffer_.size()) {
    const ssize_t count = ReadUnlessWoken(fd_, wake_, out, buffer_.size());
    return count <= 0 ? 0 : static_cast<std::size_t>(count);
  }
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
