#include "shell/run.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error_text.h"
#include "platform/base/fd.h"
#include "platform/job/job.h"
#include "platform/process/process.h"
#include "platform/process/program_search.h"
#include "platform/records/logger.h"
#include "platform/signals/abrupt_end.h"
#include "platform/signals/signal_point.h"
#include "platform/streams/chunk_reader.h"
#include "platform/streams/relay_clock.h"
#include "platform/streams/relay_writer.h"
#include "platform/terminal/screen_modes.h"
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

std::string Reason(std::string_view what, int error) {
  std::string reason(what);
  reason += ": ";
  reason += platform::ErrorText(error);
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
      (void)platform::RetriedOnInterrupt([&] { return ::chdir(directory.c_str()); });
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

// The relay's writer, and the screen's modes as the relayed bytes have set them.
struct Relay {
  platform::RelayWriter writer;
  platform::ScreenModes screen{};
};

// The relay's screen, for a program that ends abruptly (a fault of its own,
// a failed assertion): what the child left set is put back, after the child
// has been killed, as at a run's normal end.
std::atomic<platform::ScreenModes*> screen_to_put_back{nullptr};

void PutTheScreenBack() {
  platform::ScreenModes* const screen = screen_to_put_back.exchange(nullptr);
  if (screen == nullptr) return;
  const std::string_view bytes = screen->Restoring();
  // Only where it can be written at once: an ending never waits for room.
  pollfd entry{STDOUT_FILENO, POLLOUT, 0};
  if (bytes.empty() || ::poll(&entry, 1, 0) != 1 || (entry.revents & POLLOUT) == 0) return;
  // One try: what it could not write is not waited for either.
  if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) < 0) return;
}

// The relay's screen is put back should the program end abruptly, for the
// lifetime of a scope.
class ScreenHeld {
 public:
  explicit ScreenHeld(platform::ScreenModes& screen) : held_(PutTheScreenBack) {
    screen_to_put_back.store(&screen);
  }
  ScreenHeld(const ScreenHeld&) = delete;
  ScreenHeld& operator=(const ScreenHeld&) = delete;
  ~ScreenHeld() { screen_to_put_back.store(nullptr); }

 private:
  platform::Held held_;
};

void RelayBlock(const Block& block, Relay& relay) {
  relay.screen.Feed({block.bytes.data(), block.count});
  relay.writer.Write({block.bytes.data(), block.count});
  relay.writer.Flush();
}

// Whether the relay's writer has room for a block. What a full standard
// output could not take waits there, and nothing more is read meanwhile: the
// child then waits on its pipes, as it would on the output itself.
bool HasRoom(const Relay& relay) { return relay.writer.Room() >= kReadSize; }

// Sleeps the cycle's period, noting meanwhile which stream has something to
// read (or has ended), so that a quiet one costs no read and a quiet cycle no
// call but its sleep, and whether a full standard output has room again, for
// what waits in the writer to go out. While a stream is at work (its last
// read delivered bytes) neither is watched but both are read straight after:
// watched, it would wake the sleep early every cycle, and both are looked at
// at the same moment, the output first, as the cycle relays them. Where the
// kernel cannot tell, both are read and a write is tried.
void SleepNotingInput(const platform::RelayClock& clock, platform::ChunkReader& output,
                      platform::ChunkReader& errors, Relay& relay) {
  const bool waiting = relay.writer.Pending() != 0;
  const bool at_work = output.Delivered() || errors.Delivered();
  pollfd entries[3] = {{at_work ? -1 : output.Stream(), POLLIN, 0},
                       {at_work ? -1 : errors.Stream(), POLLIN, 0},
                       {waiting ? relay.writer.Descriptor() : -1, POLLOUT, 0}};
  const bool told = clock.Sleep(entries, 3);
  output.SetReadable(at_work || !told || entries[0].revents != 0);
  errors.SetReadable(at_work || !told || entries[1].revents != 0);
  if (waiting && (!told || entries[2].revents != 0)) relay.writer.Flush();
}

// What the relay learns of its child between two cycles (RunJob::Follow): its
// end, from when on all that it wrote is in its pipes, so that each stream
// ends once what it holds then has been relayed, even while a process that the
// child left behind (a daemon, say) still holds it open; and its stops, with
// which the program stops as their job.
void Watch(platform::RunJob& job, platform::ChunkReader& output, platform::ChunkReader& errors,
           const Relay& relay) {
  if (job.Follow()) {
    output.EndWhenDrained();
    errors.EndWhenDrained();
  }
  // Only then is it asked whether all has been relayed: two system calls a
  // cycle that a quiet one need not make.
  if (job.StopUnderWay()) {
    job.StopIfDue(output.Drained() && errors.Drained() && relay.writer.Pending() == 0);
  }
}

