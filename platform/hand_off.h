#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/thread.h"

namespace platform {

// Passes bytes from one producer thread to one consumer, unbuffered: the
// producer waits until what it offered has been taken, while the consumer only
// ever checks and never waits. An offer may be larger than what the consumer
// takes at a time; the producer is released once all of it has been taken.
class HandOff {
 public:
  static constexpr std::size_t kCapacity = 4096;

  struct Taken {
    std::size_t count;  // bytes copied out
    bool closed;        // nothing was waiting and the producer has closed
  };

  // Producer: offers at most kCapacity bytes and waits until they have all
  // been taken or discarded. Returns false once stopped: the producer ends.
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
  std::array<char, kCapacity> block_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool closed_ = false;
  bool discarding_ = false;
  bool stopped_ = false;
};

}  // namespace platform
