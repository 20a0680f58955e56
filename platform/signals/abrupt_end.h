#pragma once

namespace platform {

// What a layer holds that the process must not leave behind: a child it would
// orphan, a screen or a terminal left in a mode it set. The layers that own
// such things register how to let go of each for as long as they own them
// (Held); EndBySignal lets go of each before the process ends. This layer
// knows nothing of what they hold.
//
// A letting go runs in whatever context the ending comes from, a signal
// handler on any thread included, so it must be async-signal-safe, and quick.
using LetGo = void (*)();

// Registers `let_go` for the lifetime of a scope. Scopes nest, all on one
// thread; the latest is let go of first. A few at a time (kMaxHeld): more is
// a fault of the program, and such a holding is not registered.
class Held {
 public:
  static constexpr int kMaxHeld = 4;

  explicit Held(LetGo let_go) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

 private:
  int slot_;  // -1 when there was no room
};

// Ends the process by `signal_number`'s default action, whatever its
// disposition and the signal mask were, so that whoever waits for it sees it
// end by that signal; what is held is let go of first. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal_number) noexcept;

}  // namespace platform