// Relays both pipes, output first, until the error pipe reports its end.
// Returns whether the output pipe has reported its end as well.
bool RelayUntilErrorsEnd(const platform::RelayClock& clock, platform::ChunkReader& output,
                         platform::ChunkReader& errors, Relay& relay, platform::RunJob& job) {
  bool output_ended = false;
  for (;;) {
    SleepNotingInput(clock, output, errors, relay);
    Watch(job, output, errors, relay);
    if (!output_ended && HasRoom(relay)) {
      const Block from_output = ReadBlock(output);
      output_ended = !from_output.error.empty();
      RelayBlock(from_output, relay);
    }
    if (!HasRoom(relay)) continue;
    const Block from_errors = ReadBlock(errors);
    if (from_errors.error.empty()) {
      RelayBlock(from_errors, relay);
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
                       platform::ChunkReader& errors, Relay& relay, platform::RunJob& job) {
  for (;;) {
    SleepNotingInput(clock, output, errors, relay);
    Watch(job, output, errors, relay);
    if (!HasRoom(relay)) continue;
    const Block from_output = ReadBlock(output);
    if (!from_output.error.empty()) return;
    RelayBlock(from_output, relay);
  }
}

// Watches the child, on the relay's cycle, until it has ended, and reaps it:
// a child may live on after closing both its streams, and stop or be stopped
// meanwhile. Where the kernel cannot tell without reaping, the reaping tells.
// Returns 0 and its wait status, or the errno.
int AwaitChildEnd(const platform::RelayClock& clock, platform::ChunkReader& output,
                  platform::ChunkReader& errors, const Relay& relay, platform::RunJob& job,
                  Process& child, int& status) {
  // Looked at once before the first sleep: its end has usually been noted by
  // the time its streams have ended, and a run need not wait a cycle for it.
  for (bool first = true;; first = false) {
    // Its SIGCHLD, or a stop, ends the wait at once.
    if (!first) clock.SleepUntilSignalled();
    Watch(job, output, errors, relay);
    bool reaped = false;
    const int error = platform::ReapIfEnded(child.Pid, status, reaped);
    // ECHILD: there is no such child any more, and its number may be another
    // process's by now. After any other failure the handle kills and reaps it.
    if (reaped || error == ECHILD) child.Waited = true;
    if (reaped || error != 0) {
      // Signals are taken only at a wait: none has gone to its number since.
      job.Forget();
      return error;
    }
  }
}

int ReportEnd(std::string_view line, std::string_view name, int wait_error, int status) {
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
int GiveUp(std::string_view line, Process* child, platform::RunJob& job,
           const std::string& reason) {
  if (child != nullptr) {
    job.Forget();
    platform::KillAndReap(child->Pid);
    child->Waited = true;
  }
  return Fail(line, reason);
}

int Launch(std::string_view line, const Fields& fields) {
  // Before the job, so that its handle goes after it: once a child is
  // reaped, no signal may be passed on to its number.
  std::optional<Process> child;
  const platform::SignalsTakenAtOnePoint signals(platform::AnswerSignal, platform::JobSteps);
  // Before the job, so that an abrupt end kills the child before it puts
  // back the screen that the child left.
  Relay relay;
  const ScreenHeld screen_held(relay.screen);
  platform::RunJob job;
  platform::Pipe output;
  platform::Pipe errors;
  if (const int error = platform::MakePipe(output)) {
    return Fail(line, Reason("cannot make the output pipe", error));
  }
  if (const int error = platform::MakePipe(errors)) {
    return Fail(line, Reason("cannot make the error pipe", error));
  }
  // Held back until the child is known to the job, so that even a fault's
  // signal that comes meanwhile finds it to kill (the child's own mask is
  // empty from its start). The terminal's signals that wait once it has
  // started came before its exec, which the child discarded: the job passes
  // them on.
  const Started started = [&] {
    const platform::AllSignalsHeldBack held_back;
    Started result = StartChild(fields, output.write_end.Get(), errors.write_end.Get());
    if (result.pid != 0) {
      job.NoteSignalsBeforeTheChild();
      job.Adopt(result.pid);
    }
    return result;
  }();
  if (started.pid != 0) child.emplace(started.pid);
  Process* const process = child ? &*child : nullptr;
  // Only the child's copies may keep the pipes open, so that each ends with it.
  output.write_end.Reset();
  errors.write_end.Reset();

  platform::ChunkReader output_reader;
  platform::ChunkReader error_reader;
  if (const int error = output_reader.Start(std::move(output.read_end))) {
    return GiveUp(line, process, job, Reason("cannot read the output pipe", error));
  }
  if (const int error = error_reader.Start(std::move(errors.read_end))) {
    return GiveUp(line, process, job, Reason("cannot read the error pipe", error));
  }
  const platform::RelayClock clock(kPollingPeriodMilliseconds);
  if (!RelayUntilErrorsEnd(clock, output_reader, error_reader, relay, job)) {
    RelayRestOfOutput(clock, output_reader, error_reader, relay, job);
  }

  // A child that ended without putting back the screen it took (killed, say)
  // would have the dumps and the shell's prompt written over its screen.
  relay.writer.Write(relay.screen.Restoring());
  relay.writer.FlushAll();
  DumpProcess(process);
  DumpProcessState(nullptr);  // not waited for yet
  if (process == nullptr) return Fail(line, started.failure);
  int status = 0;
  const int wait_error =
      AwaitChildEnd(clock, output_reader, error_reader, relay, job, *process, status);
  return ReportEnd(line, fields.front(), wait_error, status);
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
