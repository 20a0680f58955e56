#include "platform/chunk_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace platform {

int ChunkReader::Start(Fd stream) {
  int wake;
  while ((wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
    if (errno != EINTR) return errno;
  }
  wake_.Reset(wake);
  // Non-blocking, so that the thread reads first and waits only when it must.
  const int flags = ::fcntl(stream.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  stream_number_ = stream.Get();
  stream_ = std::move(stream);
  return reader_.Start([](void* self) { static_cast<ChunkReader*>(self)->ReadStream(); }, this);
}

ChunkRead ChunkReader::Read(std::span<char> buffer) {
  std::size_t count = 0;
  bool all_taken = false;
  {
    std::lock_guard lock(mutex_);
    if (begin_ == end_) {
      if (!closed_) return {0, {}};
      if (end_reported_) return {0, kEndOfStream};
      end_reported_ = true;
      return {0, {}};
    }
    count = std::min({buffer.size(), kBlockSize, end_ - begin_});
    std::memcpy(buffer.data(), held_.data() + begin_, count);
    begin_ += count;
    all_taken = begin_ == end_;
  }
  // Woken after the lock is free, the thread does not run straight into it
  // and have to sleep a second time.
  if (all_taken) taken_.NotifyOne();
  return {count, {}};
}

void ChunkReader::EndWhenDrained() {
  end_when_drained_.store(true, std::memory_order_release);
  Wake();
}

bool ChunkReader::Drained() noexcept {
  // The stream first, then what the thread holds: bytes that leave the stream
  // in between are then found held, or being read.
  int waiting = 0;
  const bool stream_empty = ::ioctl(stream_number_, FIONREAD, &waiting) != 0 || waiting == 0;
  std::lock_guard lock(mutex_);
  // Once closed, the number may already be another descriptor's.
  if (closed_) return begin_ == end_;
  return stream_empty && begin_ == end_ && !reading_.load();
}

void ChunkReader::Stop() {
  if (reader_.Joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      begin_ = end_;
    }
    taken_.NotifyOne();
    Wake();
    reader_.Join();
  }
  stream_.Reset();
}

void ChunkReader::ReadStream() {
  for (;;) {
    const long count = ReadOnce();
    if (count <= 0 || !HandOver(static_cast<std::size_t>(count))) break;
  }
  Close();
  // Also after a failed read: a writer on the other side then fails at once,
  // where it would otherwise wait forever on a pipe that nobody empties.
  stream_.Reset();
}

long ChunkReader::ReadOnce() {
  for (;;) {
    if (!draining_ && end_when_drained_.load(std::memory_order_acquire)) {
      // The writer has gone, so all that is left of it is in the stream now;
      // whatever comes after that is a stray process's and is not waited for.
      draining_ = true;
      int waiting = 0;
      left_to_drain_ = ::ioctl(stream_.Get(), FIONREAD, &waiting) == 0
                           ? static_cast<std::size_t>(waiting)
                           : std::numeric_limits<std::size_t>::max();
    }
    const std::size_t size = draining_ ? std::min(held_.size(), left_to_drain_) : held_.size();
    if (size == 0) return 0;
    reading_.store(true);
    const ssize_t count = ::read(stream_.Get(), held_.data(), size);
    if (count > 0) {
      if (draining_) left_to_drain_ -= static_cast<std::size_t>(count);
      return count;
    }
    reading_.store(false);
    if (count == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;  // EWOULDBLOCK is the same on Linux
    // Empty after the writer has gone: nothing more of it can come.
    if (draining_) return 0;
    if (!AwaitReadable()) return -1;
  }
}

bool ChunkReader::AwaitReadable() {
  pollfd entries[2] = {{stream_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  while (::poll(entries, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // Woken either to drain what is left, which means reading on, or to stop.
  return entries[1].revents == 0 || end_when_drained_.load(std::memory_order_acquire);
}

bool ChunkReader::HandOver(std::size_t count) {
  std::lock_guard lock(mutex_);
  reading_.store(false);
  if (stopped_) return false;
  begin_ = 0;
  end_ = count;
  taken_.Wait(mutex_, [this] { return begin_ == end_ || stopped_; });
  // Stop() may have set it on the caller's thread while this one waited.
  // cppcheck-suppress knownConditionTrueFalse
  return !stopped_;
}

void ChunkReader::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void ChunkReader::Wake() {
  const std::uint64_t one = 1;
  // The counter is never read back: once non-zero it stays readable, which is
  // all a wait checks. A full counter (EAGAIN) is already signalled.
  while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
