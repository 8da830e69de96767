/*
 * Turns wake() calls into client messages: wake() writes to an eventfd, and the thread started by
 * open() waits on it, drains the counter and sends one ClientMessage to the window on its own
 * connection. close() must run before the object goes, and the destructor calls it.
 */
#include "platform/window/main_wake.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/window/x_errors.h"

namespace win {

// Made here and not in open(), so wake() can write before open(); a count written then makes the
// new thread send a message at once.
MainWake::MainWake() : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainWake::~MainWake() {
  close();
  if (event_fd_ >= 0) ::close(event_fd_);
}

bool MainWake::open(const std::string& display_name, unsigned long window, unsigned long message_type,
                    std::string& error) {
  if (event_fd_ < 0) {
    error = "cannot make an event descriptor for waking the window";
    return false;
  }
  display_ = XOpenDisplay(display_name.c_str());
  if (display_ == nullptr) {
    error = "cannot open a connection to display \"" + display_name + "\" for waking the window";
    return false;
  }
  window_ = window;
  atom_ = message_type;
  sender_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "wake");
    run();
  });
  return true;
}

void MainWake::close() {
  if (sender_.joinable()) {
    // Set before the write, so the woken thread sees it right after its read.
    stopping_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(event_fd_, &one, sizeof one);
    sender_.join();
  }
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

void MainWake::wake() {
  // Only the first call since taken() writes: three calls in a row send one message.
  if (pending_.exchange(true, std::memory_order_seq_cst)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(event_fd_, &one, sizeof one);
}

void MainWake::run() {
  pollfd fd{event_fd_, POLLIN, 0};
  for (;;) {
    if (poll(&fd, 1, -1) < 0) continue;
    std::uint64_t count = 0;
    // Reading zeroes the counter, so several writes give one message.
    [[maybe_unused]] auto got = read(event_fd_, &count, sizeof count);
    if (stopping_.load()) return;
    // Once the display is gone there is nobody to wake.
    if (display_lost()) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = atom_;
    event.xclient.format = 32;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
    sent_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace win
