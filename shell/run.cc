#include "shell/run.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_events.h"
#include "platform/chunk_reader.h"
#include "platform/fd.h"
#include "platform/job_stops.h"
#include "platform/logger.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "platform/relay_clock.h"
#include "platform/relay_writer.h"
#include "platform/screen_modes.h"
#include "platform/signal_policy.h"
#include "platform/stop_signals.h"
#include "shell/dumps.h"
#include "shell/exit_description.h"
#include "shell/fields.h"
#include "shell/records.h"

namespace shell {

namespace {

constexpr long kPollingPeriodMilliseconds = 2;
constexpr std::size_t kReadSize = platform::ChunkReader::kBlockSize;

using Fields = std::vector<std::string_view>;

// One read of a chunk reader, into a buffer of its own.
struct Block {
  std::array<char, kReadSize> bytes;
  std::size_t count;
  std::string_view error;
};

// The text of an errno value ("No such file or directory"), the same whatever
// the locale, so that logs read alike on every device. strerrordesc_np rather
// than strerror: thread-safe, and it does not pull in the message catalogues,
// which a static build would carry for nothing.
std::string ErrorText(int error) {
  if (const char* description = ::strerrordesc_np(error)) return description;
  return "error " + std::to_string(error);
}

std::string Reason(std::string_view what, int error) {
  std::string reason(what);
  reason += ": ";
  reason += ErrorText(error);
  return reason;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// Logs the end of a run that failed. Returns the run's result, -1.
int Fail(std::string_view line, std::string_view what) noexcept {
  platform::Log({"ERROR ", what});
  platform::Log({"END   ", line});
  return -1;
}

// A NUL byte would cut the text short where the C library reads it, and so
// name another program or directory than the one written.
bool HoldsNulByte(std::string_view field) { return field.find('\0') != std::string_view::npos; }

bool HoldsNulByte(const Fields& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](std::string_view field) { return HoldsNulByte(field); });
}

int RunChangeDirectory(std::string_view trimmed, const Fields& fields) {
  if (fields.size() > 1) {
    platform::Log({"chdir()", trimmed});
    // Such a path is one that cannot be entered: no change, and no report either.
    if (!HoldsNulByte(fields[1])) {
      const std::string directory(fields[1]);
      while (::chdir(directory.c_str()) != 0 && errno == EINTR) {
      }
    }
  }
  platform::Log({"END   ", trimmed});
  return 0;
}

// A started child's process id, or what kept the program from starting.
struct Started {
  pid_t pid;  // 0 when it did not start
  std::string failure;
};

Started Failed(std::string failure) { return {0, std::move(failure)}; }

// Starts the program of `fields` on the two pipes' write ends.
Started StartChild(const Fields& fields, int output, int errors) {
  const std::string_view name = fields.front();
  if (HoldsNulByte(fields))
    return Failed("cannot start " + Quoted(name) + ": an argument holds a NUL byte");
  platform::StartRequest request;
  if (const int error = platform::FindProgram(name, platform::CommandSearchPath(), request.path)) {
    if (name.find('/') != std::string_view::npos)
      return Failed(Reason("cannot start " + Quoted(name), error));
    return Failed("cannot start " + Quoted(name) + ": not found on the command search path");
  }
  platform::Fd null_device;
  if (const int error = platform::OpenNullDevice(null_device)) {
    return Failed(Reason("cannot open the null device", error));
  }
  request.argv.assign(fields.begin(), fields.end());
  request.stdin_fd = null_device.Get();
  request.stdout_fd = output;
  request.stderr_fd = errors;
  pid_t pid = 0;
  if (const int error = platform::StartProcess(request, pid)) {
    return Failed(Reason("cannot start " + Quoted(name), error));
  }
  return {pid, {}};
}

Block ReadBlock(platform::ChunkReader& reader) {
  Block block;
  const platform::ChunkRead read = reader.Read(block.bytes);
  block.count = read.count;
  block.error = read.error;
  return block;
}

void RelayBlock(const Block& block, platform::RelayWriter& relay, platform::ScreenModes& modes) {
  modes.Feed({block.bytes.data(), block.count});
  relay.Write({block.bytes.data(), block.count});
  relay.Flush();
}

// Cycles that a job stop waits for the child to stop too and for what it
// wrote meanwhile to be relayed: a child that does neither (one that ignores
// the stop, or streams on) does not keep the process from stopping.
constexpr int kCyclesForAJobStop = 500;
// Cycles that a child is given to end once a stop from outside has been passed
// on to it (about 5 s): one that does not answer it is killed, so that an init
// or a power failure's stop is not held up by the box.
constexpr int kCyclesToEndOnAStop = 2500;

// What the relay learns of its child between two cycles. The child's end: from
// then on all that it wrote is in its pipes, so each stream ends once what it
// holds then has been relayed, even while a process that the child left
// behind (a daemon, say) still holds it open; and no stop signal goes to its
// number any more. The kernel is asked only after a SIGCHLD (or every cycle
// where none can be counted on). And a job stop: once the child has stopped
// too (the terminal's Ctrl-Z reaches both; a stop sent to the process alone
// is passed on) and what it wrote as it left the screen has been relayed, the
// process stops as its job; it takes up the relay once continued. A child
// stopped by the terminal alone (reading it from the background) stops the
// process the same way, unless the job has the terminal again by then (the
// stop came late, after a shell's fg): the child is continued instead. A
// continue, however the process was stopped, ends any job stop under way and
// takes the terminal up again.
struct ChildWatch {
  const Process* child;  // null when none started: its pipes end by themselves
  platform::ChildEventsNoted& events;
  platform::StopSignalsForwarded& stop_signals;
  bool ended = false;
  bool unanswered = false;                  // the kernel could not be asked about it, last time
  bool stopped = false;                     // by a job stop, since the process last was continued
  bool continued = false;                   // since the child's last stop was looked at
  int job_stop = 0;                         // the signal of a job stop under way, or 0
  int cycles_left = 0;                      // for the job stop to take the child with it
  int cycles_to_end = kCyclesToEndOnAStop;  // once a stop from outside has come
  platform::ScreenModes screen_modes{};     // as the relayed bytes have set them
};

// A job stop under way, by `signal_number`, unless one already is.
void BeginJobStop(ChildWatch& watch, int signal_number) {
  if (watch.job_stop != 0) return;
  watch.job_stop = signal_number;
  watch.cycles_left = kCyclesForAJobStop;
}

bool ChildRuns(const ChildWatch& watch) { return watch.child != nullptr && !watch.ended; }

void FollowChildChange(ChildWatch& watch, platform::ChunkReader& output,
                       platform::ChunkReader& errors) {
  const platform::ChildChange change = platform::AskAboutChild(watch.child->Pid);
  watch.unanswered = change.kind == platform::ChildChange::kUnknown;
  switch (change.kind) {
    case platform::ChildChange::kEnded:
      watch.ended = true;
      watch.stop_signals.StopForwarding();
      output.EndWhenDrained();
      errors.EndWhenDrained();
      break;
    case platform::ChildChange::kStopped:
      if (!platform::IsJobStopSignal(change.stop_signal)) break;
      if (std::exchange(watch.continued, false) &&
          platform::ContinueOvertakenTerminalStop(watch.child->Pid, change.stop_signal)) {
        break;
      }
      watch.stopped = true;
      BeginJobStop(watch, change.stop_signal);
      break;
    case platform::ChildChange::kUnknown:
      watch.events.NoteAgain();
      break;
    case platform::ChildChange::kNone:
      break;
  }
}

// A stop of the process's own: the child stops with it.
void FollowNotedStop(ChildWatch& watch) {
  const platform::NotedStop stop = platform::TakeNotedStop();
  if (stop.signal_number == 0) return;
  BeginJobStop(watch, stop.signal_number);
  if (ChildRuns(watch) && !watch.stopped) platform::PassOnToChild(watch.child->Pid, stop);
}

// A stop from outside has been passed on: the child is given a bound to end.
void BoundTheEnd(ChildWatch& watch) {
  if (!ChildRuns(watch) || platform::ReceivedStopSignal() == 0 || watch.cycles_to_end == 0) return;
  if (--watch.cycles_to_end == 0) watch.stop_signals.KillForwardedChild();
}

void Watch(ChildWatch& watch, platform::ChunkReader& output, platform::ChunkReader& errors) {
  if (platform::TakeContinue()) {
    // What was stopping is over: the kernel drops the stops still pending too.
    watch.job_stop = 0;
    watch.stopped = false;
    watch.continued = true;
    platform::RedoAfterContinue();
  }
  if (ChildRuns(watch) && (!watch.events.Reliable() || watch.events.TakeNoted())) {
    FollowChildChange(watch, output, errors);
  }
  FollowNotedStop(watch);
  BoundTheEnd(watch);
  if (watch.job_stop == 0) return;
  const bool child_held = !ChildRuns(watch) || watch.stopped;
  if (--watch.cycles_left > 0 && !(child_held && output.Drained() && errors.Drained())) return;
  platform::StopAsJob(watch.job_stop);
  watch.job_stop = 0;
  watch.stopped = false;
}

// Relays both pipes, output first, until the error pipe reports its end.
// Returns whether the output pipe has reported its end as well.
bool RelayUntilErrorsEnd(const platform::RelayClock& clock, platform::ChunkReader& output,
                         platform::ChunkReader& errors, platform::RelayWriter& relay,
                         ChildWatch& watch) {
  bool output_ended = false;
  for (;;) {
    clock.Sleep();
    Watch(watch, output, errors);
    if (!output_ended) {
      const Block from_output = ReadBlock(output);
      output_ended = !from_output.error.empty();
      RelayBlock(from_output, relay, watch.screen_modes);
    }
    const Block from_errors = ReadBlock(errors);
    if (from_errors.error.empty()) {
      RelayBlock(from_errors, relay, watch.screen_modes);
      continue;
    }
    // Read once more for the log: the end, with no bytes.
    const Block last = ReadBlock(errors);
    platform::Log({"Read() count = ", std::to_string(last.count), "err = ", last.error});
    return output_ended;
  }
}

// Relays the output pipe alone, on the same cycle, until it ends too: a
// program's last bytes, a full-screen one's restoring of the terminal among
// them, often come after its error stream has closed.
void RelayRestOfOutput(const platform::RelayClock& clock, platform::ChunkReader& output,
                       platform::ChunkReader& errors, platform::RelayWriter& relay,
                       ChildWatch& watch) {
  for (;;) {
    clock.Sleep();
    Watch(watch, output, errors);
    const Block from_output = ReadBlock(output);
    if (!from_output.error.empty()) return;
    RelayBlock(from_output, relay, watch.screen_modes);
  }
}

// Watches the child, on the relay's cycle, until it has ended: a child may
// live on after closing both its streams, and stop or be stopped meanwhile.
// Where the kernel cannot tell without reaping, the wait that reaps tells.
void AwaitChildEnd(const platform::RelayClock& clock, platform::ChunkReader& output,
                   platform::ChunkReader& errors, ChildWatch& watch) {
  // Looked at once before the first sleep: its end has usually been noted by
  // the time its streams have ended, and a run need not wait a cycle for it.
  Watch(watch, output, errors);
  while (ChildRuns(watch) && !watch.unanswered) {
    // Its SIGCHLD, or a stop, ends the wait at once.
    clock.SleepUntilSignalled();
    Watch(watch, output, errors);
  }
  // Stopped as the child ended: all it wrote has been relayed.
  if (watch.job_stop == 0) watch.job_stop = platform::TakeNotedStop().signal_number;
  if (watch.job_stop != 0) platform::StopAsJob(watch.job_stop);
}

int WaitForChild(std::string_view line, std::string_view name, Process& child) {
  int status = 0;
  const int wait_error = platform::WaitForExit(child.Pid, status);
  // ECHILD: there is no such child any more, and its number may be another
  // process's by now. After any other failure the handle kills and reaps it.
  child.Waited = wait_error == 0 || wait_error == ECHILD;
  if (wait_error != 0) return Fail(line, Reason("cannot wait for " + Quoted(name), wait_error));
  const ProcessState state{status};
  if (ExitedSuccessfully(status)) {
    platform::Log({"END   ", line});
    return 0;
  }
  const ExitError error{state};
  DumpExitError(&error);
  DumpProcessState(&state);
  return Fail(line, error.Error());
}

// Gives up a run before its relay: a child that has started would have nobody
// to relay its output, so it is killed and reaped here, before the run fails.
int GiveUp(std::string_view line, Process* child, platform::StopSignalsForwarded& stop_signals,
           const std::string& reason) {
  if (child != nullptr) {
    stop_signals.StopForwarding();
    platform::KillAndReap(child->Pid);
    child->Waited = true;
  }
  return Fail(line, reason);
}

int Launch(std::string_view line, const Fields& fields) {
  // Before the signals' scope, so that its handle goes after it: once a child
  // is reaped, no stop signal may be passed on to its number.
  std::optional<Process> child;
  const platform::TerminalSignalsIgnored terminal_signals;
  const platform::JobStopsNoted job_stops;
  // Before the start, so that a child that ends at once is noted.
  platform::ChildEventsNoted child_events;
  platform::StopSignalsForwarded stop_signals;
  platform::Pipe output;
  platform::Pipe errors;
  if (const int error = platform::MakePipe(output)) {
    return Fail(line, Reason("cannot make the output pipe", error));
  }
  if (const int error = platform::MakePipe(errors)) {
    return Fail(line, Reason("cannot make the error pipe", error));
  }
  // The child's own mask is empty from its start; here a signal that comes
  // before the child is known to the stops and the abrupt end waits until it is.
  const Started started = [&] {
    const platform::SignalsHeldBack held_back;
    Started result = StartChild(fields, output.write_end.Get(), errors.write_end.Get());
    if (result.pid != 0) stop_signals.ForwardTo(result.pid);
    return result;
  }();
  if (started.pid != 0) child.emplace(started.pid);
  Process* const process = child ? &*child : nullptr;
  // Only the child's copies may keep the pipes open, so that each ends with it.
  output.write_end.Reset();
  errors.write_end.Reset();

  platform::RelayWriter relay;
  platform::ChunkReader output_reader;
  platform::ChunkReader error_reader;
  if (const int error = output_reader.Start(std::move(output.read_end))) {
    return GiveUp(line, process, stop_signals,
                  Reason("cannot start the output pipe's reader", error));
  }
  if (const int error = error_reader.Start(std::move(errors.read_end))) {
    return GiveUp(line, process, stop_signals,
                  Reason("cannot start the error pipe's reader", error));
  }
  const platform::RelayClock clock(kPollingPeriodMilliseconds);
  ChildWatch watch{process, child_events, stop_signals};
  if (!RelayUntilErrorsEnd(clock, output_reader, error_reader, relay, watch)) {
    RelayRestOfOutput(clock, output_reader, error_reader, relay, watch);
  }

  // A child that ended without putting back the screen it took (killed, say)
  // would have the dumps and the shell's prompt written over its screen.
  relay.Write(watch.screen_modes.Restoring());
  relay.Flush();
  DumpProcess(process);
  DumpProcessState(nullptr);  // not waited for yet
  AwaitChildEnd(clock, output_reader, error_reader, watch);
  if (process == nullptr) return Fail(line, started.failure);
  return WaitForChild(line, fields.front(), *process);
}

int RunLine(std::string_view line) {
  platform::Log({"START " + std::string(line)});
  const std::string_view trimmed = Trim(line);
  const Fields fields = SplitFields(trimmed);
  if (fields.empty()) {
    platform::Log({"END   ", trimmed});
    return 0;
  }
  if (fields.front() == "cd") return RunChangeDirectory(trimmed, fields);
  return Launch(line, fields);
}

}  // namespace

int Run(std::string_view line) noexcept {
  try {
    return RunLine(line);
  } catch (const std::exception& failure) {
    return Fail(line, failure.what());
  } catch (...) {
    return Fail(line, "unexpected failure");
  }
}

}  // namespace shell
