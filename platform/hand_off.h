#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/thread.h"

namespace platform {

// Passes blocks of up to kBlockSize bytes from one producer thread to one
// consumer, one at a time and unbuffered: the producer waits until its block
// has been taken, while the consumer only ever checks and never waits.
class HandOff {
 public:
  static constexpr std::size_t kBlockSize = 1024;

  struct Taken {
    std::size_t count;  // bytes copied out
    bool closed;        // nothing was waiting and the producer has closed
  };

  // Producer: offers one block of at most kBlockSize bytes and waits until it
  // has been taken or discarded. Returns false once stopped: the producer ends.
  bool Offer(std::span<const char> block);
  // Producer: marks the end of the stream.
  void Close();

  // Consumer: copies out what is waiting, at most `out.size()` bytes, at once.
  // What does not fit stays for the next take.
  Taken Take(std::span<char> out);
  // Consumer: from now on blocks are dropped as soon as they are offered.
  void Discard();
  // Drops what is waiting and releases the producer for good; later offers
  // return false at once.
  void Stop();

 private:
  Mutex mutex_;
  Condition taken_;
  std::array<char, kBlockSize> block_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
  bool discarding_ = false;
  bool stopped_ = false;
};

}  // namespace platform
