#pragma once

namespace platform {

// What must not be left behind when the process ends abruptly, by a signal:
// a child it would orphan, a terminal left in a mode it set. The layers that
// own such things register a cleanup here for as long as they own them, and
// EndBySignal runs them; this layer knows nothing of what they clean up.
//
// A cleanup runs in whatever context the ending comes from, a signal handler
// on any thread included, so it must be async-signal-safe, and quick.
using AbruptEndCleanup = void (*)();

// Registers `cleanup` for the lifetime of a scope. Scopes nest, all on one
// thread; the latest runs first. A few at a time (kMaxCleanups): more is a
// fault of the program, and such a cleanup is not run.
class AtAbruptEnd {
 public:
  static constexpr int kMaxCleanups = 4;

  explicit AtAbruptEnd(AbruptEndCleanup cleanup);
  AtAbruptEnd(const AtAbruptEnd&) = delete;
  AtAbruptEnd& operator=(const AtAbruptEnd&) = delete;
  ~AtAbruptEnd();

 private:
  int slot_;  // -1 when there was no room
};

// Ends the process by `signal_number`'s default action, whatever its
// disposition and the signal mask were, so that whoever waits for it sees it
// end by that signal; the registered cleanups run first. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal_number) noexcept;

}  // namespace platform
