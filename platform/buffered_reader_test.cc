/*
 * Checks BufferedReader against a real pipe whose read end is non-blocking, with a wake event
 * opened for each test. The cases cover bytes left over between calls, a stream much longer than
 * the buffer, and a wait ended by the wake event alone.
 */
#include "platform/buffered_reader.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <thread>

#include "platform/fd.h"
#include "platform/output.h"

namespace platform {
namespace {

class BufferedReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakePipe(pipe_), 0);
    ASSERT_EQ(::fcntl(pipe_.read_end.Get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(wake_.Open(), 0);
  }
  std::string Read(BufferedReader& reader, std::size_t size) {
    std::string bytes(size, '\0');
    // Cut to the count returned, so an empty string stands for a Read that returned 0.
    bytes.resize(reader.Read(bytes.data(), size));
    return bytes;
  }

  Pipe pipe_;
  WakeEvent wake_;
};

TEST_F(BufferedReaderTest, DeliversFromItsBufferBeforeReadingAgain) {
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "hello world"), 0);
  BufferedReader reader(pipe_.read_end.Get(), wake_);
  EXPECT_EQ(Read(reader, 5), "hello");
  EXPECT_EQ(Read(reader, 3), " wo");
  // 8 of the 11 bytes are taken by now, so "rld" is still buffered when this arrives.
  ASSERT_EQ(WriteAll(pipe_.write_end.Get(), "!"), 0);
  EXPECT_EQ(Read(reader, 100), "rld");  // what was buffered, without waiting for more
  EXPECT_EQ(Read(reader, 100), "!");
  pipe_.write_end.Reset();
  EXPECT_EQ(Read(reader, 100), "");
}

TEST_F(BufferedReaderTest, PassesALongStreamInOrder) {
  std::string sent;
  // The pattern repeats after 23 bytes, which divides neither 1024 nor 4096, so a lost or repeated
  // block shifts the letters after it.
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>('a' + i % 23);
  std::thread writer([&] {
    (void)WriteAll(pipe_.write_end.Get(), sent);
    // Ends the stream; without it the loop below would wait forever for an empty block.
    pipe_.write_end.Reset();
  });
  BufferedReader reader(pipe_.read_end.Get(), wake_);
  std::string received;
  for (std::string block; !(block = Read(reader, 1024)).empty();) {
    EXPECT_LE(block.size(), 1024u);
    received += block;
  }
  writer.join();
  EXPECT_EQ(received, sent);
}

TEST_F(BufferedReaderTest, GivesUpWhenWoken) {
  BufferedReader reader(pipe_.read_end.Get(), wake_);
  std::thread waker([&] { wake_.Signal(); });
  EXPECT_EQ(Read(reader, 10), "");  // the write end is still open: only the wake ends it
  waker.join();
}

}  // namespace
}  // namespace platform
