// The program as a job of a job-control shell, on a pseudo-terminal: the test
// plays the shell (it stops, continues and brings forward as a shell does),
// and a box of the test's own plays dialog. Each row requires the stop, the
// terminal's mode while stopped and after, and the whole output.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/job_shell.h"
#include "testsupport/launch.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::SameMode;
using testsupport::StateOf;

const std::string kLine = "dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70";
const Strings kWholeLog = {"START " + kLine, "Read() count =  0 err =  EOF", "END    " + kLine,
                           "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"};
const std::string kDumpsEnd = "(*shell::ProcessState)(<nil>)";
constexpr int kSeconds = 20;  // for anything to happen: past it, a hang

// What the session wrote on its report pipe, once it has ended (it is killed
// after its bound, and the program it starts does not keep the pipe); the
// pipe is closed after.
std::string ReadToTheEnd(int report) {
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = ::read(report, buffer, sizeof buffer)) != 0;) {
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
    if (count < 0 && errno != EINTR) break;
  }
  ::close(report);
  return text;
}

pid_t ProcessIdIn(const std::string& text) {
  return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Whether `signal_number` is pending for `pid`, as its /proc status tells.
bool Holds(pid_t pid, int signal_number) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  const unsigned long long bit = 1ULL << (signal_number - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if ((std::stoull(line.substr(8), nullptr, 16) & bit) != 0) return true;
    }
  }
  return false;
}

// The first child of `pid`, or 0.
pid_t ChildOf(pid_t pid) {
  const std::string task = std::to_string(pid);
  return ProcessIdIn(ReadFile("/proc/" + task + "/task/" + task + "/children"));
}

std::string Described(int status) {
  if (status == -1) return "no change in time";
  if (WIFSTOPPED(status)) return "stopped by " + std::to_string(WSTOPSIG(status));
  if (WIFSIGNALED(status)) return "killed by " + std::to_string(WTERMSIG(status));
  return "exited " + std::to_string(WEXITSTATUS(status));
}

// The shell, in the session that the terminal belongs to. Its checks end the
// session at the first failure, with the reason and what the terminal showed
// written to `report`.
class JobShell {
 public:
  JobShell(int master, int terminal, int report, fs::path directory)
      : master_(master), terminal_(terminal), report_(report), directory_(std::move(directory)) {}

  // Starts the program as a job, with `environment` on top of the test's; in
  // the background where `background`, as under nohup too where `nohup`; with
  // `ignored` (0: none) ignored from its start.
  void Start(const Strings& environment, bool nohup = false, int ignored = 0) {
    Start(environment, nohup, nohup, ignored);
  }
  void Start(const Strings& environment, bool background, bool nohup, int ignored) {
    before_ = ModeOf(terminal_);
    const std::string log = (directory_ / "log").string();
    const int held_log = held_log_ ? HoldThePipe(log_pipe_, log_filler_left_) : -1;
    const int held_output = held_output_ ? HoldThePipe(output_pipe_, output_filler_left_) : -1;
    Strings argv = testsupport::OwnProgram(testsupport::InstallComplete());
    Strings entries = {"PATH=" + directory_.string() + ":/usr/bin:/bin"};
    entries.insert(entries.end(), environment.begin(), environment.end());
    job_ = testsupport::LaunchJob(terminal_, background, [&](int terminal) {
      if (held_log_) ::close(log_pipe_);
      if (held_output_) ::close(output_pipe_);
      if (nohup) (void)::signal(SIGHUP, SIG_IGN);
      if (ignored != 0) (void)::signal(ignored, SIG_IGN);
      for (const std::string& entry : entries) ::putenv(const_cast<char*>(entry.c_str()));
      const int errors =
          held_log >= 0 ? held_log : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (errors < 0) ::_exit(120);
      ::dup2(terminal, 0);
      ::dup2(held_output >= 0 ? held_output : terminal, 1);
      ::dup2(errors, 2);
      std::vector<char*> words;
      for (std::string& word : argv) words.push_back(word.data());
      words.push_back(nullptr);
      ::execv(words.front(), words.data());
      ::_exit(127);
    });
    if (held_log >= 0) ::close(held_log);
    if (held_output >= 0) ::close(held_output);
  }

