#include "platform/process/program_search.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// 0 when `candidate` exists, is not a directory and has an execute bit.
int CheckStartable(const std::string& candidate) {
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return EACCES;
  return 0;
}

}  // namespace

std::string CommandSearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

int FindProgram(std::string_view name, std::string_view search_path, std::string& path) {
  if (name.find('/') != std::string_view::npos) {
    std::string candidate(name);
    if (const int error = CheckStartable(candidate)) return error;
    path = std::move(candidate);
    return 0;
  }
  for (;;) {
    const std::size_t colon = search_path.find(':');
    const std::string_view directory = search_path.substr(0, colon);
    std::string candidate = directory.empty() ? std::string(name) : std::string(directory);
    if (!directory.empty()) {
      candidate += '/';
      candidate += name;
    }
    if (CheckStartable(candidate) == 0) {
      path = std::move(candidate);
      return 0;
    }
    if (colon == std::string_view::npos) return ENOENT;
    search_path.remove_prefix(colon + 1);
  }
}

}  // namespace platform
