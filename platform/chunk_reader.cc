#include "platform/chunk_reader.h"

#include <fcntl.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/buffered_reader.h"

namespace platform {

int ChunkReader::Start(Fd stream) {
  if (const int error = wake_.Open()) return error;
  // Non-blocking, so that the thread reads first and waits only when it must.
  const int flags = ::fcntl(stream.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  stream_ = std::move(stream);
  return reader_.Start([](void* self) { static_cast<ChunkReader*>(self)->ReadStream(); }, this);
}

void ChunkReader::ReadStream() {
  BufferedReader reader(stream_.Get(), wake_);
  std::array<char, HandOff::kCapacity> chunk;
  static_assert(HandOff::kCapacity == BufferedReader::kSize);
  for (;;) {
    const std::size_t count = reader.Read(chunk.data(), chunk.size());
    if (count == 0) break;
    if (!hand_off_.Offer({chunk.data(), count})) return;
  }
  hand_off_.Close();
  // Also after a failed read: a writer on the other side then fails at once,
  // where it would otherwise wait forever on a pipe that nobody empties.
  stream_.Reset();
}

ChunkRead ChunkReader::Read(std::span<char> buffer) {
  const HandOff::Taken taken = hand_off_.Take(buffer.first(std::min(buffer.size(), kBlockSize)));
  if (!taken.closed) return {taken.count, {}};
  if (!end_seen_) {
    end_seen_ = true;
    return {0, {}};
  }
  return {0, kEndOfStream};
}

void ChunkReader::Discard() { hand_off_.Discard(); }

void ChunkReader::Stop() {
  if (reader_.Joinable()) {
    hand_off_.Stop();
    wake_.Signal();
    reader_.Join();
  }
  stream_.Reset();
}

}  // namespace platform