  // The program's log goes to a pipe that is full from the start, as a slow
  // console or a log reader that has fallen behind would hold it, until
  // ReleaseTheLog.
  void HoldsTheLog() { held_log_ = true; }
  // From now on the log pipe is emptied into the log file as the terminal
  // is read, but for the bytes that filled it.
  void ReleaseTheLog() { log_released_ = true; }
  // The program's standard output goes to a pipe that is full from the
  // start, as a pager or a reader that has stopped reading holds it, until
  // ReleaseTheOutput.
  void HoldsTheOutput() { held_output_ = true; }
  // From now on what comes through that pipe is read as if the terminal
  // showed it, but for the bytes that filled it.
  void ReleaseTheOutput() { output_released_ = true; }
  // Waits until the box has drawn into the full output: it waits for a key.
  void AwaitOutputHeld() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while ((box_ = ChildOf(job_)) == 0 || StateOf(box_) != "S") {
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for the box to draw into the full output");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until the box, drawn, sleeps in its read of the terminal: nothing
  // else puts it to sleep once it has drawn. A read begun in the foreground
  // goes on in the background; one begun there stops the box.
  void AwaitBoxReading() const { AwaitBoxIn("S", "read the terminal"); }

  // Waits until the program waits on the full log pipe: it is full still,
  // and the program, which has set the keys' mode, is asleep (nothing else
  // puts it to sleep on its way to the first log line).
  void AwaitLogHeld() const {
    int waiting = 0;
    if (::ioctl(log_pipe_, FIONREAD, &waiting) != 0 || waiting < log_filler_left_)
      Fail("the log pipe is not full");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (StateOf(job_) != "S") {
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for the program to wait on the log: " + StateOf(job_));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Reads what the terminal shows until `text` appears past what an earlier
  // wait found.
  void Await(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (;;) {
      if (Shown(text)) return;
      if (std::chrono::steady_clock::now() > deadline) Fail("waiting for \"" + text + "\"");
      Pump(20);
    }
  }

  // Waits for the box to be drawn, and learns its process id.
  void AwaitBox() {
    Await("drawn ");
    const std::size_t number = cursor_;
    Await("\n");
    box_ = ProcessIdIn(seen_.substr(number));
  }

  // Waits for the job to stop, by one of `signals`, then takes the terminal
  // back as a shell does and requires the mode the job was started with (the
  // shell's), or else `mode` (null: none, for a stop that nothing can answer).
  void AwaitStop(std::initializer_list<int> signals) { AwaitStop(signals, &before_); }
  void AwaitStop(std::initializer_list<int> signals, const termios* mode) {
    TakeTheStop(NextChange(), signals, mode);
  }
  // Waits for `text` as Await does, or for the job to stop by SIGTSTP before
  // it shows, taken as AwaitStop takes it: false then.
  bool AwaitOrStop(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (;;) {
      if (Shown(text)) return true;
      int status = 0;
      if (::waitpid(job_, &status, WUNTRACED | WNOHANG) == job_) {
        TakeTheStop(status, {SIGTSTP}, &before_);
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for \"" + text + "\" or for the job to stop");
      Pump(5);
    }
  }
  void TakeTheStop(int status, std::initializer_list<int> signals, const termios* mode) {
    bool expected = false;
    for (const int signal_number : signals) {
      expected = expected || (WIFSTOPPED(status) && WSTOPSIG(status) == signal_number);
    }
    if (!expected) Fail("waiting for the job to stop: " + Described(status));
    // The whole job: the box stops with the program, unless the row splits
    // it by design or the stop is SIGSTOP to the program alone.
    if (whole_ && !(signals.size() == 1 && *signals.begin() == SIGSTOP)) AwaitBoxStoppedIfThere();
    TakeTheTerminal();
    if (mode != nullptr) ExpectMode(*mode, "while the job is stopped");
  }

  void TakeTheTerminal() const {
    if (::tcsetpgrp(terminal_, ::getpgrp()) != 0) Fail("taking the terminal back");
  }
  void Type(const std::string& keys) const {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      Fail("typing");
  }
  void Fg() const {
    if (::tcsetpgrp(terminal_, job_) != 0 || ::kill(-job_, SIGCONT) != 0) Fail("fg");
  }
  void Bg() const {
    if (::kill(-job_, SIGCONT) != 0) Fail("bg");
  }
  void SignalTheProgram(int signal_number) const {
    if (::kill(job_, signal_number) != 0) Fail("kill");
  }
  void SignalTheJob(int signal_number) const {
    if (::kill(-job_, signal_number) != 0) Fail("kill the job");
  }
  void SignalTheBox(int signal_number) const {
    if (::kill(box_, signal_number) != 0) Fail("kill the box");
  }
  // Waits until the program has taken `signal_number`: it is neither pending
  // nor blocked there any more (blocked, it waits to be taken).
  void AwaitSignalTaken(int signal_number) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (Holds(job_, signal_number)) {
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for the program to take signal " + std::to_string(signal_number));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Waits for the box to have stopped.
  void AwaitBoxStopped() const { AwaitBoxIn("T", "stop"); }
  // Waits for the box to be in `state`, as /proc tells, which it reaches
  // once it has done what `to` says.
  void AwaitBoxIn(const std::string& state, const std::string& to) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (StateOf(box_) != state) {
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for the box to " + to + ": " + StateOf(box_));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The same for a box that has not ended (a zombie has), found as the
  // program's child where the row has not seen it drawn.
  void AwaitBoxStoppedIfThere() {
    if (box_ == 0) box_ = ChildOf(job_);
    const std::string state = box_ != 0 ? StateOf(box_) : "gone";
    if (state != "gone" && state != "Z") AwaitBoxStopped();
  }
  void ExpectBoxStopped() const {
    // Stopped before the program, which waits for that.
    if (StateOf(box_) != "T") Fail("the box is not stopped: " + StateOf(box_));
  }
  void SetMode(const termios& mode) const {
    if (::tcsetattr(terminal_, TCSANOW, &mode) != 0) Fail("setting the shell's mode");
  }
  void ExpectMode(const termios& mode, const std::string& when) const {
    if (!SameMode(ModeOf(terminal_), mode)) Fail("the mode is not as it should be " + when);
  }
  [[nodiscard]] const termios& ModeBefore() const { return before_; }
  [[nodiscard]] const std::string& Seen() const { return seen_; }
  // Makes the file `name` in the row's directory (a fault's FAULT_ARMED_BY).
  void Arm(const std::string& name) const {
    if (!std::ofstream(directory_ / name)) Fail("making " + name);
  }
  void SplitsTheJob() { whole_ = false; }

  // Starts another process in the job's group, as the other side of a
  // pipeline is, with the stops blocked, so that one sent to it stays
  // pending where Holds sees it.
  [[nodiscard]] pid_t StartBesideTheProgram() const {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int number : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&stops, number);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t beside = ::fork();
    if (beside == 0) {
      (void)::setpgid(0, job_);
      for (;;) ::pause();
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (beside < 0) Fail("starting a process beside the program");
    (void)::setpgid(beside, job_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (::getpgid(beside) != job_) {
      if (std::chrono::steady_clock::now() > deadline)
        Fail("waiting for the process beside the program to join the job");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return beside;
  }
  [[nodiscard]] pid_t Job() const { return job_; }

  // A key acts at once on the box and is not echoed; "q" ends the box, and
  // the job ends as it should.
  void Finish() {
    AwaitKeysMode();
    Type("x");
    Await("key:x");
    Type("q");
    Await("bye");
    AwaitEnd();
  }

  // Waits for the job to exit 0, then requires the mode it was started with
  // (or else `mode`), the dumps after the box's output (unless awaited
  // already, or discarded by a Ctrl-Z) and the whole log (or else `whole`).
  void AwaitEnd(bool dumps_to_come = true, const termios* mode = nullptr,
                const Strings& whole = kWholeLog) {
    const int status = NextChange();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      Fail("waiting for the end: " + Described(status));
    if (dumps_to_come) Await(kDumpsEnd);
    DrainTheLog();
    if (!SameMode(ModeOf(terminal_), mode != nullptr ? *mode : before_))
      Fail("the mode after the end is not the one it should be");
    const Strings log = testsupport::LogMessages(ReadFile(directory_ / "log"));
    if (log != whole) Fail("the log is not whole:\n" + ReadFile(directory_ / "log"));
  }

  // Sends the program `signal_number` every 50 ms until it stops by it, then
  // takes the terminal back as a shell does and requires the shell's mode.
  void AwaitStopWhileSending(int signal_number) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (;;) {
      SignalTheProgram(signal_number);
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < next) {
        int status = 0;
        if (::waitpid(job_, &status, WUNTRACED | WNOHANG) == job_) {
          if (!WIFSTOPPED(status) || WSTOPSIG(status) != signal_number)
            Fail("waiting for the job to stop: " + Described(status));
          TakeTheTerminal();
          ExpectMode(before_, "while the job is stopped");
          return;
        }
        Pump(5);
      }
      if (std::chrono::steady_clock::now() > deadline) Fail("the job did not stop");
    }
  }

  // Waits for the job to end by `signal_number`, then requires the mode it
  // was started with and `log`.
  void AwaitEndBy(int signal_number, const Strings& log) {
    const int status = NextChange();
    if (!WIFSIGNALED(status) || WTERMSIG(status) != signal_number)
      Fail("waiting for the end by signal " + std::to_string(signal_number) + ": " +
           Described(status));
    DrainTheLog();
    if (!SameMode(ModeOf(terminal_), before_)) Fail("the mode after the end is not the shell's");
    if (testsupport::LogMessages(ReadFile(directory_ / "log")) != log)
      Fail("the log is not as it should be:\n" + ReadFile(directory_ / "log"));
  }

  // The program sets the keys' mode once it has the foreground.
  void AwaitKeysMode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while ((ModeOf(terminal_).c_lflag & (ICANON | ECHO)) != 0) {
      if (std::chrono::steady_clock::now() > deadline) Fail("waiting for the keys' mode");
      Pump(5);
    }
  }

  [[noreturn]] void Fail(const std::string& why) const {
    const std::string states =
        "the program " + StateOf(job_) + ", the box " + (box_ != 0 ? StateOf(box_) : "unknown");
    ::kill(-job_, SIGKILL);
    const std::string report = why + " (" + states + ")\n--- the terminal showed:\n" + seen_ +
                               "\n--- the program logged:\n" + ReadFile(directory_ / "log");
    (void)!::write(report_, report.data(), report.size());
    ::_exit(1);
  }

 private:
  // Whether `text` is shown past what an earlier wait found; the next wait
  // looks past it.
  bool Shown(const std::string& text) {
    const std::size_t found = seen_.find(text, cursor_);
    if (found == std::string::npos) return false;
    cursor_ = found + text.size();
    return true;
  }

  // The job's next stop or end, what it is doing meanwhile being relayed.
  int NextChange() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (;;) {
      int status = 0;
      if (::waitpid(job_, &status, WUNTRACED | WNOHANG) == job_) return status;
      if (std::chrono::steady_clock::now() > deadline) return -1;
      Pump(5);
    }
  }

  // Makes a full pipe, its read end in `read_end`, and `filler` the bytes
  // that fill it; returns its write end for the program.
  int HoldThePipe(int& read_end, int& filler) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) Fail("making a held pipe");
    const int capacity = ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    if (capacity <= 0) Fail("sizing a held pipe");
    const std::string filling(static_cast<std::size_t>(capacity), '.');
    if (::write(ends[1], filling.data(), filling.size()) != capacity) Fail("filling a held pipe");
    read_end = ends[0];
    filler = capacity;
    (void)::fcntl(read_end, F_SETFL, O_NONBLOCK);
    return ends[1];
  }
  // What a released pipe holds, but for what is left of its filler.
  static std::string Drain(int read_end, int& filler_left) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(read_end, buffer, sizeof buffer)) > 0) {
      const int filler = std::min(filler_left, static_cast<int>(count));
      filler_left -= filler;
      text.append(buffer + filler, static_cast<std::size_t>(count - filler));
    }
    return text;
  }
  void DrainTheLog() {
    if (!log_released_) return;
    const std::string text = Drain(log_pipe_, log_filler_left_);
    std::ofstream(directory_ / "log", std::ios::app) << text;
  }

  // Takes what the terminal shows, waiting `milliseconds` at most for it.
  void Pump(int milliseconds) {
    DrainTheLog();
    if (output_released_) seen_ += Drain(output_pipe_, output_filler_left_);
    pollfd output{master_, POLLIN, 0};
    if (::poll(&output, 1, milliseconds) <= 0) return;
    char buffer[4096];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count > 0) seen_.append(buffer, static_cast<std::size_t>(count));
  }

  int master_;
  int terminal_;
  int report_;
  fs::path directory_;
  pid_t job_ = 0;
  pid_t box_ = 0;
  bool whole_ = true;  // every stop of the program stops the box too
  bool held_log_ = false;
  bool log_released_ = false;
  int log_pipe_ = -1;
  int log_filler_left_ = 0;
  bool held_output_ = false;
  bool output_released_ = false;
  int output_pipe_ = -1;
  int output_filler_left_ = 0;
  termios before_{};
  std::string seen_;
  std::size_t cursor_ = 0;
};

