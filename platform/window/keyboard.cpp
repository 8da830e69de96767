#include "platform/window/keyboard.h"

#include <X11/keysym.h>

#include "platform/key_queue.h"

namespace win {

namespace {
constexpr std::int32_t scan(int code) { return code * 256; }

// Keys that type no character: their scan code times 256.
std::int32_t extended_code(unsigned long keysym) {
  switch (keysym) {
    case XK_Up: case XK_KP_Up: return rt::key_up;
    case XK_Down: case XK_KP_Down: return rt::key_down;
    case XK_Left: case XK_KP_Left: return rt::key_left;
    case XK_Right: case XK_KP_Right: return rt::key_right;
    case XK_Home: case XK_KP_Home: return scan(71);
    case XK_Prior: case XK_KP_Prior: return scan(73);
    case XK_End: case XK_KP_End: return scan(79);
    case XK_Next: case XK_KP_Next: return scan(81);
    case XK_Insert: case XK_KP_Insert: return scan(82);
    case XK_KP_Delete: return scan(83);
    case XK_F11: return scan(133);
    case XK_F12: return scan(134);
    default: break;
  }
  if (keysym >= XK_F1 && keysym <= XK_F10) return scan(59 + static_cast<int>(keysym - XK_F1));
  return 0;
}
}  // namespace

KeyAction translate_key(unsigned long keysym, std::string_view text, Modifiers modifiers) {
  if (keysym == XK_Return || keysym == XK_KP_Enter)
    return {modifiers.alt ? KeyAction::display_mode : KeyAction::key, rt::key_enter};
  if (keysym == XK_F4 && modifiers.alt) return {KeyAction::close_button, scan(62)};
  // Break has the scan code 70; Pause, like Num Lock, 69.
  if (keysym == XK_Break || (keysym == XK_Pause && modifiers.ctrl)) return {KeyAction::close_break, scan(70)};
  if (keysym == XK_Pause || (keysym == XK_Num_Lock && modifiers.ctrl)) return {KeyAction::pause, scan(69)};
  if (const std::int32_t code = extended_code(keysym)) return {KeyAction::key, code};
  // Character keys give their character; with Ctrl held the text was looked
  // up without it, so Ctrl+letter gives the letter in the case Shift chose.
  if (text.size() == 1 && text[0] != 0) return {KeyAction::key, static_cast<unsigned char>(text[0])};
  return {};
}

}  // namespace win
