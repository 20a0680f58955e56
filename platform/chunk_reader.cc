#include "platform/chunk_reader.h"

#include <array>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/buffered_reader.h"

namespace platform {

int ChunkReader::Start(Fd stream) {
  if (const int error = wake_.Open()) return error;
  stream_ = std::move(stream);
  try {
    reader_ = std::thread(&ChunkReader::ReadStream, this);
  } catch (const std::system_error& failure) {
    return failure.code().value();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

void ChunkReader::ReadStream() {
  BufferedReader reader(stream_.Get(), wake_);
  std::array<char, kBlockSize> block;
  for (;;) {
    const std::size_t count = reader.Read(block.data(), block.size());
    if (count == 0) break;
    if (!hand_off_.Offer({block.data(), count})) return;
  }
  hand_off_.Close();
}

ChunkRead ChunkReader::Read(std::span<char> buffer) {
  const HandOff::Taken taken = hand_off_.Take(buffer);
  if (!taken.closed) return {taken.count, {}};
  if (!end_seen_) {
    end_seen_ = true;
    return {0, {}};
  }
  return {0, kEndOfStream};
}

void ChunkReader::Discard() { hand_off_.Discard(); }

void ChunkReader::Stop() {
  if (reader_.joinable()) {
    hand_off_.Stop();
    wake_.Signal();
    reader_.join();
  }
  stream_.Reset();
}

}  // namespace platform
