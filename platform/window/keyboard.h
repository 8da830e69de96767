// Turning a key press of the X keyboard into what the runtime does with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace win {

struct KeyAction {
  enum Kind {
    none,          // not a key of the runtime (a modifier, an unknown key)
    key,           // queue `code`
    display_mode,  // Alt+Enter: step the display mode
    close_button,  // Alt+F4: close request 1
    close_break,   // Ctrl+Break: close request 2
    pause,         // Pause, Ctrl+Num Lock: halt the program thread
  };
  Kind kind = none;
  // The key code; for the kinds that are never queued, the code whose
  // negation their release queues.
  std::int32_t code = 0;
  bool operator==(const KeyAction&) const = default;
};

// Modifier state of a key event, as far as the translation needs it.
struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
};

// `keysym` and `text` are the key looked up with Shift, Caps Lock and Num
// Lock applied but Ctrl left out (so Ctrl+A still reads "a" or "A"); `text`
// is the Latin-1 text the key types, empty if none.
KeyAction translate_key(unsigned long keysym, std::string_view text, Modifiers modifiers);

}  // namespace win
