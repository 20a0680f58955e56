#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Follows the terminal modes that a full-screen program sets through the
// bytes it writes, and that it puts back as it ends normally: the alternate
// screen (DEC private modes 47, 1047, 1049), the cursor keys' application mode
// (1), mouse reporting (9, 1000, 1002, 1003, and its encodings 1005, 1006,
// 1015), each set by CSI ? Pn h and reset by CSI ? Pn l, and the keypad's
// application mode, set by ESC = and reset by ESC >. A program killed before
// it puts them back leaves them on: the bytes to put them back are then what
// Restoring gives.
//
// Fed every block of bytes in order; a sequence may be split across blocks.
// Other sequences pass unseen; a full reset (ESC c) resets every mode.
class ScreenModes {
 public:
  void Feed(std::string_view bytes);

  // The bytes that put back every mode that is set still, or nothing: mouse
  // reporting off first, then the cursor keys and the keypad, and the normal
  // screen last, as a program's own ending sends them.
  [[nodiscard]] std::string_view Restoring();

 private:
  enum class State : std::uint8_t { kGround, kEscape, kControl };
  static constexpr std::size_t kMaxParameters = 16;

  void Apply(bool set);
  void Control(char byte);

  State state_ = State::kGround;
  bool private_ = false;    // CSI ?: the DEC private modes
  bool malformed_ = false;  // an intermediate byte or a stray marker: not ours
  std::size_t count_ = 0;   // parameters so far, the one being read included
  std::array<std::uint32_t, kMaxParameters> parameters_{};
  std::uint32_t set_ = 0;  // one bit a mode that Restoring knows
  std::array<char, 160> restoring_{};
};

}  // namespace platform
