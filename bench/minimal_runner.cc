// Reference for start to exit: the least a runner of this design does. It
// starts the program given (found on PATH) with standard input from the null
// device and its two streams on pipes, relays both every 2 ms until the error
// pipe has ended, which takes the two cycles that the end-of-stream rule
// needs, and waits for the child. Its sleeps have the runner's 1 ns timer
// slack. The reference for the CPU a relayed block adds, too.

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace {

// Relays what is there; false once the stream has ended.
bool RelayOnce(int fd) {
  char buffer[1024];
  const ssize_t count = ::read(fd, buffer, sizeof buffer);
  if (count > 0) return ::write(STDOUT_FILENO, buffer, static_cast<std::size_t>(count)) >= 0;
  return count < 0 && errno == EAGAIN;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int output[2];
  int errors[2];
  // Only the reading ends are non-blocking: the child writes as to any pipe.
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0 ||
      ::fcntl(output[0], F_SETFL, O_NONBLOCK) != 0 ||
      ::fcntl(errors[0], F_SETFL, O_NONBLOCK) != 0) {
    return 1;
  }
  const int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_device, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) return 1;
  ::close(output[1]);
  ::close(errors[1]);
  ::close(null_device);
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  bool error_end_seen = false;
  for (;;) {
    timespec remaining{0, 2'000'000L};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    RelayOnce(output[0]);
    if (RelayOnce(errors[0])) continue;
    if (error_end_seen) break;
    error_end_seen = true;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
