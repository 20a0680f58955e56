#include "platform/streams/chunk_reader.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/base/fd.h"

namespace platform {

int ChunkReader::Start(Fd stream) {
  const int flags = ::fcntl(stream.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  stream_ = std::move(stream);
  return 0;
}

ChunkRead ChunkReader::Read(std::span<char> buffer) {
  delivered_ = false;
  if (begin_ == end_ && !ReadStream()) {
    if (stream_.IsOpen()) return {0, {}};
    if (end_reported_) return {0, kEndOfStream};
    end_reported_ = true;
    return {0, {}};
  }
  const std::size_t count = std::min({buffer.size(), kBlockSize, end_ - begin_});
  std::memcpy(buffer.data(), held_.data() + begin_, count);
  begin_ += count;
  delivered_ = count > 0;
  return {count, {}};
}

void ChunkReader::EndWhenDrained() {
  if (draining_ || !stream_.IsOpen()) return;
  // The writer has gone, so all that is left of it is in the stream now;
  // whatever comes after that is a stray process's and is not waited for.
  draining_ = true;
  int waiting = 0;
  left_to_drain_ = ::ioctl(stream_.Get(), FIONREAD, &waiting) == 0
                       ? static_cast<std::size_t>(waiting)
                       : std::numeric_limits<std::size_t>::max();
}

bool ChunkReader::Drained() const noexcept { return begin_ == end_ && Waiting() == 0; }

std::size_t ChunkReader::Waiting() const noexcept {
  if (!stream_.IsOpen()) return 0;
  int waiting = 0;
  return ::ioctl(stream_.Get(), FIONREAD, &waiting) == 0 ? static_cast<std::size_t>(waiting) : 0;
}

bool ChunkReader::ReadStream() {
  if (!stream_.IsOpen()) return false;
  // Draining, the end is a read's to find: a stray holder keeps poll quiet.
  if (!readable_ && !draining_) return false;
  const std::size_t size = draining_ ? std::min(held_.size(), left_to_drain_) : held_.size();
  ssize_t count = 0;
  if (size > 0)
    count = RetriedOnInterrupt([&] { return ::read(stream_.Get(), held_.data(), size); });
  if (count > 0) {
    if (draining_) left_to_drain_ -= static_cast<std::size_t>(count);
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
    return true;
  }
  // Nothing yet, from a writer that is still there.
  if (count < 0 && errno == EAGAIN && !draining_) return false;
  // The end, a failure, or all that the gone writer left: closed, so that a
  // writer on the other side fails at once rather than wait on a pipe that
  // nobody empties.
  stream_.Reset();
  return false;
}

}  // namespace platform
