/*
 * Takes the process's descriptor and thread counts from its /proc listings, skipping dot entries,
 * and polls the thread count until it settles.
 */
#include "testsupport/resources.h"

#include <dirent.h>

#include <ctime>

namespace testsupport {

namespace {

std::size_t CountEntries(const char* directory) {
  std::size_t count = 0;
  DIR* listing = ::opendir(directory);
  // Where /proc is not mounted, both counts are 0, so SettledThreads returns at once.
  if (listing == nullptr) return 0;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(listing);
  return count;
}

}  // namespace

std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::size_t Threads() { return CountEntries("/proc/self/task"); }

std::size_t SettledThreads(std::size_t expected) {
  // At most 500 pauses of 10 ms, 5 seconds in all.
  for (int wait = 0; wait < 500 && Threads() > expected; ++wait) {
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return Threads();
}

}  // namespace testsupport
