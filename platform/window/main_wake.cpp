#include "platform/window/main_wake.h"

#include <X11/Xlib.h>

namespace win {

bool MainWake::open(const std::string& display_name, unsigned long window, unsigned long message_type,
                    std::string& error) {
  std::lock_guard lock(mutex_);
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr) {
    error = "cannot open a connection to display \"" + display_name + "\" for waking the window";
    return false;
  }
  window_ = window;
  atom_ = message_type;
  return true;
}

void MainWake::close() {
  std::lock_guard lock(mutex_);
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

void MainWake::wake() {
  if (pending_.exchange(true, std::memory_order_seq_cst)) return;
  std::lock_guard lock(mutex_);
  if (display_ == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = atom_;
  event.xclient.format = 32;
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
  sent_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace win
