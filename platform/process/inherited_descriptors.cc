#include "platform/process/inherited_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "platform/base/fd.h"

// Without close_range and /proc nothing lists a process's open descriptors, and
// a close() or fcntl() for every number up to the descriptor limit is out of the
// question where that limit is 2^20 or 2^30. So the table's own size bounds the
// search: select() clamps its descriptor count to it, as every Linux since 2.6
// does (and the kernels without close_range, 3.2 to 5.8, change no more). Below
// that bound, poll() tells the open descriptors from the closed ones (POLLNVAL),
// 256 numbers a call: microseconds for the usual table of 64 to 1024 slots.
//
// Marking the strays close-on-exec in this process, rather than closing them in
// the child, needs no list of them in the spawn's file actions and reaches also
// a descriptor above the current limit. Other threads may open descriptors
// meanwhile: theirs are close-on-exec already, and marking one again changes
// nothing.

namespace platform {

namespace {

enum class Answer { kNotAsked, kYes, kNo };
// Threads that ask at the same time both probe, to the same answer.
std::atomic<Answer> closes_ranges{Answer::kNotAsked};

constexpr int kPollBatch = 256;
constexpr std::size_t kBitsPerWord = sizeof(unsigned long) * CHAR_BIT;

int Poll(pollfd* entries, int count) {
  const auto polled = [&] { return ::poll(entries, static_cast<nfds_t>(count), 0); };
  return RetriedOnInterrupt(polled) < 0 ? errno : 0;
}

int IsOpen(int fd, bool& open) {
  pollfd entry{fd, 0, 0};
  if (const int error = Poll(&entry, 1)) return error;
  open = (entry.revents & POLLNVAL) == 0;
  return 0;
}

// A select() descriptor set for descriptors 0 to `last`, zeroed and mapped
// lazily: the kernel reads no more of it than the table has slots, and only
// the word of the one descriptor added is ever written.
class SelectSet {
 public:
  explicit SelectSet(int last)
      : size_((static_cast<std::size_t>(last) / kBitsPerWord + 1) * sizeof(unsigned long)),
        words_(::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)),
        error_(words_ == MAP_FAILED ? errno : 0) {}
  SelectSet(const SelectSet&) = delete;
  SelectSet& operator=(const SelectSet&) = delete;
  ~SelectSet() {
    if (words_ != MAP_FAILED) ::munmap(words_, size_);
  }

  [[nodiscard]] int Error() const { return error_; }
  // In the kernel's layout: bit fd % kBitsPerWord of word fd / kBitsPerWord.
  void Add(int fd) {
    const auto bit = static_cast<std::size_t>(fd);
    static_cast<unsigned long*>(words_)[bit / kBitsPerWord] |= 1UL << (bit % kBitsPerWord);
  }
  fd_set* Get() { return static_cast<fd_set*>(words_); }

 private:
  std::size_t size_;
  void* words_;
  int error_;
};

// Whether the descriptor table has slot `slot`. A closed slot inside the table
// fails select() with EBADF; one beyond it is clamped away unseen.
int HasSlot(int slot, bool& inside) {
  bool open = false;
  if (const int error = IsOpen(slot, open)) return error;
  if (open) {
    inside = true;
    return 0;
  }
  SelectSet set(slot);
  if (const int error = set.Error()) return error;
  set.Add(slot);
  const int result = RetriedOnInterrupt([&] {
    timeval no_wait{0, 0};
    return ::select(slot + 1, set.Get(), nullptr, nullptr, &no_wait);
  });
  if (result < 0) {
    if (errno != EBADF) return errno;
    inside = true;
    return 0;
  }
  // The slot was looked at only if another thread had opened it meanwhile.
  return IsOpen(slot, inside);
}

// poll() takes no more entries than the descriptor limit.
int PollBatch() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kPollBatch) return kPollBatch;
  return std::max(1, static_cast<int>(limit.rlim_cur));
}

}  // namespace

bool KernelClosesRanges() {
  Answer answer = closes_ranges.load(std::memory_order_relaxed);
  if (answer == Answer::kNotAsked) {
    // Closes nothing: no descriptor has the highest number. Any failure counts
    // as missing, as the C library counts it: an old kernel says ENOSYS, a
    // sandbox that does not know the call may say EPERM.
    answer = ::close_range(~0U, ~0U, 0) == 0 ? Answer::kYes : Answer::kNo;
    closes_ranges.store(answer, std::memory_order_relaxed);
  }
  return answer == Answer::kYes;
}

int DescriptorTableBound(int& bound) {
  for (int size = 64;; size *= 2) {
    bool inside = false;
    if (const int error = HasSlot(size, inside)) return error;
    if (!inside || size > INT_MAX / 2) {
      bound = inside ? INT_MAX : size;
      return 0;
    }
  }
}

int MarkCloseOnExecFrom(int first) {
  int bound = 0;
  if (const int error = DescriptorTableBound(bound)) return error;
  const int batch = PollBatch();
  pollfd entries[kPollBatch];
  for (int base = first; base < bound;) {
    const int count = std::min(batch, bound - base);
    for (int i = 0; i < count; ++i) entries[i] = {base + i, 0, 0};
    if (const int error = Poll(entries, count)) return error;
    for (int i = 0; i < count; ++i) {
      // A descriptor closed since the poll fails with EBADF: nothing to mark.
      if ((entries[i].revents & POLLNVAL) == 0) (void)::fcntl(entries[i].fd, F_SETFD, FD_CLOEXEC);
    }
    base += count;
  }
  return 0;
}

}  // namespace platform
