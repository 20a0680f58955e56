#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/base/fd.h"

namespace platform {

struct ChunkRead {
  std::size_t count;       // bytes delivered into the caller's buffer
  std::string_view error;  // empty, or "EOF" once the end has been reported
};

// Reads a stream without ever waiting for it, on the caller's thread.
//
// The stream is made non-blocking. Read takes at most one block of up to 1024
// bytes of what an earlier read of the stream brought (up to 4096 bytes, held
// until all of it has been taken), or else reads the stream once, or delivers
// nothing when nothing has arrived. So the blocks never mix two reads of the
// stream, and no call waits for the writer.
//
// The end of the stream (end of file, or a failing read) is reported in two
// steps: the first Read that finds the stream ended with nothing held
// returns no bytes and no error, every Read after it no bytes and the error
// "EOF".
class ChunkReader {
 public:
  static constexpr std::size_t kBlockSize = 1024;
  static constexpr std::size_t kStreamReadSize = 4096;
  static constexpr std::string_view kEndOfStream = "EOF";

  ChunkReader() = default;
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Takes `stream` and makes it non-blocking. Returns 0 or the errno.
  [[nodiscard]] int Start(Fd stream);

  ChunkRead Read(std::span<char> buffer);

  // The stream's descriptor, for a poll of the caller's, or -1 once it has
  // ended.
  [[nodiscard]] int Stream() const noexcept { return stream_.IsOpen() ? stream_.Get() : -1; }
  // What such a poll told: a stream with nothing to read (and still open) is
  // not read until told otherwise, which saves a read that would find
  // nothing. Unless told, every Read reads.
  void SetReadable(bool readable) noexcept { readable_ = readable; }
  // Whether the last Read delivered bytes: a stream at work, which the caller
  // may read again at once rather than wait to be told it has more.
  [[nodiscard]] bool Delivered() const noexcept { return delivered_; }

  // Says that the writer the stream was made for has gone. The stream then
  // ends once what it holds now has been read, even while a stray process (a
  // daemon the writer left behind, say) still holds it open.
  void EndWhenDrained();

  // Whether all that the stream has brought so far has been taken by Read:
  // nothing is held and nothing waits in the stream. Exact while the writer
  // is paused (stopped, say); a writer still at work may have written more
  // the moment after.
  [[nodiscard]] bool Drained() const noexcept;

 private:
  // One read of the stream into held_. Returns whether it brought bytes; at
  // the end of the stream, or on a failure, the stream is closed.
  bool ReadStream();
  [[nodiscard]] std::size_t Waiting() const noexcept;

  Fd stream_;
  std::array<char, kStreamReadSize> held_{};
  std::size_t begin_ = 0;  // held_[begin_, end_) waits to be taken
  std::size_t end_ = 0;
  bool draining_ = false;  // EndWhenDrained: only left_to_drain_ more is read
  std::size_t left_to_drain_ = 0;
  bool end_reported_ = false;
  bool readable_ = true;
  bool delivered_ = false;
};

}  // namespace platform
