#include "platform/chunk_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/output.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

struct Delivered {
  std::string bytes;
  std::string error;
};

Delivered ReadOnce(ChunkReader& reader) {
  std::array<char, ChunkReader::kBlockSize> buffer;
  const ChunkRead read = reader.Read(buffer);
  return {std::string(buffer.data(), read.count), std::string(read.error)};
}

// Reads until a read delivers bytes or reports an error, as the relay's cycles would.
Delivered ReadNext(ChunkReader& reader) {
  for (;;) {
    Delivered delivered = ReadOnce(reader);
    if (!delivered.bytes.empty() || !delivered.error.empty()) return delivered;
    std::this_thread::sleep_for(1ms);
  }
}

class ChunkReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakePipe(pipe_), 0);
    ASSERT_EQ(reader_.Start(std::move(pipe_.read_end)), 0);
  }

  Pipe pipe_;
  ChunkReader reader_;
};

TEST_F(ChunkReaderTest, AReadNeverWaits) {
  // Nothing written and the stream still open: the read returns at once, empty.
  const Delivered delivered = ReadOnce(reader_);
  EXPECT_EQ(delivered.bytes, "");
  EXPECT_EQ(delivered.error, "");
}

TEST_F(ChunkReaderTest, HandsOverBlocksOfAtMost1024BytesInOrder) {
  const std::string sent = Pattern(3000);
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), sent), 0);
  EXPECT_EQ(ReadNext(reader_).bytes, sent.substr(0, 1024));
  EXPECT_EQ(ReadNext(reader_).bytes, sent.substr(1024, 1024));
  EXPECT_EQ(ReadNext(reader_).bytes, sent.substr(2048));
}

TEST_F(ChunkReaderTest, ReportsTheEndInTwoSteps) {
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "last"), 0);
  pipe_.write_end.Reset();
  EXPECT_EQ(ReadNext(reader_).bytes, "last");
  // Give the reader time to find the end. Whether or not it has, the first
  // read after the last block reports no error: only a later one says "EOF".
  std::this_thread::sleep_for(100ms);
  const Delivered first = ReadOnce(reader_);
  EXPECT_EQ(first.bytes, "");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(ReadNext(reader_).error, "EOF");
  for (int i = 0; i < 3; ++i) {
    const Delivered after = ReadOnce(reader_);
    EXPECT_EQ(after.bytes, "");
    EXPECT_EQ(after.error, "EOF");
  }
}

TEST_F(ChunkReaderTest, AReadSmallerThanTheBlockLeavesTheRestForTheNext) {
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "abcdef"), 0);
  std::array<char, 4> small;
  ChunkRead read{0, {}};
  while ((read = reader_.Read(small)).count == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(std::string(small.data(), read.count), "abcd");
  EXPECT_EQ(ReadNext(reader_).bytes, "ef");
}

TEST_F(ChunkReaderTest, PassesALongStreamWholeAndOnce) {
  const std::string sent = Pattern(300'000);
  std::thread writer([&] {
    (void)WriteAll(pipe_.write_end.Get(), sent);
    pipe_.write_end.Reset();
  });
  std::string received;
  for (Delivered delivered; (delivered = ReadNext(reader_)).error.empty();) {
    EXPECT_LE(delivered.bytes.size(), ChunkReader::kBlockSize);
    received += delivered.bytes;
  }
  writer.join();
  EXPECT_EQ(received, sent);
}

TEST_F(ChunkReaderTest, StopsWhileHoldingABlockThatNobodyTakes) {
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), Pattern(3000)), 0);
  EXPECT_EQ(ReadNext(reader_).bytes.size(), 1024u);  // the reader now holds the next block
  reader_.Stop();
  EXPECT_EQ(ReadOnce(reader_).bytes, "") << "the held block is gone with the reader";
}

TEST_F(ChunkReaderTest, StopsWhileWaitingOnAStreamThatStaysOpen) {
  std::this_thread::sleep_for(10ms);  // let the reader block on the empty pipe
  reader_.Stop();                     // returns although the write end is still open
  reader_.Stop();                     // and again, harmlessly
}

TEST_F(ChunkReaderTest, DiscardingDrainsTheStreamSoTheWriterFinishes) {
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "kept"), 0);
  EXPECT_EQ(ReadNext(reader_).bytes, "kept");
  reader_.Discard();
  // Far more than the pipe, the buffer and the hand-off hold together.
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), Pattern(2'000'000)), 0);
  pipe_.write_end.Reset();
  EXPECT_EQ(ReadNext(reader_).error, "EOF");
}

}  // namespace
}  // namespace platform
