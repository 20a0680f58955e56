#include "platform/hand_off.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

bool HandOff::Offer(std::span<const char> block) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  if (discarding_) return true;
  const std::size_t size = std::min(block.size(), kCapacity);
  std::memcpy(block_.data(), block.data(), size);
  begin_ = 0;
  end_ = size;
  taken_.Wait(mutex_, [this] { return begin_ == end_ || stopped_; });
  // Stop() may have set it on the consumer's thread while this one waited.
  // cppcheck-suppress knownConditionTrueFalse
  return !stopped_;
}

void HandOff::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

HandOff::Taken HandOff::Take(std::span<char> out) {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    if (begin_ == end_) return {0, closed_};
    count = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), block_.data() + begin_, count);
    begin_ += count;
    if (begin_ != end_) return {count, false};
  }
  // Woken after the lock is free, the producer does not run straight into it
  // and have to sleep a second time.
  taken_.NotifyOne();
  return {count, false};
}

void HandOff::Discard() {
  std::lock_guard lock(mutex_);
  discarding_ = true;
  begin_ = end_;
  taken_.NotifyOne();
}

void HandOff::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  begin_ = end_;
  taken_.NotifyOne();
}

}  // namespace platform