void CtrlZAndFg(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.Await("farewell");
  shell.ExpectBoxStopped();
  shell.Fg();
  shell.Await("redrawn");
}

void CtrlZAndFgTwice(JobShell& shell) {
  CtrlZAndFg(shell);
  CtrlZAndFg(shell);
  shell.Finish();
}

void CtrlZAndFgOnce(JobShell& shell) {
  CtrlZAndFg(shell);
  shell.Finish();
}

// Continued in the background, the job stops again as soon as it would read
// or set the terminal, with the shell's mode untouched.
void CtrlZBgAndFg(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.Bg();
  shell.AwaitStop({SIGTTOU, SIGTTIN});
  shell.Fg();
  shell.Await("redrawn");
  shell.Finish();
}

// kill -TSTP to the program alone: the box stops with it.
void StopTheProgramAlone(JobShell& shell) {
  shell.SignalTheProgram(SIGTSTP);
  shell.AwaitStop({SIGTSTP});
  shell.Await("farewell");
  shell.ExpectBoxStopped();
  shell.Fg();
  shell.Await("redrawn");
  shell.Finish();
}

// Stops the program from elsewhere, takes the terminal into a line editor's
// mode, as a shell does, and continues the program in the background.
// Returns that mode.
termios ContinuedInTheLineEditorsMode(JobShell& shell) {
  shell.SignalTheProgram(SIGSTOP);
  shell.AwaitStop({SIGSTOP}, nullptr);
  termios line_editor = shell.ModeBefore();
  line_editor.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  shell.SetMode(line_editor);
  shell.SignalTheProgram(SIGCONT);
  return line_editor;
}

// Continued in the background, the program must leave the shell's mode alone
// and wait for the foreground, where it sets the keys' mode over the shell's
// again.
void StopAndContinueInTheBackground(JobShell& shell) {
  const termios line_editor = ContinuedInTheLineEditorsMode(shell);
  shell.AwaitStop({SIGTTOU, SIGTTIN}, &line_editor);
  shell.SetMode(shell.ModeBefore());
  shell.Fg();
  shell.Finish();
}

// A box that ignores the stop does not keep the program from stopping.
void CtrlZOnABoxThatStaysUp(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.Fg();
  shell.Finish();
}

void CtrlZOnABoxThatEnds(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.Await("farewell");
  shell.Fg();
  shell.AwaitEnd();
}

// Ctrl-Z on a box that has closed its streams, fg, and "q" to end it.
void CtrlZFgAndQuitABoxWithoutStreams(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.ExpectBoxStopped();
  shell.Fg();
  shell.AwaitKeysMode();
  shell.Type("q");
  shell.AwaitEnd(false);
}

// Stopped while the run waits for a box that has closed its streams: once the
// dumps are out (a Ctrl-Z discards what the terminal has not sent yet).
void CtrlZOnABoxWithoutStreams(JobShell& shell) {
  shell.Await(kDumpsEnd);
  CtrlZFgAndQuitABoxWithoutStreams(shell);
}

// Stopped and continued in the background as above, with SIGTTOU ignored, so
// that nothing stops the program there: the box, reading the terminal since
// it was in the foreground, ends in the background, and the mode the shell
// has set meanwhile stays.
void StopAndEndInTheBackground(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.AwaitBoxReading();
  const termios line_editor = ContinuedInTheLineEditorsMode(shell);
  shell.Type("q");
  shell.Await("bye");
  shell.AwaitEnd(true, &line_editor);
}

// Its end cannot be asked about: the stop is made all the same, once the
// run has given up waiting for the box to stop too.
void CtrlZOnABoxWithoutStreamsUnaskable(JobShell& shell) {
  CtrlZFgAndQuitABoxWithoutStreams(shell);
}

