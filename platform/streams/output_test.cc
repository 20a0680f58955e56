#include "platform/streams/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "platform/base/fd.h"
#include "platform/streams/relay_writer.h"
#include "testsupport/launch.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(WriteAll, WaitsForRoomOnAFullNonBlockingDescriptorAndLosesNothing) {
  Pipe pipe;
  ASSERT_EQ(MakePipe(pipe), 0);
  ASSERT_EQ(::fcntl(pipe.write_end.Get(), F_SETFL, O_NONBLOCK), 0);
  const std::string sent(1'000'000, 'x');
  std::string received;
  std::thread reader([&] {
    // Only once the pipe is full: the writer must have met EAGAIN by then.
    const int capacity = ::fcntl(pipe.read_end.Get(), F_GETPIPE_SZ);
    int held = 0;
    while (::ioctl(pipe.read_end.Get(), FIONREAD, &held) == 0 && held < capacity) {
      std::this_thread::sleep_for(1ms);
    }
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(pipe.read_end.Get(), buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
  });
  EXPECT_EQ(WriteAll(pipe.write_end.Get(), sent), 0);
  pipe.write_end.Reset();
  reader.join();
  EXPECT_EQ(received.size(), sent.size());
}

TEST(WriteAll, ReportsOtherFailures) {
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.IsOpen());
  EXPECT_EQ(WriteAll(full.Get(), "x"), ENOSPC);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
}

void IgnoreBrokenPipe() { (void)::signal(SIGPIPE, SIG_IGN); }
void BlockBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}
void HandleBrokenPipe() {
  (void)::signal(SIGPIPE, [](int) {});
}
void LeaveBrokenPipe() {}

// A write into a pipe that nobody reads ends the process by SIGPIPE, whatever
// the process had made of that signal.
void WriteToAPipeWithoutReader(void (*prepare)()) {
  prepare();
  int ends[2];
  if (::pipe(ends) != 0) ::_exit(2);
  ::close(ends[0]);
  (void)WriteAll(ends[1], "nobody reads this");
  ::_exit(0);
}

TEST(WriteAllDeathTest, ABrokenPipeEndsTheProcessBySigpipe) {
  // Under an emulator the test program cannot start itself again: fork only.
  GTEST_FLAG_SET(death_test_style, testsupport::Emulated() ? "fast" : "threadsafe");
  for (const auto prepare :
       {LeaveBrokenPipe, IgnoreBrokenPipe, BlockBrokenPipe, HandleBrokenPipe}) {
    EXPECT_EXIT(WriteToAPipeWithoutReader(prepare), testing::KilledBySignal(SIGPIPE), "");
  }
}

class RelayWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ours_.Reset(pair[0]);
    theirs_.Reset(pair[1]);
  }
  // One message for every write that reached the descriptor.
  std::string NextMessage() {
    char buffer[8192];
    const ssize_t count = ::recv(theirs_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return count < 0 ? "<none>" : std::string(buffer, static_cast<std::size_t>(count));
  }

  Fd ours_;
  Fd theirs_;
};

TEST_F(RelayWriterTest, PutsEachFlushedWriteOutAtOnceInOneWrite) {
  RelayWriter writer(ours_.Get());
  writer.Write(std::string_view("abc"));
  writer.Flush();
  EXPECT_EQ(NextMessage(), "abc");
  writer.Write(std::string_view("de"));
  writer.Write(std::string_view("f"));
  EXPECT_EQ(NextMessage(), "<none>") << "nothing leaves before the flush";
  writer.Flush();
  EXPECT_EQ(NextMessage(), "def");
}

TEST_F(RelayWriterTest, SpillsWritesLargerThanItsBuffer) {
  RelayWriter writer(ours_.Get());
  const std::string big(RelayWriter::kSize + 100, 'b');
  writer.Write(big);
  writer.Flush();
  EXPECT_EQ(NextMessage(), big.substr(0, RelayWriter::kSize));
  EXPECT_EQ(NextMessage(), big.substr(RelayWriter::kSize));
}

