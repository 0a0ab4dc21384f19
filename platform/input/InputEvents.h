#pragma once

#include <optional>

// Synthesized pointer and keyboard input for remote support. Keys are macOS virtual key codes,
// which the viewers send; each implementation maps them to its own keys.
namespace corvane::input {

enum class MouseButton { left, right };

// Implementations post each event before returning; calls are serialised. An event that cannot be
// made (no display, no such key on this keyboard) is skipped.
class InputEvents {
  public:
    virtual ~InputEvents() = default;
    // Moves the pointer to a point of the whole display (pixels, origin at the upper left).
    virtual void moveTo(int x, int y) = 0;
    virtual void button(MouseButton button, bool down) = 0;
    // One step of the wheel: up when `up`, else down.
    virtual void wheel(bool up) = 0;
    // Presses or releases a key; false when this keyboard has no such key.
    virtual bool key(int virtualKeyCode, bool down) = 0;
};

// The X keysym that stands for a macOS virtual key code; none for a code without one.
std::optional<unsigned long> keysymForVirtualKey(int virtualKeyCode);

}  // namespace corvane::input
