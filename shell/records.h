#pragma once

#include <string>

namespace shell {

// The handle of a started child. A child that was never waited for is killed
// and reaped when its handle goes, so that no path of a run leaves one behind.
struct Process {
  int Pid = 0;
  bool Waited = false;  // waited for, successfully or not: no longer ours to signal

  explicit Process(int pid) : Pid(pid) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
};

// How a child ended, as the wait reported it.
struct ProcessState {
  int Status = 0;  // the wait status

  std::string String() const;  // the exit description
};

// The failure of a child that did not exit with code 0.
struct ExitError {
  ProcessState State;

  std::string Error() const;  // the exit description
};

}  // namespace shell
