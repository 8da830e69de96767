#include "platform/window/key_thread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace win {

bool KeyThread::start(const std::string& display_name, unsigned long window, std::string& error) {
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr) {
    error = "cannot open a second connection to display \"" + display_name + "\"";
    return false;
  }
  // Held keys then repeat as presses alone, for this connection only; the
  // server's repeat settings stay as they are.
  Bool supported = False;
  detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &supported) && supported;
  XSelectInput(display_, window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XSync(display_, False);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "keys");
    run();
  });
  return true;
}

void KeyThread::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (display_ != nullptr) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  if (wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

void KeyThread::run() {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

void KeyThread::handle(XEvent& event) {
  if (event.type == FocusOut && event.xfocus.detail != NotifyInferior) {
    release_held_keys();
    return;
  }
  if (event.type != KeyPress && event.type != KeyRelease) return;
  XKeyEvent& key = event.xkey;
  const unsigned keycode = key.keycode & 255;

  if (event.type == KeyRelease) {
    // Without detectable repeat, X sends a release right before each
    // repeated press, with the same time stamp: drop it.
    if (!detectable_repeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display_, &next);
      if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) return;
    }
    const std::int32_t code = held_code_[keycode];
    held_code_[keycode] = 0;
    held_action_[keycode] = false;
    if (code != 0) signals_.push_key(-code);
    return;
  }

  const Modifiers modifiers{(key.state & ShiftMask) != 0, (key.state & ControlMask) != 0,
                            (key.state & Mod1Mask) != 0};
  XKeyEvent plain = key;
  plain.state &= ~static_cast<unsigned>(ControlMask);
  char text[8];
  KeySym keysym = NoSymbol;
  const int length = XLookupString(&plain, text, sizeof text, &keysym, nullptr);
  const KeyAction action = translate_key(keysym, std::string_view(text, length > 0 ? length : 0), modifiers);
  if (action.kind == KeyAction::none) return;

  // A held action key repeats nothing.
  const bool repeat = held_code_[keycode] != 0 || held_action_[keycode];
  if (repeat && held_action_[keycode]) return;
  held_code_[keycode] = action.code;
  held_action_[keycode] = action.kind != KeyAction::key;

  switch (action.kind) {
    case KeyAction::key:
      // The first key pressed during a pause ends it and is dropped.
      if (!repeat && signals_.resume()) return;
      if (signals_.paused()) return;
      signals_.push_key(action.code);
      break;
    case KeyAction::display_mode: step_display_mode_(); break;
    case KeyAction::close_button: signals_.post_close(rt::close_button); break;
    case KeyAction::close_break: signals_.post_close(rt::close_break); break;
    case KeyAction::pause: signals_.pause(); break;
    case KeyAction::none: break;
  }
}

// The window lost the keyboard focus: the releases of the keys held now go
// to another window. Each held key counts as released, its release queued as
// the real one would be, so that its next press is not taken for a repeat.
void KeyThread::release_held_keys() {
  for (std::size_t keycode = 0; keycode < held_code_.size(); ++keycode) {
    const std::int32_t code = held_code_[keycode];
    held_code_[keycode] = 0;
    held_action_[keycode] = false;
    if (code != 0) signals_.push_key(-code);
  }
}

}  // namespace win
