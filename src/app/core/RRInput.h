// The internal input record: the view turns mouse, wheel and key events into Windows message
// numbers, key flags and virtual keys, so input rules read number by number.
#pragma once

#include <cstdint>

namespace RRMessage {
inline constexpr uint32_t KeyDown = 0x100;
inline constexpr uint32_t KeyUp = 0x101;
inline constexpr uint32_t Char = 0x102;
inline constexpr uint32_t SysKeyDown = 0x104;
inline constexpr uint32_t SysKeyUp = 0x105;
inline constexpr uint32_t MouseMove = 0x200;
inline constexpr uint32_t LButtonDown = 0x201;
inline constexpr uint32_t LButtonUp = 0x202;
inline constexpr uint32_t LButtonDblClk = 0x203;
inline constexpr uint32_t RButtonDown = 0x204;
inline constexpr uint32_t RButtonUp = 0x205;
inline constexpr uint32_t RButtonDblClk = 0x206;
inline constexpr uint32_t MButtonDown = 0x207;
inline constexpr uint32_t MButtonUp = 0x208;
inline constexpr uint32_t MButtonDblClk = 0x209;
inline constexpr uint32_t MouseWheel = 0x20A;

inline constexpr bool IsKeyboard(uint32_t message) {
  return message == KeyDown || message == KeyUp || message == Char || message == SysKeyDown ||
         message == SysKeyUp;
}
inline constexpr bool IsMouse(uint32_t message) {
  return message >= MouseMove && message <= MouseWheel;
}
}  // namespace RRMessage

// Virtual-key codes the program reacts to.
namespace RRKey {
inline constexpr uint32_t Back = 8;
inline constexpr uint32_t Tab = 9;
inline constexpr uint32_t Return = 13;
inline constexpr uint32_t Shift = 16;
inline constexpr uint32_t Control = 17;
inline constexpr uint32_t Menu = 18;  // Alt
inline constexpr uint32_t Escape = 27;
inline constexpr uint32_t Space = 32;
inline constexpr uint32_t Prior = 33;
inline constexpr uint32_t Next = 34;
inline constexpr uint32_t End = 35;
inline constexpr uint32_t Home = 36;
inline constexpr uint32_t Left = 37;
inline constexpr uint32_t Up = 38;
inline constexpr uint32_t Right = 39;
inline constexpr uint32_t Down = 40;
inline constexpr uint32_t Insert = 45;
inline constexpr uint32_t Delete = 46;
}  // namespace RRKey

// Key flags of mouse messages (the shift state at the time of the message).
namespace RRShift {
inline constexpr uint32_t Shift = 0x01;
inline constexpr uint32_t Alt = 0x02;
inline constexpr uint32_t Ctrl = 0x04;
inline constexpr uint32_t Left = 0x08;
inline constexpr uint32_t Right = 0x10;
inline constexpr uint32_t Middle = 0x20;
inline constexpr uint32_t Double = 0x40;
}  // namespace RRShift

struct TRRInputMessage {
  uint32_t Message = 0;
  uint64_t WParam = 0;  // keyboard: the virtual key; wheel: the delta in the high word
  int64_t LParam = 0;   // mouse: client x in the low word, y in the high word (signed)
  // Mouse messages: the RRShift flags. Keyboard messages: the virtual key.
  uint32_t Keys = 0;

  int32_t X() const { return static_cast<int16_t>(LParam & 0xFFFF); }
  int32_t Y() const { return static_cast<int16_t>((LParam >> 16) & 0xFFFF); }
  int32_t WheelDelta() const { return static_cast<int16_t>((WParam >> 16) & 0xFFFF); }

  static TRRInputMessage Mouse(uint32_t message, int32_t x, int32_t y, uint32_t shift) {
    TRRInputMessage m;
    m.Message = message;
    m.LParam = (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
    m.Keys = shift;
    return m;
  }
  static TRRInputMessage Key(uint32_t message, uint32_t virtualKey) {
    TRRInputMessage m;
    m.Message = message;
    m.WParam = virtualKey;
    m.Keys = virtualKey;
    return m;
  }
};
