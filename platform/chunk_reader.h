#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/fd.h"
#include "platform/hand_off.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace platform {

struct ChunkRead {
  std::size_t count;       // bytes delivered into the caller's buffer
  std::string_view error;  // empty, or "EOF" once the end has been reported
};

// Reads a stream without ever waiting for it. A background thread reads the
// stream through a BufferedReader and hands it over in blocks of up to 1024
// bytes; Read takes at most one block, or nothing, at once.
//
// The thread offers all that one read of the stream brought (up to the
// buffered reader's 4096 bytes) at once, and Read carves the blocks out of it:
// the blocks are the same as if the thread offered them one by one, but the
// thread is woken once a read of the stream, not once a block.
//
// The end of the stream is reported in two steps: the first read that finds the
// stream ended returns no bytes and no error, every read after it no bytes and
// the error "EOF".
class ChunkReader {
 public:
  static constexpr std::size_t kBlockSize = 1024;
  static constexpr std::string_view kEndOfStream = "EOF";

  ChunkReader() = default;
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() { Stop(); }

  // Takes `stream` and starts the background thread. Returns 0 or the errno.
  [[nodiscard]] int Start(Fd stream);

  ChunkRead Read(std::span<char> buffer);

  // From now on the stream is still read to its end, but its bytes are dropped,
  // so that a writer on the other side is never held up by a full pipe.
  void Discard();

  // Ends the background thread, even when it waits on a stream that a stray
  // process keeps open, and closes the stream. Safe to call more than once.
  void Stop();

 private:
  void ReadStream();

  Fd stream_;
  WakeEvent wake_;
  HandOff hand_off_;
  Thread reader_;
  bool end_seen_ = false;
};

}  // namespace platform
