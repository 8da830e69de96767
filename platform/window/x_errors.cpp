#include "platform/window/x_errors.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent
#include <X11/Xproto.h>
#undef min
#undef max
#include <sys/syscall.h>
#include <unistd.h>

namespace win {

namespace {

LostDisplayActions actions;
std::atomic<bool> lost{false};
std::atomic<bool> shutting_down{false};

// Set on the main thread; read by the error handler on any thread.
std::atomic<unsigned long> watched_window{0};
std::atomic<void (*)()> window_destroyed{nullptr};
std::atomic<bool> window_gone{false};
Bool (*next_destroy_converter)(Display*, XEvent*, xEvent*) = nullptr;

// A thread that cannot go on waits here for the process to end.
[[noreturn]] void wait_for_end() {
  for (;;) pause();
}

// Ends the process once; a thread that comes second waits for the end. The
// system call of _exit itself: no exit handlers and no teardown of any
// library runs (nor a sanitizer's report of the threads left unjoined).
[[noreturn]] void end_process(int code) {
  static std::atomic<bool> ending{false};
  if (!ending.exchange(true)) syscall(SYS_exit_group, code);
  wait_for_end();
}

void report_window_gone() {
  if (window_gone.exchange(true)) return;
  if (void (*destroyed)() = window_destroyed.load()) destroyed();
}

int on_lost_connection(Display*) {
  lost = true;
  // The program thread uses X only in a message box: its dialog cannot be
  // answered any more, which counts as No.
  if (actions.on_program_thread()) end_process(0);
  // Every other thread that notices after the first one waits for the end,
  // which the first one brings once the program has finished its shut-down.
  if (shutting_down.exchange(true)) wait_for_end();
  actions.post_close();
  const auto end = std::chrono::steady_clock::now() + shut_down_allowance;
  std::optional<int> code = actions.program_ended();
  while (!code && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    code = actions.program_ended();
  }
  end_process(code.value_or(0));
}

int on_protocol_error(Display* display, XErrorEvent* error) {
  // Our window gone from under us: a close request, once; errors of
  // requests still under way for it are dropped.
  const bool about_window = error->resourceid == watched_window;
  if (about_window && (error->error_code == BadWindow || error->error_code == BadDrawable)) report_window_gone();
  if (window_gone && (about_window || error->error_code == BadWindow || error->error_code == BadDrawable)) return 0;
  char text[160];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %u.%u, resource 0x%lx)\n", text, error->request_code,
               error->minor_code, error->resourceid);
  return 0;
}

Bool convert_destroy_notify(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = next_destroy_converter(display, event, wire);
  if (keep && event->type == DestroyNotify && event->xdestroywindow.window == watched_window) report_window_gone();
  return keep;
}

}  // namespace

void handle_x_failures(LostDisplayActions given) {
  actions = std::move(given);
  XSetIOErrorHandler(on_lost_connection);
  XSetErrorHandler(on_protocol_error);
}

bool display_lost() { return lost.load(); }

bool window_gone_from_outside() { return window_gone.load(); }

void watch_window(Display* display, unsigned long window, void (*on_destroyed)()) {
  watched_window = window;
  window_destroyed = on_destroyed;
  next_destroy_converter = XESetWireToEvent(display, DestroyNotify, convert_destroy_notify);
}

}  // namespace win
