#include "platform/streams/chunk_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "platform/streams/output.h"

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

// Runs `body`, failing at once if it has not returned after a generous bound:
// a reader that cannot be stopped must fail the test, not hang the suite.
template <typename Body>
void ReturnsPromptly(Body body) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread runner([&] {
    body();
    returned.set_value();
  });
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "did not return: hung";
    std::_Exit(1);
  }
  runner.join();
}

class ChunkReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakePipe(pipe_), 0);
    ASSERT_EQ(reader_.Start(std::move(pipe_.read_end)), 0);
  }

  [[nodiscard]] std::size_t BytesInPipe() const {
    int count = 0;
    // The write end knows what the pipe holds as well as the read end.
    return ::ioctl(pipe_.write_end.Get(), FIONREAD, &count) == 0 ? static_cast<std::size_t>(count)
                                                                 : 0;
  }
  [[nodiscard]] std::size_t PipeCapacity() const {
    return static_cast<std::size_t>(::fcntl(pipe_.write_end.Get(), F_GETPIPE_SZ));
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

TEST_F(ChunkReaderTest, ABlockNeverSpansTwoReadsOfTheStream) {
  const std::string first = Pattern(1500);
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), first), 0);
  EXPECT_EQ(ReadNext(reader_).bytes, first.substr(0, 1024));
  // The first write has been read whole: the second waits in the pipe while
  // 476 bytes of the first are still to be taken.
  ASSERT_EQ(BytesInPipe(), 0u);
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "second"), 0);
  EXPECT_EQ(ReadNext(reader_).bytes, first.substr(1024));
  EXPECT_EQ(ReadNext(reader_).bytes, "second");
}

TEST_F(ChunkReaderTest, EndsWhenDrainedThoughAStrayStillHoldsTheStream) {
  // As much as the pipe holds: the reader takes one read's worth, the rest
  // waits in the pipe.
  const std::string sent = Pattern(PipeCapacity());
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), sent), 0);
  reader_.EndWhenDrained();  // the write end stays open, as a stray process would keep it
  std::string received;
  ReturnsPromptly([&] {
    for (Delivered delivered; (delivered = ReadNext(reader_)).error.empty();) {
      received += delivered.bytes;
    }
  });
  EXPECT_EQ(received, sent);
}

TEST_F(ChunkReaderTest, EndsWhenDrainedThoughAStrayKeepsWriting) {
  std::atomic<bool> writing{true};
  std::thread stray([&] {
    // Its last write meets a closed pipe: EPIPE for this thread, not SIGPIPE.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    const std::string chunk = Pattern(512);
    while (writing && ::write(pipe_.write_end.Get(), chunk.data(), chunk.size()) > 0) {
    }
  });
  while (BytesInPipe() < 10'000) std::this_thread::sleep_for(1ms);
  reader_.EndWhenDrained();
  std::size_t received = 0;
  ReturnsPromptly([&] {
    for (Delivered delivered; (delivered = ReadNext(reader_)).error.empty();) {
      received += delivered.bytes.size();
    }
  });
  // What the pipe and the reader held when told, and no more than a read's
  // worth of what came after.
  EXPECT_LE(received, PipeCapacity() + 2 * ChunkReader::kStreamReadSize);
  writing = false;
  stray.join();  // the reader has closed the pipe: the stray's writes fail
}

TEST_F(ChunkReaderTest, IsDrainedOnlyOnceAllThatWasWrittenHasBeenTaken) {
  // While bytes wait, in the pipe, on their way into the hand-off or in it,
  // it is not drained, at any instant.
  const std::string sent = Pattern(ChunkReader::kStreamReadSize + 1000);
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), sent), 0);
  std::string taken;
  while (taken.size() < sent.size()) {
    ASSERT_FALSE(reader_.Drained()) << taken.size() << " of " << sent.size() << " taken";
    taken += ReadNext(reader_).bytes;
  }
  EXPECT_EQ(taken, sent);
  ReturnsPromptly([&] {
    while (!reader_.Drained()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "x"), 0);
  EXPECT_FALSE(reader_.Drained());
  EXPECT_EQ(ReadNext(reader_).bytes, "x");
  // Ended, with nothing held: drained for good.
  pipe_.write_end.Reset();
  EXPECT_EQ(ReadNext(reader_).error, ChunkReader::kEndOfStream);
  EXPECT_TRUE(reader_.Drained());
}

}  // namespace
}  // namespace platform
