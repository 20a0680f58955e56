#include "platform/streams/relay_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/streams/output.h"

namespace platform {

namespace {

// A non-blocking description of its own of what `fd` is open on, where that
// is a pipe or a terminal (a file's would not share its offset, and a socket
// cannot be opened so); not open elsewhere, or where it cannot be had.
Fd NonBlockingDescriptionOf(int fd) {
  struct stat shared {};
  if (fd < 0 || ::fstat(fd, &shared) != 0) return {};
  if (!S_ISFIFO(shared.st_mode) && !(S_ISCHR(shared.st_mode) && ::isatty(fd) == 1)) return {};
  char path[32] = "/proc/self/fd/";
  const std::size_t prefix = std::strlen(path);
  char* const end = std::to_chars(path + prefix, path + sizeof path - 1, fd).ptr;
  *end = '\0';
  // O_NOCTTY: a terminal opened here must not become the controlling one.
  Fd own = Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  if (!own.IsOpen() || ::fstat(own.Get(), &opened) != 0 || opened.st_dev != shared.st_dev ||
      opened.st_ino != shared.st_ino || opened.st_rdev != shared.st_rdev) {
    return {};
  }
  return own;
}

bool IsSocket(int fd) {
  struct stat file {};
  return fd >= 0 && ::fstat(fd, &file) == 0 && S_ISSOCK(file.st_mode);
}

}  // namespace

RelayWriter::RelayWriter(int fd)
    : fd_(fd), own_(NonBlockingDescriptionOf(fd)), socket_(!own_.IsOpen() && IsSocket(fd)) {}

void RelayWriter::Write(std::span<const char> bytes) {
  while (!bytes.empty() && error_ == 0) {
    if (used_ == buffer_.size()) FlushAll();
    const std::size_t count = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), count);
    used_ += count;
    bytes = bytes.subspan(count);
  }
}

void RelayWriter::Flush() {
  if (used_ == 0) return;
  if (!NeverWaits()) {
    FlushAll();
    return;
  }
  if (error_ != 0) {
    used_ = 0;
    return;
  }
  std::size_t written = 0;
  const std::string_view data(buffer_.data(), used_);
  error_ = socket_ ? SendWhatFits(fd_, data, written) : WriteWhatFits(own_.Get(), data, written);
  Consume(error_ == 0 ? written : used_);
}

void RelayWriter::FlushAll() {
  if (used_ == 0) return;
  if (error_ == 0) error_ = WriteAll(Descriptor(), std::string_view(buffer_.data(), used_));
  used_ = 0;
}

void RelayWriter::Consume(std::size_t count) {
  std::memmove(buffer_.data(), buffer_.data() + count, used_ - count);
  used_ -= count;
}

}  // namespace platform
