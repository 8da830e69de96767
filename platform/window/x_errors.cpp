#include "platform/window/x_errors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent
#include <X11/Xproto.h>
#undef min
#undef max
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cstring>

namespace win {

namespace {

LostDisplayActions actions;
std::atomic<bool> lost{false};
// The window is being made: see guard_start_up_faults().
std::atomic<bool> guarding{false};
std::atomic<bool> shutting_down{false};

// Set on the main thread; read by the error handler on any thread.
std::atomic<unsigned long> watched_window{0};
std::atomic<void (*)()> window_destroyed{nullptr};
std::atomic<bool> window_gone{false};
std::atomic<Display*> quiet_display{nullptr};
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
  if (guarding.load()) actions.during_start_up();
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
  if (display == quiet_display.load()) return 0;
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

// The start-up guard. Descriptors below this bound are looked at.
constexpr int guarded_descriptors = 1024;
constexpr std::array<int, 3> fault_signals{SIGSEGV, SIGBUS, SIGABRT};
std::bitset<guarded_descriptors> open_before_guard;
std::array<struct sigaction, fault_signals.size()> actions_before_guard{};
char fault_message[512];
std::size_t fault_message_length = 0;

// Whether a socket opened since the guard began has lost its peer: the X
// connections are the only sockets the process opens while it makes the
// window. A lost peer is a hang-up of the reading side or an error; a hang-up
// alone is also what a socket shows before it is connected, in the middle of
// opening a connection. Async-signal-safe.
bool connection_failed_since_guard() {
  for (int fd = 0; fd < guarded_descriptors; ++fd) {
    if (open_before_guard[static_cast<std::size_t>(fd)]) continue;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLRDHUP)) != 0) return true;
  }
  return false;
}

void on_start_up_fault(int number, siginfo_t* info, void*) {
  if (guarding.load() && (lost.load() || connection_failed_since_guard())) {
    [[maybe_unused]] const auto written = write(2, fault_message, fault_message_length);
    syscall(SYS_exit_group, 1);
  }
  // Not a lost display: the action there was before. A fault of an
  // instruction meets it again on return, where it happened; a signal sent
  // from outside (kill, raise, abort) is sent again, to this thread, and
  // comes as soon as the handler returns and unblocks it.
  for (std::size_t i = 0; i < fault_signals.size(); ++i)
    if (fault_signals[i] == number) sigaction(number, &actions_before_guard[i], nullptr);
  if (info == nullptr || info->si_code <= 0) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), number);
}

}  // namespace

void guard_start_up_faults(const std::string& message) {
  fault_message_length = std::min(message.size(), sizeof fault_message);
  std::memcpy(fault_message, message.data(), fault_message_length);
  for (int fd = 0; fd < guarded_descriptors; ++fd) {
    struct stat status;
    open_before_guard[static_cast<std::size_t>(fd)] = fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
  }
  struct sigaction action {};
  action.sa_sigaction = on_start_up_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < fault_signals.size(); ++i) sigaction(fault_signals[i], &action, &actions_before_guard[i]);
  guarding = true;
}

void end_start_up_guard() {
  if (!guarding.exchange(false)) return;
  for (std::size_t i = 0; i < fault_signals.size(); ++i) sigaction(fault_signals[i], &actions_before_guard[i], nullptr);
}

void handle_x_failures(LostDisplayActions given) {
  actions = std::move(given);
  XSetIOErrorHandler(on_lost_connection);
  XSetErrorHandler(on_protocol_error);
}

void drop_errors_of(Display* display) { quiet_display = display; }

bool display_lost() { return lost.load(); }

bool window_gone_from_outside() { return window_gone.load(); }

void watch_window(Display* display, unsigned long window, void (*on_destroyed)()) {
  watched_window = window;
  window_destroyed = on_destroyed;
  next_destroy_converter = XESetWireToEvent(display, DestroyNotify, convert_destroy_notify);
}

}  // namespace win
