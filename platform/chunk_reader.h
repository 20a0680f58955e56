#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/fd.h"
#include "platform/thread.h"

namespace platform {

struct ChunkRead {
  std::size_t count;       // bytes delivered into the caller's buffer
  std::string_view error;  // empty, or "EOF" once the end has been reported
};

// Reads a stream without ever waiting for it.
//
// A background thread reads the stream, up to 4096 bytes at a time, and holds
// what one read brought until it has all been taken; Read takes at most one
// block of up to 1024 bytes of it, or nothing, at once. So the blocks never mix
// two reads of the stream, the thread holds at most one read's bytes, and it is
// woken once a read of the stream rather than once a block.
//
// The end of the stream is reported in two steps: the first Read that finds
// the stream ended returns no bytes and no error, every Read after it no bytes
// and the error "EOF".
class ChunkReader {
 public:
  static constexpr std::size_t kBlockSize = 1024;
  static constexpr std::size_t kStreamReadSize = 4096;
  static constexpr std::string_view kEndOfStream = "EOF";

  ChunkReader() = default;
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() { Stop(); }

  // Takes `stream` and starts the background thread. Returns 0 or the errno.
  [[nodiscard]] int Start(Fd stream);

  ChunkRead Read(std::span<char> buffer);

  // Says that the writer the stream was made for has gone. The stream then
  // ends once what it holds from now on has been read, even while a stray
  // process (a daemon the writer left behind, say) still holds it open.
  void EndWhenDrained();

  // Whether all that the stream has brought so far has been taken by Read:
  // nothing is held, nothing is being read, nothing waits in the stream. Exact
  // while the writer is paused (stopped, say); a writer still at work may have
  // written more the moment after.
  bool Drained() noexcept;

  // Ends the background thread, even when it waits on a stream that a stray
  // process keeps open, and closes the stream. Safe to call more than once.
  void Stop();

 private:
  // The background thread's side.
  void ReadStream();
  // One read of the stream into held_, waiting until there is something to
  // read. Returns the count, 0 at the end, or -1 when it failed or was stopped.
  long ReadOnce();
  // Waits until the stream is readable or the thread is woken. Returns false
  // when it cannot wait or was woken to stop.
  bool AwaitReadable();
  // Waits until what held_ holds has been taken. Returns false once stopped.
  bool HandOver(std::size_t count);
  void Close();
  void Wake();

  Fd stream_;
  int stream_number_ = -1;  // stream_'s, for Drained on the caller's thread
  Fd wake_;                 // an eventfd: once written it stays readable and wakes every wait
  Thread reader_;

  // Shared by both threads, under mutex_: held_[begin_, end_) waits to be
  // taken. The thread fills held_ only while nothing waits there.
  Mutex mutex_;
  Condition taken_;
  std::array<char, kStreamReadSize> held_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::atomic<bool> end_when_drained_{false};
  // Set before each read of the stream, cleared once what it brought is in
  // held_ (under mutex_) or when it brought nothing.
  std::atomic<bool> reading_{false};

  // The background thread's own, once it has seen EndWhenDrained.
  bool draining_ = false;
  std::size_t left_to_drain_ = 0;

  // The caller's own.
  bool end_reported_ = false;
};

}  // namespace platform
