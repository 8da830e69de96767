#include "platform/window/map_wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/window/x_errors.h"

namespace win {

namespace {

// Whether `window` has the name `title`.
bool named(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || name == nullptr) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

}  // namespace

bool MapWaitEnd::start(const std::string& display_name, const std::string& title) {
  title_ = title;
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return false;
  display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display_ == nullptr) {
    stop();
    return false;
  }
  // Windows of others may go before their properties are read.
  drop_errors_of(display_);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "map wait");
    run();
  });
  return true;
}

void MapWaitEnd::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (display_ != nullptr) {
    XCloseDisplay(display_);
    // (A connection opened later may have the same address.)
    drop_errors_of(nullptr);
    display_ = nullptr;
  }
  if (stop_fd_ >= 0) {
    close(stop_fd_);
    stop_fd_ = -1;
  }
}

void MapWaitEnd::run() {
  const Window root = DefaultRootWindow(display_);
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Window window = 0;
      if (event.type == CreateNotify && event.xcreatewindow.parent == root && !event.xcreatewindow.override_redirect) {
        // Its name from now on, and the one it already has.
        window = event.xcreatewindow.window;
        XSelectInput(display_, window, PropertyChangeMask);
      } else if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NAME &&
                 event.xproperty.state == PropertyNewValue) {
        window = event.xproperty.window;
      }
      if (window == 0 || !named(display_, window, title_)) continue;
      // Another program's window of the same name, made at the same time,
      // gets one too; FreeGLUT's event loop passes over it.
      XSelectInput(display_, window, NoEventMask);
      XEvent map{};
      map.xmap.type = MapNotify;
      map.xmap.event = window;
      map.xmap.window = window;
      map.xmap.override_redirect = False;
      XSendEvent(display_, window, False, NoEventMask, &map);
      XFlush(display_);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace win