TEST_F(RelayWriterTest, MakesNoWriteWhenNothingIsBuffered) {
  RelayWriter writer(-1);  // any write here would fail and be kept as the error
  writer.Write({});
  writer.Flush();
  writer.Flush();
  EXPECT_EQ(writer.error(), 0);
}

TEST_F(RelayWriterTest, KeepsTheFirstFailureAndDropsEveryLaterWrite) {
  const int descriptor = ::fcntl(ours_.Get(), F_DUPFD_CLOEXEC, 10);
  {
    Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(::dup3(full.Get(), descriptor, O_CLOEXEC), 0);
  }
  RelayWriter writer(descriptor);
  writer.Write(std::string_view("lost"));
  writer.Flush();
  EXPECT_EQ(writer.error(), ENOSPC);
  // The descriptor works again now; the writer must stay silent all the same.
  ASSERT_GE(::dup3(ours_.Get(), descriptor, O_CLOEXEC), 0);
  writer.Write(std::string_view("dropped"));
  writer.Flush();
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_EQ(NextMessage(), "<none>");
  ::close(descriptor);
}

// To a socket, the writer sends without waiting: a full socket takes nothing
// and the bytes wait in the writer, the socket's own description stays
// blocking, and once the socket is read the rest goes out.
TEST_F(RelayWriterTest, NeverWaitsOnAFullSocket) {
  RelayWriter writer(ours_.Get());
  const std::string block(1024, 's');
  int filled = 0;
  while (::send(ours_.Get(), block.data(), block.size(), MSG_DONTWAIT) > 0) ++filled;
  ASSERT_GT(filled, 0);
  writer.Write(std::string_view("after"));
  writer.Flush();  // would block here, with the socket full, were the send to wait
  EXPECT_EQ(writer.Pending(), 5u);
  EXPECT_EQ(writer.error(), 0);
  EXPECT_EQ(::fcntl(ours_.Get(), F_GETFL) & O_NONBLOCK, 0) << "the socket's description changed";
  for (int i = 0; i < filled; ++i) ASSERT_EQ(NextMessage(), block);
  writer.Flush();
  EXPECT_EQ(writer.Pending(), 0u);
  EXPECT_EQ(NextMessage(), "after");
}

// Over a pipe, the writer writes through a non-blocking description of its
// own: a full pipe takes nothing and the bytes wait in the writer, nothing
// blocks, the shared description stays blocking, and once the pipe is read
// the rest goes out, in order.
TEST(RelayWriterOverAPipe, NeverWaitsAndKeepsWhatAFullPipeCannotTake) {
  Pipe pipe;
  ASSERT_EQ(MakePipe(pipe), 0);
  const int capacity = ::fcntl(pipe.write_end.Get(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  RelayWriter writer(pipe.write_end.Get());
  if (writer.Descriptor() == pipe.write_end.Get())
    GTEST_SKIP() << "no description of its own here (no /proc)";
  const std::string filler(static_cast<std::size_t>(capacity), '.');
  ASSERT_EQ(::write(pipe.write_end.Get(), filler.data(), filler.size()), capacity);
  writer.Write(std::string_view("after"));
  writer.Flush();  // would block here, with the pipe full, were it not its own
  EXPECT_EQ(writer.Pending(), 5u);
  EXPECT_EQ(writer.error(), 0);
  EXPECT_EQ(::fcntl(pipe.write_end.Get(), F_GETFL) & O_NONBLOCK, 0)
      << "the shared description was changed";
  std::string read(static_cast<std::size_t>(capacity), '\0');
  ASSERT_EQ(::read(pipe.read_end.Get(), read.data(), read.size()), capacity);
  writer.Flush();
  EXPECT_EQ(writer.Pending(), 0u);
  char rest[8] = {};
  ASSERT_EQ(::read(pipe.read_end.Get(), rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "after");
}

}  // namespace
}  // namespace platform
