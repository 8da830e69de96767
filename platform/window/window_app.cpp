#include "platform/window/window_app.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent
#include <X11/Xproto.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef min
#undef max

#include "platform/runtime.h"
#include "platform/stop_signals.h"
#include "platform/window/input_signals.h"
#include "platform/window/key_thread.h"
#include "platform/window/main_wake.h"
#include "platform/window/map_wait.h"
#include "platform/window/message_boxes.h"
#include "platform/window/presenter.h"
#include "platform/window/x_errors.h"

namespace win {

namespace {

using Clock = std::chrono::steady_clock;

// Blinking text: on and off phases of this length.
constexpr auto blink_phase = std::chrono::milliseconds(267);
// How long a change of the display mode waits for the window's new size
// before it draws at whatever size the window has.
constexpr unsigned resize_wait_ms = 500;

struct App {
  explicit App(std::string_view data) : runtime(data) {}

  rt::Runtime runtime;
  InputSignals signals{runtime};
  std::atomic<int> mode_steps{0};
  MainWake wake;
  KeyThread keys{signals, [this] {
                   mode_steps.fetch_add(1, std::memory_order_acq_rel);
                   wake.wake();
                 }};
  XMessageBoxes boxes;
  Presenter presenter{runtime.page};
  AppHooks hooks;
  std::string program_name;

  std::thread program;
  std::atomic<bool> program_done{false};
  std::atomic<int> exit_code{0};
  // Last, so that it is the first to go: its thread posts to `signals`.
  rt::StopSignals stop_signals;

