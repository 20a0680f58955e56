/*
 * Tracks which terminal modes written output has left switched on, and builds the bytes that
 * switch them off. Feed runs a small state machine whose state outlives the call, so blocks must
 * arrive in order but may break anywhere. It hands the bytes of a control sequence to Control,
 * which gathers parameters and, on a final h or l, has Apply update the bits of set_. Restoring
 * turns those bits into reset sequences, in table order.
 */
#include "platform/terminal/screen_modes.h"

#include <cstring>

namespace platform {

namespace {

constexpr char kEscape = '\x1b';

// The numbered modes, in the order they are put back.
constexpr std::uint32_t kModes[] = {1006, 1015, 1005, 1003, 1002, 1000, 9, 1, 1049, 1047, 47};
// The first bit after the table's: eleven modes take bits 0 to 10, so the keypad gets bit 11.
// Reordering kModes also moves the place that kKeypadBefore names.
constexpr std::size_t kKeypadBit = sizeof kModes / sizeof kModes[0];
// The keypad is put back after the cursor keys (bit 7), before the screens.
constexpr std::size_t kKeypadBefore = 8;

int BitOf(std::uint32_t mode) {
  for (std::size_t i = 0; i < kKeypadBit; ++i) {
    if (kModes[i] == mode) return static_cast<int>(i);
  }
  return -1;
}

// A parameter larger than any mode is kept at this, which names none.
constexpr std::uint32_t kTooLarge = 100000;

}  // namespace

void ScreenModes::Apply(bool set) {
  for (std::size_t i = 0; i < count_; ++i) {
    const int bit = BitOf(parameters_[i]);
    if (bit < 0) continue;
    const std::uint32_t mask = 1U << static_cast<unsigned>(bit);
    set_ = set ? set_ | mask : set_ & ~mask;
  }
}

void ScreenModes::Control(char byte) {
  if (byte == kEscape) {
    state_ = State::kEscape;  // abandons the sequence, and starts another
    return;
  }
  if (byte == '\x18' || byte == '\x1a') {  // CAN and SUB cancel it
    state_ = State::kGround;
    return;
  }
  const auto code = static_cast<unsigned char>(byte);
  if (code < 0x20) return;  // other controls act within it
  if (byte == '?' && count_ == 0 && !private_) {
    private_ = true;
    return;
  }
  if (code >= '0' && code <= '9') {
    if (count_ == 0) count_ = 1;
    std::uint32_t& value = parameters_[count_ - 1];
    // Stopping at the cap keeps a long run of digits from wrapping round to a real mode's number.
    value = value >= kTooLarge ? kTooLarge : value * 10 + (code - '0');
    return;
  }
  if (byte == ';') {
    if (count_ == 0) count_ = 1;
    if (count_ < kMaxParameters) {
      parameters_[count_++] = 0;
    } else {
      // A seventeenth parameter discards the whole sequence, the first sixteen included.
      malformed_ = true;
    }
    return;
  }
  if (code >= 0x20 && code <= 0x3f) {  // intermediates, markers out of place
    malformed_ = true;
    return;
  }
  if (code >= 0x40 && code <= 0x7e) {
    if (private_ && !malformed_ && (byte == 'h' || byte == 'l')) Apply(byte == 'h');
  }
  state_ = State::kGround;
}

void ScreenModes::Feed(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (state_ == State::kGround) {
      // Most of what a box writes is text: only an escape starts anything.
      at = bytes.find(kEscape, at);
      if (at == std::string_view::npos) return;
      // The loop's own increment then steps past the escape.
      state_ = State::kEscape;
      continue;
    }
    const char byte = bytes[at];
    switch (state_) {
      case State::kGround:
        break;
      case State::kEscape:
        state_ = State::kGround;
        if (byte == '[') {
          state_ = State::kControl;
          private_ = false;
          malformed_ = false;
          count_ = 0;
          parameters_.fill(0);
        } else if (byte == '=') {
          set_ |= 1U << kKeypadBit;
        } else if (byte == '>') {
          set_ &= ~(1U << kKeypadBit);
        } else if (byte == 'c') {
          set_ = 0;
        } else if (byte == kEscape) {
          state_ = State::kEscape;
        }
        break;
      case State::kControl:
        Control(byte);
        break;
    }
  }
}

// Leaves set_ as it is, so a second call gives the same bytes. The view points into restoring_,
// which the next call overwrites. With every mode set the result is 82 bytes; append checks no
// bound, so a longer table must still fit the array.
std::string_view ScreenModes::Restoring() {
  std::size_t used = 0;
  const auto append = [&](const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(restoring_.data() + used, text, length);
    used += length;
  };
  for (std::size_t i = 0; i < kKeypadBit; ++i) {
    // Tested before the mode's own bit, so the keypad is reset even when no screen mode is set.
    if (i == kKeypadBefore && (set_ & (1U << kKeypadBit)) != 0) append("\x1b>");
    if ((set_ & (1U << i)) == 0) continue;
    char sequence[16];
    std::size_t length = 0;
    sequence[length++] = kEscape;
    sequence[length++] = '[';
    sequence[length++] = '?';
    char digits[8];
    std::size_t count = 0;
    // Digits come out lowest first, 9, 4, 0, 1 for 1049, and are then copied backwards.
    for (std::uint32_t mode = kModes[i]; mode != 0; mode /= 10) {
      digits[count++] = static_cast<char>('0' + mode % 10);
    }
    while (count > 0) sequence[length++] = digits[--count];
    sequence[length++] = 'l';
    sequence[length] = '\0';
    append(sequence);
  }
  return {restoring_.data(), used};
}

}  // namespace platform