// The box stopped by SIGSTOP, from elsewhere: the job is stopped once all
// of it is, so the program stops with the box, by the same signal, and gives
// the shell its prompt, as dialog run directly would; fg brings both back.
void StopTheBoxBySigstop(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.SignalTheBox(SIGSTOP);
  shell.AwaitStop({SIGSTOP});
  shell.ExpectBoxStopped();
  shell.Fg();
  shell.Finish();
}

// Started with SIGTSTP ignored, the program does not stop by the terminal's
// Ctrl-Z, which stops the box alone: once the box is continued, the program
// relays it still.
void CtrlZStopsTheBoxAlone(JobShell& shell) {
  shell.Type("\x1a");
  shell.Await("farewell");
  shell.AwaitBoxStopped();
  shell.SignalTheBox(SIGCONT);
  shell.Await("redrawn");
  shell.Finish();
}

// A stop that comes as the ended box is waited for: the program stops once
// the run is over.
void StoppedAsTheBoxIsWaitedFor(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.Type("q");
  shell.Await("bye");
  shell.AwaitStop({SIGTSTP});
  shell.Fg();
  shell.AwaitEnd();
}

// A stop that comes before the relay: the box stops too.
void StoppedBeforeTheRelay(JobShell& shell) {
  shell.AwaitStop({SIGTSTP});
  shell.Fg();
  shell.Finish();
}

// The same, then a Ctrl-Z on the box, which takes its time to stop: the
// stop that came before the exec was passed on once, so this one is the
// terminal's alone, and the box stops once, not again after fg.
void StoppedBeforeTheRelayThenCtrlZAndFg(JobShell& shell) {
  shell.AwaitStop({SIGTSTP});
  shell.Fg();
  shell.AwaitBox();
  shell.AwaitKeysMode();
  CtrlZAndFgOnce(shell);
}

// Ctrl-Z while the relay waits for room on a full standard output: the job
// stops all the same, within the bound that a stop waits for the relay,
// and once brought back and read again, shows all the box wrote.
void CtrlZWhileTheOutputIsFull(JobShell& shell) {
  shell.AwaitOutputHeld();
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.ReleaseTheOutput();
  shell.Fg();
  shell.Await("drawn ");
  shell.Finish();
}