  // Main thread only, once the window exists.
  Display* display = nullptr;
  Window window = 0;
  // Where wake messages go: an unmapped window of the main connection that
  // no one else destroys, so the end of the program still reaches the event
  // loop when the game window was destroyed from outside.
  Window wake_target = 0;
  DisplayMode mode = DisplayMode::window;
  int width = Presenter::width;
  int height = Presenter::height;
  // Where the window stood before full screen (its top left corner on the
  // screen), when full screen is ours to undo.
  int saved_x = 0, saved_y = 0;
  // A move of ours under way: where the window is to be, what was asked,
  // where the window was when it was asked, and the window manager's frame
  // (the window itself when there is none), whose moves are watched then.
  bool placing = false;
  int place_x = 0, place_y = 0, asked_x = 0, asked_y = 0, from_x = 0, from_y = 0;
  int place_width = 0, place_height = 0;
  Window place_frame = 0;
  bool place_check_set = false;
  bool window_manager_full_screen = false;  // the window manager does full screen
  // After a change of size: the size to wait for before the next frame.
  bool awaiting_size = false;
  int awaited_width = 0, awaited_height = 0;
  bool redraw_all = true;
  // An Expose of the window came: the whole window is to be drawn again.
  bool exposed = false;
  bool loop_running = false;
  bool wake_timer_set = false;
  std::uint64_t title_version = 0;
  // Frame pacing: no present before `next_present`, a refresh interval after
  // the last one; at most one timer each for a paced frame and for the next
  // blink phase.
  Clock::duration frame_interval = std::chrono::microseconds(16667);
  Clock::time_point next_present{};
  bool frame_timer_set = false;
  bool blink_timer_set = false;
  Clock::time_point started = Clock::now();
};

App* app = nullptr;
thread_local bool on_program_thread = false;

constexpr const char* display_lost_reason = "the connection to the display was lost";

// Ends the process with the reason, once: a second thread to fail (a lost
// display is met by every connection) waits for the end.
[[noreturn]] void fail(const std::string& reason) {
  static std::atomic<bool> failing{false};
  if (failing.exchange(true)) {
    for (;;) pause();
  }
  std::fprintf(stderr, "%s: cannot make the window: %s\n", app->program_name.c_str(), reason.c_str());
  std::fflush(stderr);
  _exit(1);
}

void on_glut_error(const char* format, va_list args) {
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  fail(message);
}

// The close button: FreeGLUT would destroy the window on WM_DELETE_WINDOW,
// so the message is taken out as Xlib reads it and becomes a close request.
//
// The wake message of MainWake is acted on by a timer callback that it sets,
// and stays in the queue: Xlib may read it in the very call with which the
// event loop looks for events before it goes to sleep, and a message left in
// the queue keeps the loop from sleeping until it has taken it. FreeGLUT
// passes over it: its window is none of FreeGLUT's and its first word is not
// WM_DELETE_WINDOW. A timer, unlike a display callback, also runs while the
// window is unmapped or fully covered.
Atom wm_protocols = None;
Atom wm_delete_window = None;
Atom wake_message = None;
Atom net_wm_pid = None;
Bool (*next_client_message_converter)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*next_expose_converter)(Display*, XEvent*, xEvent*) = nullptr;
Bool (*next_configure_converter)(Display*, XEvent*, xEvent*) = nullptr;

void on_wake(int);

Bool convert_client_message(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = next_client_message_converter(display, event, wire);
  if (!keep || event->type != ClientMessage) return keep;
  if (event->xclient.window == app->wake_target && event->xclient.message_type == wake_message) {
    // Only while the event loop runs: FreeGLUT may read a late one as it ends.
    if (app->loop_running && !app->wake_timer_set) {
      app->wake_timer_set = true;
      glutTimerFunc(0, on_wake, 0);
    }
    return keep;
  }
  if (event->xclient.window != app->window) return keep;
  if (event->xclient.message_type == wm_protocols && static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_window) {
    app->signals.post_close(rt::close_button);
    return False;
  }
  return keep;
}

// Whatever covered a part of the window took its pixels along: the next
// frame is shown even when the page did not change.
Bool convert_expose(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = next_expose_converter(display, event, wire);
  if (keep && event->type == Expose && event->xexpose.window == app->window) app->exposed = true;
  return keep;
}

// Fixed 640x400 in the window mode; free in the full-screen modes.
// The other hints FreeGLUT gave (the position and size the user asked for)
// stay: a window manager may read them only after this, when it first maps
// the window, and without a position twm has the user place the window.
void set_size_hints(bool fixed) {
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  if (!XGetWMNormalHints(app->display, app->window, hints, &supplied)) hints->flags = 0;
  hints->flags = (hints->flags & ~(PMinSize | PMaxSize)) | (fixed ? PMinSize | PMaxSize : 0);
  hints->min_width = hints->max_width = Presenter::width;
  hints->min_height = hints->max_height = Presenter::height;
  XSetWMNormalHints(app->display, app->window, hints);
  XFree(hints);
}

bool blink_on() {
  const auto phase = (Clock::now() - app->started) / blink_phase;
  return phase % 2 == 0;
}

void render(bool everything) {
  app->presenter.update(everything, blink_on());
  const auto started = Clock::now();
  app->presenter.present(app->width, app->height, app->mode);
  if (app->hooks.frame_swapped)
    app->hooks.frame_swapped(app->presenter.frame_version(),
                             std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
}

void on_timer(int kind);

// A display callback `delay` from now, once.
void post_redisplay_after(Clock::duration delay, bool& timer_set, int kind) {
  if (timer_set) return;
  timer_set = true;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  glutTimerFunc(static_cast<unsigned>(std::max<long long>(ms, 0)), on_timer, kind);
}

void on_timer(int kind) {
  (kind == 0 ? app->frame_timer_set : app->blink_timer_set) = false;
  glutPostRedisplay();
}

// The window's top left corner on the screen.
std::pair<int, int> window_position() {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(app->display, app->window, DefaultRootWindow(app->display), 0, 0, &x, &y, &child);
  return {x, y};
}

// The outermost ancestor of the window below the root: the window manager's
// frame, or the window itself when there is none.
Window frame_window() {
  Window window = app->window;
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(app->display, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

// Moves and sizes the window so that its top left corner comes to (x, y).
// Window managers differ in what the position of a move means (the corner
// of their frame, or of the window itself); the first request takes it as
// the frame's, and place_check() corrects by what was missed.
void place_window(int x, int y, int width, int height) {
  const auto [window_x, window_y] = window_position();
  const Window frame_id = frame_window();
  int frame_x = window_x, frame_y = window_y;
  XWindowAttributes frame;
  if (XGetWindowAttributes(app->display, frame_id, &frame)) {
    frame_x = frame.x;
    frame_y = frame.y;
  }
  // The frame's moves come as its ConfigureNotify events.
  if (frame_id != app->window && frame_id != app->place_frame)
    XSelectInput(app->display, frame_id, StructureNotifyMask);
  app->place_frame = frame_id;
  app->placing = true;
  app->place_x = x;
  app->place_y = y;
  app->place_width = width;
  app->place_height = height;
  app->from_x = window_x;
  app->from_y = window_y;
  app->asked_x = x - (window_x - frame_x);
  app->asked_y = y - (window_y - frame_y);
  XMoveResizeWindow(app->display, app->window, app->asked_x, app->asked_y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
}

// Once the window has its new size and has left the place it had when the
// move was asked for: one correction of the position. A window manager may
// give the window its size first and move the frame later, however much
// later; until the window has moved, its position says nothing of where the
// request put it, and a correction from it would be added to the move still
// to come. The next move of the window or its frame checks again.
void place_check() {
  if (!app->placing) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(app->display, app->window, &attributes) || attributes.width != app->place_width ||
      attributes.height != app->place_height)
    return;
  const auto [x, y] = window_position();
  if (x == app->from_x && y == app->from_y && (x != app->place_x || y != app->place_y)) return;
  app->placing = false;
  if (x != app->place_x || y != app->place_y)
    XMoveWindow(app->display, app->window, app->asked_x + app->place_x - x, app->asked_y + app->place_y - y);
}

// The window or its frame was moved or sized while a move of ours is under
// way: it is checked once the event loop has taken the event.
Bool convert_configure(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = next_configure_converter(display, event, wire);
  if (!keep || event->type != ConfigureNotify || !app->placing || app->place_check_set) return keep;
  if (event->xconfigure.window == app->window || event->xconfigure.window == app->place_frame) {
    app->place_check_set = true;
    glutTimerFunc(0, [](int) {
      app->place_check_set = false;
      place_check();
    }, 0);
  }
  return keep;
}

bool window_manager_supports_full_screen() {
  const Atom supported = XInternAtom(app->display, "_NET_SUPPORTED", True);
  const Atom full_screen = XInternAtom(app->display, "_NET_WM_STATE_FULLSCREEN", True);
  if (supported == None || full_screen == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(app->display, DefaultRootWindow(app->display), supported, 0, 4096, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == full_screen;
    XFree(data);
  }
  return found;
}

// Asks the window manager to add or remove the full-screen state.
void request_full_screen_state(bool on) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = app->window;
  event.xclient.message_type = XInternAtom(app->display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(app->display, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(app->display, DefaultRootWindow(app->display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

// No frame is shown until the window has this size (or the wait is over).
void await_size(int width, int height) {
  if (app->width == width && app->height == height) return;
  app->awaiting_size = true;
  app->awaited_width = width;
  app->awaited_height = height;
  glutTimerFunc(resize_wait_ms, [](int) {
    if (!app->awaiting_size) return;
    app->awaiting_size = false;
    glutPostRedisplay();
  }, 0);
}

void step_display_mode() {
  const bool was_full = app->mode != DisplayMode::window;
  app->mode = static_cast<DisplayMode>((static_cast<int>(app->mode) + 1) % display_mode_count);
  const bool full = app->mode != DisplayMode::window;
  if (full && !was_full) {
    std::tie(app->saved_x, app->saved_y) = window_position();
    set_size_hints(false);
    const int screen_width = DisplayWidth(app->display, DefaultScreen(app->display));
    const int screen_height = DisplayHeight(app->display, DefaultScreen(app->display));
    app->window_manager_full_screen = window_manager_supports_full_screen();
    if (app->window_manager_full_screen) {
      request_full_screen_state(true);
    } else {
      // No window manager to ask: cover the screen ourselves.
      place_window(0, 0, screen_width, screen_height);
    }
    await_size(screen_width, screen_height);
  } else if (!full && was_full) {
    if (app->window_manager_full_screen) {
      // The window manager puts the window back where it was.
      request_full_screen_state(false);
    } else {
      // Back to where it was, not one title bar lower.
      place_window(app->saved_x, app->saved_y, Presenter::width, Presenter::height);
    }
    set_size_hints(true);
    await_size(Presenter::width, Presenter::height);
  }
  XFlush(app->display);
  app->redraw_all = true;
}

void on_reshape(int width, int height) {
  app->width = width;
  app->height = height;
  // The window keeps its size: a forced resize snaps back.
  if (app->mode == DisplayMode::window && (width != Presenter::width || height != Presenter::height) &&
      !app->awaiting_size)
    glutReshapeWindow(Presenter::width, Presenter::height);
  if (app->awaiting_size && width == app->awaited_width && height == app->awaited_height) app->awaiting_size = false;
  // Also when the size came later than the wait for it.
  if (app->placing && width == app->place_width && height == app->place_height) place_check();
  app->redraw_all = true;
  glutPostRedisplay();
}

// The screen's refresh interval, when the driver tells it; 60 Hz otherwise.
Clock::duration refresh_interval() {
  using GetMscRate = Bool (*)(Display*, GLXDrawable, int32_t*, int32_t*);
  const char* extensions = glXQueryExtensionsString(app->display, DefaultScreen(app->display));
  if (extensions != nullptr && std::strstr(extensions, "GLX_OML_sync_control") != nullptr) {
    const auto get_rate = reinterpret_cast<GetMscRate>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXGetMscRateOML")));
    int32_t numerator = 0, denominator = 0;
    if (get_rate != nullptr && get_rate(app->display, app->window, &numerator, &denominator) && numerator > 0 &&
        denominator > 0)
      return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(denominator) / numerator));
  }
  return std::chrono::microseconds(16667);
}

// The last of the OpenGL library's set-up: the entry points beyond OpenGL
// 1.1 (the presenter uses none) and the screen's refresh rate. The start-up
// guard ends here, with the window made, before anything is drawn: a window
// that is never drawn (iconified, covered) is a running one all the same.
void finish_gl_set_up() {
  if (const GLenum status = glewInit(); status != GLEW_OK)
    app->boxes.alert("Alert", reinterpret_cast<const char*>(glewGetErrorString(status)));
  app->frame_interval = refresh_interval();
  end_start_up_guard();
}

// Takes the wake message; once the program has ended, leaves the event loop
// and gives true.
bool leave_if_program_ended() {
  app->wake.taken();
  if (!app->program_done.load(std::memory_order_acquire)) return false;
  // No thread sends another wake message once this returns: leaving the
  // loop destroys the window, and a message sent to it then would be an
  // error on the wake connection.
  app->wake.close();
  app->loop_running = false;
  glutLeaveMainLoop();
  return true;
}

// A wake message came: something another thread changed is to be shown, or
// the program ended.
void on_wake(int) {
  app->wake_timer_set = false;
  if (leave_if_program_ended()) return;
  // With the game window gone nothing is drawn any more: the loop only
  // waits for the program to end.
  if (window_gone_from_outside()) return;
  if (app->runtime.title.version() != app->title_version) {
    app->title_version = app->runtime.title.version();
    glutSetWindowTitle(app->runtime.title.get().c_str());
  }
  for (int steps = app->mode_steps.exchange(0, std::memory_order_acq_rel); steps > 0; --steps) step_display_mode();
  glutPostRedisplay();
}

// Called when the window is exposed or resized, after a wake and by the two
// timers. A frame is shown at once unless the last one was shown less than
// a screen refresh ago; then a timer shows the page as it is by then.
void on_display() {
  if (app->awaiting_size) return;

  const bool blinking_now = blink_on();
  if (app->redraw_all || app->exposed || app->presenter.needs_update(blinking_now)) {
    const auto now = Clock::now();
    if (!app->redraw_all && now < app->next_present) {
      post_redisplay_after(app->next_present - now, app->frame_timer_set, 0);
      return;
    }
    render(app->redraw_all);
    app->redraw_all = false;
    app->exposed = false;
    app->next_present = now + app->frame_interval;
  }
  // Blinking text: a display callback at the next change of phase.
  if (app->presenter.has_blinking()) {
    const auto elapsed = Clock::now() - app->started;
    post_redisplay_after(blink_phase - elapsed % blink_phase, app->blink_timer_set, 1);
  }
}

// How the window is known to taskbars and window rules.
void set_identity() {
  XClassHint class_hint;
  char name[] = "haulmere", class_name[] = "Haulmere";
  class_hint.res_name = name;
  class_hint.res_class = class_name;
  XSetClassHint(app->display, app->window, &class_hint);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(app->display, app->window, net_wm_pid, XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

std::string executable_folder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.find_last_of('/') + 1);
}

}  // namespace

int run_window_app(int argc, char** argv, void (*entry)(), std::string_view builtin_data, AppHooks hooks) {
  // Several threads use Xlib: the main thread, the key thread and the
  // message boxes each on a connection of its own; any thread that wakes the
  // main thread on the wake connection.
  XInitThreads();
  if (const std::string folder = executable_folder(); !folder.empty()) {
    if (chdir(folder.c_str()) != 0) std::perror("chdir");
  }

  app = new App(builtin_data);
  app->hooks = std::move(hooks);
  app->program_name = rt::program_name_from_argv0(argc > 0 ? argv[0] : "haulmere");
  rt::Runtime& runtime = app->runtime;
  runtime.program_name = app->program_name;
  runtime.boxes = &app->boxes;
  // Before the program first asks for close requests, one ends the process
  // at once. Only the records file can be open then, for reading; ending the
  // process closes it.
  runtime.close_requests.set_immediate_exit([] { _exit(0); });
  app->signals.on_key_pushed = app->hooks.key_pushed;
  // What the main thread shows changes: it is woken to show it.
  runtime.page.set_change_listener([] { app->wake.wake(); });
  runtime.title.set_change_listener([] { app->wake.wake(); });

  // Faults met while the window is being made, until the GL library is set
  // up: before any thread starts (see guard_start_up_faults).
  guard_start_up_faults(app->program_name + ": cannot make the window: " + display_lost_reason + "\n");
  // SIGINT, SIGTERM and SIGHUP are close requests; a lost display or a
  // window destroyed from outside ends the game through its shut-down too.
  // Both before any thread starts. A display lost while the window is being
  // made (until the GL library is set up) is a window that cannot be made.
  app->stop_signals.start([] { app->signals.post_close(rt::close_button); });
  // (After the event loop, with `app` gone, only the end is left to do.)
  handle_x_failures({[] { fail(display_lost_reason); },
                     [] {
                       if (app != nullptr) app->signals.post_close(rt::close_button);
                     },
                     []() -> std::optional<int> {
                       if (app == nullptr) return 0;
                       if (!app->program_done.load(std::memory_order_acquire)) return std::nullopt;
                       return app->exit_code.load(std::memory_order_relaxed);
                     },
                     [] { return on_program_thread; }});

  app->program = std::thread([entry] {
    pthread_setname_np(pthread_self(), "program");
    on_program_thread = true;
    const int code = rt::run_program(app->runtime, entry);
    app->exit_code.store(code, std::memory_order_relaxed);
    app->program_done.store(true, std::memory_order_release);
    app->wake.wake();
  });

  bool placed = false;  // by the user, with FreeGLUT's -geometry option
  for (int i = 1; i < argc; ++i) placed = placed || std::string_view(argv[i]) == "-geometry";
  glutInitErrorFunc(on_glut_error);
  // FreeGLUT's -display option, which glutInit takes out of the arguments.
  std::string display_option;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-display") display_option = argv[i + 1];
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
  glutInitWindowSize(Presenter::width, Presenter::height);
  // Otherwise centred: FreeGLUT's default position (-1, -1) is taken
  // literally when no window manager places the window.
  if (!placed)
    glutInitWindowPosition(std::max(0, (glutGet(GLUT_SCREEN_WIDTH) - Presenter::width) / 2),
                           std::max(0, (glutGet(GLUT_SCREEN_HEIGHT) - Presenter::height) / 2));
  if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE))
    fail("the display has no RGBA, double-buffered, depth-buffered, multisampled OpenGL visual");
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  app->title_version = runtime.title.version();
  {
    // Also when the window is not mapped (see MapWaitEnd).
    const std::string title = runtime.title.get();
    MapWaitEnd map_wait;
    map_wait.start(display_option, title);
    glutCreateWindow(title.c_str());
  }
  app->display = glXGetCurrentDisplay();
  app->window = glXGetCurrentDrawable();
  if (app->display == nullptr || app->window == 0) fail("no OpenGL context");
  // Before anything reads events of the new window.
  next_client_message_converter = XESetWireToEvent(app->display, ClientMessage, convert_client_message);
  next_expose_converter = XESetWireToEvent(app->display, Expose, convert_expose);
  next_configure_converter = XESetWireToEvent(app->display, ConfigureNotify, convert_configure);
  // Made before the atoms are asked for: their answer comes after the server
  // has made the window, so no wake message can come before it exists.
  app->wake_target = XCreateWindow(app->display, DefaultRootWindow(app->display), 0, 0, 1, 1, 0, CopyFromParent,
                                   InputOnly, CopyFromParent, 0, nullptr);
  {
    char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                     const_cast<char*>(MainWake::message_name), const_cast<char*>("_NET_WM_PID")};
    Atom atoms[4];
    XInternAtoms(app->display, names, 4, False, atoms);
    wm_protocols = atoms[0];
    wm_delete_window = atoms[1];
    wake_message = atoms[2];
    net_wm_pid = atoms[3];
  }
  // A close button pressed while the window was being made: read before the
  // converter was there.
  XEvent closed;
  while (XCheckIfEvent(
      app->display, &closed,
      [](Display*, XEvent* event, XPointer) -> Bool {
        return event->type == ClientMessage && event->xclient.window == app->window &&
               event->xclient.message_type == wm_protocols &&
               static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_window;
      },
      nullptr))
    app->signals.post_close(rt::close_button);
  // FreeGLUT destroys the window itself once the program has ended.
  watch_window(app->display, app->window, [] {
    if (!app->program_done.load(std::memory_order_acquire)) app->signals.post_close(rt::close_button);
  });
  // The key thread's and the wake connection are made meanwhile; keys count
  // from then on, and the first frame is drawn after that.
  const std::string display_name = DisplayString(app->display);
  std::string key_error, wake_error;
  bool keys_started = false, wake_open = false;
  std::thread connect([&] {
    keys_started = app->keys.start(display_name, app->window, key_error);
    wake_open = app->wake.open(display_name, app->wake_target, wake_message, wake_error);
  });
  set_size_hints(true);
  // What the server shows of a resized window before its next frame: black,
  // not the old picture in a corner.
  XSetWindowBackground(app->display, app->window, BlackPixel(app->display, DefaultScreen(app->display)));
  app->boxes.set_owner(DisplayString(app->display), app->window);


  app->presenter.init_gl();
  connect.join();
  if (!keys_started) fail(key_error);
  if (!wake_open) fail(wake_error);
  finish_gl_set_up();
  // Its class and process id also tell others that the window is made.
  set_identity();
  glutDisplayFunc(on_display);
  glutReshapeFunc(on_reshape);
  // The loop starts as after a wake message: whatever the program thread
  // did before (the end of the program too) is looked at; from here on
  // each change sends a wake message.
  app->loop_running = true;
  app->wake_timer_set = true;
  glutTimerFunc(0, on_wake, 0);
  glutMainLoop();

  app->keys.stop();
  app->program.join();
  const int code = app->exit_code.load(std::memory_order_relaxed);
  delete app;
  app = nullptr;
  return code;
}

}  // namespace win
