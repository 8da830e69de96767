// A small reparenting window manager for the window tests that is late on
// purpose: each top-level window gets a frame with a title bar 20 pixels
// high (no border), and a request to move and resize a window is carried
// out in two steps, as a busy window manager may: the window gets its new
// size at once, its frame comes to the new place only `delay` ms later
// (followed by the ICCCM ConfigureNotify that tells the window where it now
// is). The position of a request is the frame's top left corner.
//
//   late_wm [delay_ms]      (DISPLAY names the server; default 300 ms)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

constexpr int title_height = 20;

struct Managed {
  Window frame;
};

Display* display = nullptr;
std::map<Window, Managed> managed;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Tells `window` where it is on the screen now (ICCCM 4.1.5).
void send_place(Window window, int x, int y, int width, int height) {
  XEvent event{};
  event.xconfigure.type = ConfigureNotify;
  event.xconfigure.event = window;
  event.xconfigure.window = window;
  event.xconfigure.x = x;
  event.xconfigure.y = y + title_height;
  event.xconfigure.width = width;
  event.xconfigure.height = height;
  event.xconfigure.above = None;
  XSendEvent(display, window, False, StructureNotifyMask, &event);
}

void manage(Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.override_redirect) {
    XMapWindow(display, window);
    return;
  }
  const Window frame = XCreateSimpleWindow(display, DefaultRootWindow(display), attributes.x, attributes.y,
                                           static_cast<unsigned>(attributes.width),
                                           static_cast<unsigned>(attributes.height + title_height), 0, 0, 0x808080);
  XSelectInput(display, frame, SubstructureRedirectMask | SubstructureNotifyMask);
  XAddToSaveSet(display, window);
  XReparentWindow(display, window, frame, 0, title_height);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XMapWindow(display, frame);
  managed[window] = {frame};
  send_place(window, attributes.x, attributes.y, attributes.width, attributes.height);
}

void configure(const XConfigureRequestEvent& request) {
  const auto found = managed.find(request.window);
  if (found == managed.end()) {
    XWindowChanges changes{request.x, request.y, request.width, request.height, request.border_width,
                           request.above, request.detail};
    XConfigureWindow(display, request.window, static_cast<unsigned>(request.value_mask), &changes);
    return;
  }
  const Window frame = found->second.frame;
  Window root = 0;
  int frame_x = 0, frame_y = 0;
  unsigned frame_width = 0, frame_height = 0, border = 0, depth = 0;
  XGetGeometry(display, frame, &root, &frame_x, &frame_y, &frame_width, &frame_height, &border, &depth);
  int width = static_cast<int>(frame_width), height = static_cast<int>(frame_height) - title_height;
  if (request.value_mask & CWWidth) width = request.width;
  if (request.value_mask & CWHeight) height = request.height;
  int x = frame_x, y = frame_y;
  if (request.value_mask & CWX) x = request.x;
  if (request.value_mask & CWY) y = request.y;
  // First the window's size, then, late, the frame.
  XResizeWindow(display, request.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display, False);
  const char* delay = std::getenv("LATE_WM_DELAY_MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(delay ? std::atoi(delay) : 300));
  XMoveResizeWindow(display, frame, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height + title_height));
  send_place(request.window, x, y, width, height);
  XSync(display, False);
}

// The window is gone, or withdrawn (then it goes back to the root first).
void forget(Window window, bool withdrawn) {
  const auto found = managed.find(window);
  if (found == managed.end()) return;
  if (withdrawn) XReparentWindow(display, window, DefaultRootWindow(display), 0, 0);
  XDestroyWindow(display, found->second.frame);
  managed.erase(found);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) setenv("LATE_WM_DELAY_MS", argv[1], 1);
  display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "late_wm: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapRequest:
        if (managed.count(event.xmaprequest.window) != 0) {
          XMapWindow(display, event.xmaprequest.window);
        } else {
          manage(event.xmaprequest.window);
        }
        break;
      case ConfigureRequest: configure(event.xconfigurerequest); break;
      case UnmapNotify:
        // The window unmapped itself: the frame goes with it.
        if (event.xunmap.event != DefaultRootWindow(display)) forget(event.xunmap.window, true);
        break;
      case DestroyNotify: forget(event.xdestroywindow.window, false); break;
      default: break;
    }
  }
}