// A Ctrl-C as the box starts reaches the box, as one a moment later would:
// the box ends by it, and the program logs so and ends as usual.
void CtrlCAsTheBoxStarts(JobShell& shell) {
  shell.AwaitEnd(true, nullptr,
                 {"START " + kLine, kWholeLog[1], "ERROR  signal: interrupt", "END    " + kLine,
                  "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
}

// Ctrl-Z as the keys' mode is set, bg, then a shell's kill of the job
// (SIGTERM, then the continue): the ending that comes with the continue,
// while the program waits for the foreground, is answered first: no box,
// the image flashed all the same, and the end by the signal.
void EndedAfterBgAsTheKeysModeIsSet(JobShell& shell) {
  shell.AwaitStop({SIGTSTP});
  shell.Bg();
  shell.AwaitStop({SIGTTOU});
  shell.SignalTheJob(SIGTERM);
  shell.Bg();
  shell.AwaitEndBy(SIGTERM, {"INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
}

// A terminal stop that reaches the box once the job has the terminal again
// (the kernel checked a read of the box's in the background, and the shell's
// fg came before the stop did): the box is continued, and the job does not
// stop for it. A kill stands in for the kernel's late stop.
void ALateTerminalStopOfTheBox(JobShell& shell) {
  CtrlZAndFg(shell);
  shell.AwaitKeysMode();
  shell.SignalTheBox(SIGTTIN);
  shell.Finish();
}

// The same stop reaching the whole job, the program included, while the
// program is held by SIGSTOP: the box reads in the background, the kernel
// stops the job's group by SIGTTIN, and the shell's fg comes before the
// program takes it. The program finds the job in the foreground again: it
// does not stop for it, and continues the box.
void ALateTerminalStopOfTheWholeJob(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.SignalTheProgram(SIGSTOP);
  shell.AwaitStop({SIGSTOP}, nullptr);
  shell.Type("x");  // read at once; the box's next read is from the background
  shell.AwaitBoxStopped();
  shell.Fg();
  shell.Await("key:x");
  shell.Finish();
}

// SIGTTIN to the program alone, in the foreground after an earlier fg: passed
// on to the box, which stops with it, and the whole job stops.
void SigttinToTheProgramAloneAfterFg(JobShell& shell) {
  CtrlZAndFg(shell);
  shell.AwaitKeysMode();
  shell.SignalTheProgram(SIGTTIN);
  shell.AwaitStop({SIGTTIN});
  shell.Fg();
  shell.Finish();
}

// kill -TSTP to the program, whose box ignores it, so that the program waits
// for the box to stop; a SIGCONT from elsewhere comes meanwhile: the stop
// under way is over, and the program goes on relaying the box to its end.
void AContinueFromElsewhereEndsTheStopUnderWay(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.SignalTheProgram(SIGTSTP);
  shell.AwaitSignalTaken(SIGTSTP);
  shell.SignalTheProgram(SIGCONT);
  shell.Finish();
}

// kill -TSTP to the program twice, while its box answers the stop without
// stopping: the first is passed on, the second is one with the stop under
// way, and the box is not asked again.
void TwoStopsOnABoxThatRefusesThem(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.SignalTheProgram(SIGTSTP);
  shell.Await("refused");
  shell.SignalTheProgram(SIGTSTP);
  shell.AwaitSignalTaken(SIGTSTP);
  shell.AwaitStop({SIGTSTP});
  shell.Fg();
  shell.Finish();
  const std::string& seen = shell.Seen();
  if (seen.find("refused") != seen.rfind("refused")) shell.Fail("the box was asked twice");
}

// Ctrl-Z on a box that takes its time to stop; the program is continued
// alone as it relays the box's leaving (a fault sends the continue as that
// is written), which ends the stop under way. The continue is the job's: the
// box, stopped by then, goes on with the program and redraws; one that stops
// only after the continue stops the job again, whole, and fg brings both
// back. Either way the next Ctrl-Z waits again for the box to stop and for
// all it wrote to be shown.
void AContinueAsTheBoxLeavesThenCtrlZ(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.Arm("armed");
  shell.Type("\x1a");
  shell.Await("farewell");
  shell.AwaitSignalTaken(SIGCONT);
  if (!shell.AwaitOrStop("redrawn")) {
    shell.Fg();
    shell.Await("redrawn");
  }
  CtrlZAndFgOnce(shell);
}

// kill -TSTP to the program again and again, while its box ignores it: the
// stop under way is not put off by the ones that come after it.
void RepeatedStopsOnABoxThatIgnoresThem(JobShell& shell) {
  shell.AwaitStopWhileSending(SIGTSTP);
  shell.Fg();
  shell.Finish();
}

// Ctrl-Z while the first log line waits on the full log pipe: the program
// stops at once, with no box to take along, and once brought back starts
// the box, which it relays in the foreground.
void CtrlZOnTheHeldLogAndBack(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.ReleaseTheLog();
  shell.Fg();
  shell.AwaitBox();
  shell.Finish();
}

// So as the program is about to start the box.
void CtrlZJustBeforeTheBoxStarts(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.AwaitLogHeld();
  CtrlZOnTheHeldLogAndBack(shell);
}

// The same after a continue from elsewhere has been taken as the log line
// waits: the wait goes on where signals are taken, and the Ctrl-Z after it
// still stops the program.
void CtrlZJustBeforeTheBoxStartsAfterAContinue(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.AwaitLogHeld();
  shell.SignalTheProgram(SIGCONT);
  shell.AwaitSignalTaken(SIGCONT);
  shell.AwaitLogHeld();
  CtrlZOnTheHeldLogAndBack(shell);
}

// A Ctrl-Z on a box that ignores it: the stop is made after a bound, or as
// the box ends, and a continue that comes as it is made (sent as the mode is
// put back for it) comes first: the job goes on without stopping.
void AContinueAsTheStopIsMadeComesFirst(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitSignalTaken(SIGTSTP);
  shell.Finish();
}

// Two endings from outside as the program is about to start the box, its
// first log line held on a full log pipe: the first is the one the box is
// passed once it starts, and the one the program ends by, once all is logged.
void EndingsJustBeforeTheBoxStarts(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.AwaitLogHeld();
  shell.SignalTheProgram(SIGTERM);
  shell.AwaitSignalTaken(SIGTERM);
  shell.SignalTheProgram(SIGHUP);
  shell.AwaitSignalTaken(SIGHUP);
  shell.ReleaseTheLog();
  shell.AwaitEndBy(SIGTERM,
                   {"START " + kLine, "Read() count =  0 err =  EOF", "ERROR  signal: terminated",
                    "END    " + kLine, "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
}

// Stopped by Ctrl-Z, the job is ended from the shell in the background, with
// the continue that a timeout or a shell's kill of a stopped job sends after
// the signal: the program does not wait for the foreground again, but closes
// the run, logs it and ends by the signal.
void EndedFromOutsideWhileStopped(JobShell& shell) {
  shell.Type("\x1a");
  shell.AwaitStop({SIGTSTP});
  shell.SignalTheJob(SIGTERM);
  shell.Bg();
  shell.AwaitEndBy(SIGTERM, {"START " + kLine, kWholeLog[1], "ERROR  signal: terminated",
                             "END    " + kLine, "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
}

// kill -TSTP to the program alone as it is about to start the box, in a job
// that holds another process, as a pipeline does: the program stops by
// itself, and the stop reaches nobody else in the job.
void StopTheProgramAloneJustBeforeTheBoxStarts(JobShell& shell) {
  shell.AwaitKeysMode();
  shell.AwaitLogHeld();
  const pid_t beside = shell.StartBesideTheProgram();
  shell.SignalTheProgram(SIGTSTP);
  shell.AwaitStop({SIGTSTP});
  const bool reached = Holds(beside, SIGTSTP);
  ::kill(beside, SIGKILL);
  ::waitpid(beside, nullptr, 0);
  if (reached) shell.Fail("the stop reached another process of the job");
  shell.ReleaseTheLog();
  shell.Fg();
  shell.AwaitBox();
  shell.Finish();
}

// A box that has put itself in a process group of its own reads the
// terminal, which the job's group has: the terminal stops it by SIGTTIN, a
// stop that did not come late, and the job stops with it. fg does not reach
// that group: the box is killed, and the run ends with it.
void TheBoxApartStoppedByTheTerminal(JobShell& shell) {
  shell.AwaitStop({SIGTTIN});
  shell.SignalTheBox(SIGKILL);
  shell.Fg();
  shell.AwaitEnd(true, nullptr,
                 {"START " + kLine, kWholeLog[1], "ERROR  signal: killed", "END    " + kLine,
                  "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
}

struct JobCase {
  const char* name;
  const char* box;      // how the box answers SIGTSTP: see test-child's box action
  bool faults;          // the row needs the fault-injection library
  bool stops_at_once;   // before the box has drawn
  Strings environment;  // on top of the PATH that finds the box
  tcflag_t cleared;     // local modes the shell has off before the job starts
  tcflag_t set;         // local modes it has on
  void (*play)(JobShell&);
  int ignored = 0;           // a signal the program is started with ignored, or 0
  bool splits = false;       // the program stops without the box, by design
  bool held_log = false;     // the log goes to a pipe that is full until the row releases it
  bool held_output = false;  // so does standard output
};
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class JobStops : public testing::TestWithParam<JobCase> {};

TEST_P(JobStops, StopAsAWholeAndComeBackWithTheKeysModeAndAllTheOutput) {
  const JobCase& c = GetParam();
  if (c.faults && testsupport::FaultInjection().empty())
    GTEST_SKIP() << "no interposition here: the build is static or sanitized, or runs under "
                    "user-mode emulation";
  const int master = testsupport::OpenPseudoTerminal();
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const testsupport::TempDir temp;
  testsupport::WriteScript(temp.path() / "dialog",
                           "exec " + testsupport::OwnCommandLine(testsupport::TestChild(),
                                                                 {"box:" + std::string(c.box)}));
  Strings environment;
  // @DIR@: the row's own directory.
  for (std::string entry : c.environment) {
    if (const std::size_t at = entry.find("@DIR@"); at != std::string::npos)
      entry.replace(at, 5, temp.path().string());
    environment.push_back(entry);
  }
  if (c.faults) environment.push_back("LD_PRELOAD=" + testsupport::FaultInjection());
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int status = testsupport::InASessionOnATerminal(master, [&](int terminal) {
    ::close(report[0]);
    termios mode = ModeOf(terminal);
    mode.c_lflag &= ~c.cleared;
    mode.c_lflag |= c.set;
    if (::tcsetattr(terminal, TCSANOW, &mode) != 0) ::_exit(94);
    JobShell shell(master, terminal, report[1], temp.path());
    if (c.splits) shell.SplitsTheJob();
    if (c.held_log) shell.HoldsTheLog();
    if (c.held_output) shell.HoldsTheOutput();
    shell.Start(environment, false, c.ignored);
    if (!c.stops_at_once) shell.AwaitBox();
    c.play(shell);
  });
  ::close(report[1]);
  const std::string failure = ReadToTheEnd(report[0]);
  ::close(master);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Described(status);
}

const std::string kSecondStop = "FAULT_SIGNAL=" + std::to_string(SIGTSTP);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    AtAShell, JobStops,
    testing::Values(
        JobCase{"CtrlZAndFgTwice", "curses", false, false, {}, 0, 0, CtrlZAndFgTwice},
        JobCase{"BgThenFg", "curses", false, false, {}, 0, 0, CtrlZBgAndFg},
        JobCase{"BgThenFgWithTostop", "curses", false, false, {}, 0, TOSTOP, CtrlZBgAndFg},
        JobCase{"TheProgramAloneStopped", "curses", false, false, {}, 0, 0, StopTheProgramAlone},
        JobCase{"StoppedAndContinuedInTheBackground", "curses", false, false, {}, 0, 0,
                StopAndContinueInTheBackground},
        JobCase{"StoppedAndEndedInTheBackgroundIgnoringSigttou", "curses", false, false, {}, 0, 0,
                StopAndEndInTheBackground, SIGTTOU},
        JobCase{"TheBoxIgnoresTheStop", "ignore", false, false, {}, 0, 0, CtrlZOnABoxThatStaysUp,
                0, true},
        JobCase{"RepeatedStopsOnABoxThatIgnoresThem", "ignore", false, false, {}, 0, 0,
                RepeatedStopsOnABoxThatIgnoresThem, 0, true},
        JobCase{"CtrlZJustBeforeTheBoxStarts", "curses", false, true, {}, 0, 0,
                CtrlZJustBeforeTheBoxStarts, 0, false, true},
        JobCase{"CtrlZJustBeforeTheBoxStartsAfterAContinue", "curses", false, true, {}, 0, 0,
                CtrlZJustBeforeTheBoxStartsAfterAContinue, 0, false, true},
        JobCase{"EndingsJustBeforeTheBoxStarts", "curses", false, true, {}, 0, 0,
                EndingsJustBeforeTheBoxStarts, 0, false, true},
        JobCase{"AContinueAsTheStopIsMadeComesFirst", "ignore", true, false,
                {"FAULT_CALL=tcsetattr", "FAULT_NTH=2", "FAULT_SIGNAL=" + std::to_string(SIGCONT)},
                0, 0, AContinueAsTheStopIsMadeComesFirst},
        JobCase{"EndedFromOutsideWhileStopped", "curses", false, false, {}, 0, 0,
                EndedFromOutsideWhileStopped},
        JobCase{"SigttinToTheProgramAloneAfterFg", "curses", false, false, {}, 0, 0,
                SigttinToTheProgramAloneAfterFg},
        JobCase{"AContinueFromElsewhereEndsTheStopUnderWay", "ignore", false, false, {}, 0, 0,
                AContinueFromElsewhereEndsTheStopUnderWay},
        // The job stops once the box has stopped too and all it wrote on
        // the way is shown, however long the box takes, within a bound.
        JobCase{"TheBoxTakesItsTimeToStop", "slow", false, false, {}, 0, 0, CtrlZAndFgOnce},
        JobCase{"TheBoxEndsOnTheStop", "exit", false, false, {}, 0, 0, CtrlZOnABoxThatEnds},
        JobCase{"TheBoxClosedItsStreams", "closed", false, false, {}, 0, 0,
                CtrlZOnABoxWithoutStreams},
        JobCase{"TheBoxClosedItsStreamsAndCannotBeAskedAbout", "closed", true, false,
                {"FAULT_CALL=waitid", "FAULT_ERRNO=EINVAL", "FAULT_TIMES=1000000"}, 0, 0,
                CtrlZOnABoxWithoutStreamsUnaskable},
        JobCase{"ALateTerminalStopOfTheBox", "curses", false, false, {}, 0, 0,
                ALateTerminalStopOfTheBox},
        JobCase{"ALateTerminalStopOfTheWholeJob", "curses", false, false, {}, 0, 0,
                ALateTerminalStopOfTheWholeJob},
        JobCase{"TheBoxAloneStoppedBySigstopStopsTheJob", "curses", false, false, {}, 0, 0,
                StopTheBoxBySigstop},
        JobCase{"CtrlZWhileTheOutputIsFull", "curses", false, true, {}, 0, 0,
                CtrlZWhileTheOutputIsFull, 0, false, false, true},
        // A Ctrl-Z as the box starts: before the clone, it reaches the
        // program alone; between the clone and the exec, the child discards
        // it. Either way the program passes it on, and the job stops whole.
        JobCase{"CtrlZJustBeforeTheClone", "curses", true, true,
                {"FAULT_CALL=clone", "FAULT_AT=before", "FAULT_BY=terminal", kSecondStop}, 0, 0,
                StoppedBeforeTheRelay},
        JobCase{"CtrlZBetweenTheCloneAndTheExec", "curses", true, true,
                {"FAULT_CALL=clone", "FAULT_AT=child", "FAULT_BY=terminal", kSecondStop}, 0, 0,
                StoppedBeforeTheRelay},
        JobCase{"CtrlCJustBeforeTheClone", "curses", true, true,
                {"FAULT_CALL=clone", "FAULT_AT=before", "FAULT_BY=terminal",
                 "FAULT_SIGNAL=" + std::to_string(SIGINT)},
                0, 0, CtrlCAsTheBoxStarts},
        JobCase{"CtrlCBetweenTheCloneAndTheExec", "curses", true, true,
                {"FAULT_CALL=clone", "FAULT_AT=child", "FAULT_BY=terminal",
                 "FAULT_SIGNAL=" + std::to_string(SIGINT)},
                0, 0, CtrlCAsTheBoxStarts},
        JobCase{"EndedAfterBgAsTheKeysModeIsSet", "curses", true, true,
                {"FAULT_CALL=tcsetattr", kSecondStop}, 0, 0, EndedAfterBgAsTheKeysModeIsSet},
        JobCase{"TheProgramStartedIgnoringCtrlZ", "curses", false, false, {}, 0, 0,
                CtrlZStopsTheBoxAlone, SIGTSTP},
        JobCase{"AStopAsTheBoxIsWaitedFor", "curses", true, false,
                {"FAULT_CALL=waitpid", kSecondStop}, 0, 0, StoppedAsTheBoxIsWaitedFor},
        // An earlier program left the terminal's signals off: the keys' mode
        // has them on, as dialog's own has, and the mode before comes back.
        JobCase{"SignalsLeftOff", "curses", false, false, {}, ISIG, 0, CtrlZAndFgOnce},
        // A second SIGTSTP as the mode is put back for the stop is one with
        // it: the program does not stop again after fg.
        JobCase{"ASecondStopDuringTheStop", "curses", true, false,
                {"FAULT_CALL=tcsetattr", "FAULT_NTH=2", kSecondStop}, 0, 0, CtrlZAndFgOnce},
        JobCase{"AStopRightAfterTheBoxStarted", "curses", true, true,
                {"FAULT_CALL=clone", kSecondStop}, 0, 0, StoppedBeforeTheRelay},
        JobCase{"CtrlZBetweenTheCloneAndTheExecThenOnTheBox", "slow", true, true,
                {"FAULT_CALL=clone", "FAULT_AT=child", "FAULT_BY=terminal", kSecondStop}, 0, 0,
                StoppedBeforeTheRelayThenCtrlZAndFg},
        JobCase{"TwoStopsOnABoxThatRefusesThem", "refuse", false, false, {}, 0, 0,
                TwoStopsOnABoxThatRefusesThem, 0, true},
        // The keys' mode cannot be set again after the first fg: it is
        // after the next one.
        JobCase{"TheKeysModeFailsToComeBackOnce", "curses", true, false,
                {"FAULT_CALL=tcsetattr", "FAULT_NTH=3", "FAULT_ERRNO=EIO"}, 0, 0,
                CtrlZAndFgTwice},
        JobCase{"AContinueAsTheBoxLeavesThenCtrlZ", "slow", true, false,
                {"FAULT_CALL=write", "FAULT_FD=stdout", "FAULT_ARMED_BY=@DIR@/armed",
                 "FAULT_SIGNAL=" + std::to_string(SIGCONT)},
                0, 0, AContinueAsTheBoxLeavesThenCtrlZ},
        // A terminal stop sent to the box alone before its exec is
        // discarded there: it is not the job's, and the box starts.
        JobCase{"ASigttinToTheBoxAloneBetweenTheCloneAndTheExec", "curses", true, false,
                {"FAULT_CALL=clone", "FAULT_AT=child", "FAULT_SIGNAL=" + std::to_string(SIGTTIN)},
                0, 0, CtrlZAndFgOnce},
        JobCase{"TheProgramAloneStoppedJustBeforeTheBoxStarts", "curses", false, true, {}, 0, 0,
                StopTheProgramAloneJustBeforeTheBoxStarts, 0, false, true},
        JobCase{"TheBoxInAGroupOfItsOwnStoppedByTheTerminal", "apart", false, false, {}, 0, 0,
                TheBoxApartStoppedByTheTerminal}),
    [](const testing::TestParamInfo<JobCase>& instance) { return instance.param.name; });
// clang-format on

// In a child: the program on `terminal`, its log to `log`, with `path` (an
// environment entry) on top of the test's.
[[noreturn]] void ExecTheProgram(int terminal, const std::string& log, const std::string& path,
                                 Strings argv) {
  const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors < 0) ::_exit(120);
  ::dup2(terminal, 0);
  ::dup2(terminal, 1);
  ::dup2(errors, 2);
  ::putenv(const_cast<char*>(path.c_str()));
  std::vector<char*> words;
  for (std::string& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  ::execv(words.front(), words.data());
  ::_exit(127);
}

// Plays `play` as the shell of a session on a new pseudo-terminal, with the
// curses box as dialog, and requires that the shell found all as it should be.
// Returns false where there is no pseudo-terminal here.
template <typename Play>
bool PlayedInASession(Play play, const std::string& what = "") {
  const int master = testsupport::OpenPseudoTerminal();
  if (master < 0) return false;
  const testsupport::TempDir temp;
  testsupport::WriteScript(
      temp.path() / "dialog",
      "exec " + testsupport::OwnCommandLine(testsupport::TestChild(), {"box:curses"}));
  int report[2];
  EXPECT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int status = testsupport::InASessionOnATerminal(master, [&](int terminal) {
    ::close(report[0]);
    JobShell shell(master, terminal, report[1], temp.path());
    play(shell);
  });
  ::close(report[1]);
  EXPECT_EQ(ReadToTheEnd(report[0]), "") << what;
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << Described(status);
  return true;
}

// Started in the background, the program waits for the foreground, stopped
// before the box; then an ending comes from outside, with the continue that a
// timeout sends after it: no box is started, the image is flashed all the same
// (both success lines are logged), and the program ends by the signal.
TEST(JobStopsAtAShell, EndedBeforeTheBoxItLogsTheSuccessAndEndsByTheSignal) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGUSR1}) {
    const bool played = PlayedInASession(
        [signal_number](JobShell& shell) {
          shell.Start({}, true, false, 0);
          shell.AwaitStop({SIGTTOU});
          shell.SignalTheProgram(signal_number);
          shell.Bg();
          shell.AwaitEndBy(signal_number, {"INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
        },
        std::to_string(signal_number) + ": ");
    if (!played) GTEST_SKIP() << "no pseudo-terminal here";
  }
}

// Started in the background, the program waits for the foreground, stopped
// before the box; continued there by bg, it waits again, stopped again, and
// once brought forward starts the box with the keys' mode.
TEST(JobStopsAtAShell, StartedInTheBackgroundAndContinuedThereItWaitsForTheForegroundAgain) {
  const bool played = PlayedInASession([](JobShell& shell) {
    shell.Start({}, true, false, 0);
    shell.AwaitStop({SIGTTOU});
    shell.Bg();
    shell.AwaitStop({SIGTTOU});
    shell.Fg();
    shell.AwaitBox();
    shell.Finish();
  });
  if (!played) GTEST_SKIP() << "no pseudo-terminal here";
}

// Started in the background under nohup, the program waits for the
// foreground; then its shell exits, and the terminal stays, as a serial
// line's does: nobody can bring the program forward any more, and it must go
// on without the keys' mode, neither spinning nor touching the terminal.
TEST(JobStopsAtAShell, AProgramWaitingForTheForegroundGoesOnOnceItsShellHasGone) {
  const int master = testsupport::OpenPseudoTerminal();
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const testsupport::TempDir temp;
  testsupport::WriteScript(
      temp.path() / "dialog",
      "exec " + testsupport::OwnCommandLine(testsupport::TestChild(), {"box:curses"}));
  // The program, orphaned, becomes this process's child to wait for.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    GTEST_SKIP()
        << "no child subreaper here (user-mode emulation): the orphan could not be waited for";
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  rusage before{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &before), 0);
  const int shell_status = testsupport::InASessionOnATerminal(master, [&](int terminal) {
    ::close(report[0]);
    JobShell shell(master, terminal, report[1], temp.path());
    shell.Start({}, true);
    shell.AwaitStop({SIGTTOU});
    const std::string job = "job " + std::to_string(shell.Job());
    (void)!::write(report[1], job.data(), job.size());
  });
  ::close(report[1]);
  const std::string told = ReadToTheEnd(report[0]);
  ASSERT_TRUE(WIFEXITED(shell_status) && WEXITSTATUS(shell_status) == 0) << told;
  ASSERT_EQ(told.rfind("job ", 0), 0u) << told;
  const pid_t program = ProcessIdIn(told.substr(4));
  const int status = testsupport::AwaitChange(program, kSeconds);
  if (status == -1) ::kill(program, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_NE(status, -1) << "still waiting for the foreground, in state " << StateOf(program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Described(status);
  rusage after{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &after), 0);
  const auto seconds = static_cast<double>(after.ru_utime.tv_sec + after.ru_stime.tv_sec -
                                           before.ru_utime.tv_sec - before.ru_stime.tv_sec);
  EXPECT_LT(seconds, 5.0) << "CPU spent while waiting";
  EXPECT_EQ(testsupport::LogMessages(ReadFile(temp.path() / "log")), kWholeLog);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  EXPECT_NE(ModeOf(terminal).c_lflag & ICANON, 0u) << "the mode was changed";
  ::close(terminal);
  ::close(master);
}

// In a process group that nobody started as a job (its parent gone, as after
// a script that started it and ended), the kernel stops nothing by a job
// stop: the box, in a group of its own, is stopped by the terminal as it
// reads, and the program's stop with it is discarded. Running on, the
// program sets the keys' mode again, as after a continue.
TEST(JobStopsAtAShell, InAnOrphanedGroupAStopThatDoesNotStopSetsTheKeysModeAgain) {
  const int master = testsupport::OpenPseudoTerminal();
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const testsupport::TempDir temp;
  const fs::path go = temp.path() / "go";
  testsupport::WriteScript(
      temp.path() / "dialog",
      "exec " + testsupport::OwnCommandLine(testsupport::TestChild(),
                                            {"await:" + go.string(), "box:apart"}));
  // The program, orphaned, becomes this process's child to wait for.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    GTEST_SKIP()
        << "no child subreaper here (user-mode emulation): the orphan could not be waited for";
  const std::string log = (temp.path() / "log").string();
  const std::string path = "PATH=" + temp.path().string() + ":/usr/bin:/bin";
  Strings argv = testsupport::OwnProgram(testsupport::InstallComplete());
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int shell_status = testsupport::InASessionOnATerminal(master, [&](int terminal) {
    ::close(report[0]);
    const termios before = ModeOf(terminal);
    pid_t program = 0;
    std::string seen;
    const auto fail = [&](const std::string& why) {
      if (program > 0) ::kill(program, SIGKILL);
      const std::string text = why + "\n--- the terminal showed:\n" + seen +
                               "\n--- the program logged:\n" + ReadFile(log);
      (void)!::write(report[1], text.data(), text.size());
      ::_exit(1);
    };
    const auto await_mode = [&](bool keys, const std::string& what) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
      while (keys != ((ModeOf(terminal).c_lflag & (ICANON | ECHO)) == 0)) {
        if (std::chrono::steady_clock::now() > deadline) fail("waiting for " + what);
        pollfd output{master, POLLIN, 0};
        if (::poll(&output, 1, 5) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count > 0) seen.append(buffer, static_cast<std::size_t>(count));
      }
    };
    int told[2];
    if (::pipe(told) != 0) fail("making a pipe");
    // A group of its own in the foreground, whose leader starts the program
    // and ends: nobody in the session is left to continue the group.
    const pid_t launcher = ::fork();
    if (launcher == 0) {
      (void)::setpgid(0, 0);
      (void)::signal(SIGTTOU, SIG_IGN);
      if (::tcsetpgrp(terminal, ::getpgrp()) != 0) ::_exit(121);
      (void)::signal(SIGTTOU, SIG_DFL);
      const pid_t started = ::fork();
      if (started == 0) {
        ExecTheProgram(terminal, log, path, argv);
      }
      (void)!::write(told[1], &started, sizeof started);
      ::_exit(0);
    }
    ::close(told[1]);
    if (testsupport::AwaitChange(launcher, kSeconds) == -1) fail("waiting for the launcher");
    if (::read(told[0], &program, sizeof program) != sizeof program || program <= 0)
      fail("no program started");
    await_mode(true, "the keys' mode");
    // Given another mode meanwhile, the terminal tells when the program
    // takes the keys' mode again.
    termios line_editor = before;
    line_editor.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::signal(SIGTTOU, SIG_IGN);  // from the background, as a shell does
    if (::tcsetattr(terminal, TCSANOW, &line_editor) != 0) fail("setting a mode");
    const std::ofstream touched(go);
    await_mode(true, "the keys' mode again");
    const pid_t box = ChildOf(program);
    if (box <= 0 || StateOf(box) != "T") fail("the box is not stopped");
    (void)::kill(box, SIGKILL);
    // The session stays until the program has ended: its end would hang it up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (std::string state; (state = StateOf(program)) != "Z" && state != "gone";) {
      if (std::chrono::steady_clock::now() > deadline) fail("waiting for the end: " + state);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string job = "job " + std::to_string(program);
    (void)!::write(report[1], job.data(), job.size());
  });
  ::close(report[1]);
  const std::string told = ReadToTheEnd(report[0]);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(shell_status) && WEXITSTATUS(shell_status) == 0) << told;
  ASSERT_EQ(told.rfind("job ", 0), 0u) << told;
  const pid_t program = ProcessIdIn(told.substr(4));
  const int status = testsupport::AwaitChange(program, kSeconds);
  if (status == -1) ::kill(program, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Described(status);
  EXPECT_EQ(testsupport::LogMessages(ReadFile(temp.path() / "log")),
            (Strings{"START " + kLine, kWholeLog[1], "ERROR  signal: killed", "END    " + kLine,
                     "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"}));
}

// Started in the background, the program waits for the foreground; asked to
// end meanwhile, and then brought forward, it takes the ending before the box
// starts: no box and no run, the success logged, and the end by that signal.
TEST(JobStopsAtAShell, AnEndingWhileTheProgramWaitsForTheForegroundSkipsTheBox) {
  const bool played = PlayedInASession([](JobShell& shell) {
    shell.Start({}, true);
    shell.AwaitStop({SIGTTOU});
    shell.SignalTheProgram(SIGTERM);  // waits, blocked, while the program is stopped
    shell.Fg();
    shell.AwaitEndBy(SIGTERM, {"INSTALL SUCCEEDED", "INSTALL SUCCEEDED"});
  });
  if (!played) GTEST_SKIP() << "no pseudo-terminal here";
}

// The terminal hangs up (its other side closed) under a program that leads
// its session: the kernel's SIGHUP is an ending like one sent from outside,
// passed on to the box, and the program ends by it once the run is logged.
TEST(TheTerminal, HangingUpEndsTheProgramByItOnceTheBoxIsClosedAndTheRunLogged) {
  const int master = testsupport::OpenPseudoTerminal();
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const testsupport::TempDir temp;
  // A box that reads nothing, so that it learns of the hang-up from the
  // program alone.
  testsupport::WriteScript(temp.path() / "dialog",
                           "exec " + testsupport::OwnCommandLine(testsupport::TestChild(),
                                                                 {"out:drawn", "sleep:60000"}));
  const std::string log = (temp.path() / "log").string();
  const std::string path = "PATH=" + temp.path().string() + ":/usr/bin:/bin";
  Strings argv = testsupport::OwnProgram(testsupport::InstallComplete());
  const pid_t program = ::fork();
  if (program == 0) {
    testsupport::StartClean();
    ::setsid();
    // Opened by a session leader without one, it becomes the controlling terminal.
    const int terminal = ::open(::ptsname(master), O_RDWR);
    if (terminal < 0) ::_exit(120);
    ExecTheProgram(terminal, log, path, argv);
  }
  // The box drawn, the terminal's other side goes.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  while (seen.find("drawn") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd output{master, POLLIN, 0};
    if (::poll(&output, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count > 0) seen.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(master);
  const int status = testsupport::AwaitChange(program, kSeconds);
  if (status == -1 || WIFSTOPPED(status)) {
    ::kill(program, SIGKILL);
    (void)testsupport::AwaitChange(program, kSeconds);
  }
  ASSERT_NE(seen.find("drawn"), std::string::npos) << "the box was not drawn: " << seen;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << Described(status);
  EXPECT_EQ(testsupport::LogMessages(ReadFile(log)),
            (Strings{"START " + kLine, "Read() count =  0 err =  EOF", "ERROR  signal: hangup",
                     "END    " + kLine, "INSTALL SUCCEEDED", "INSTALL SUCCEEDED"}));
}

}  // namespace
