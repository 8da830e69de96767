#include "platform/window/window_app.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>

#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#undef min
#undef max

#include "platform/runtime.h"
#include "platform/stop_signals.h"
#include "platform/window/input_signals.h"
#include "platform/window/key_thread.h"
#include "platform/window/message_boxes.h"
#include "platform/window/presenter.h"
#include "platform/window/x_errors.h"

namespace win {

namespace {

// How often the main thread looks for a changed page (milliseconds): often
// for a while after a key or a change of the page, seldom when idle.
constexpr unsigned busy_interval_ms = 1;
constexpr unsigned idle_interval_ms = 16;
constexpr auto busy_time = std::chrono::milliseconds(250);
// Blinking text: on and off phases of this length.
constexpr auto blink_phase = std::chrono::milliseconds(267);

struct App {
  explicit App(std::string_view data) : runtime(data) {}

  rt::Runtime runtime;
  InputSignals signals{runtime};
  std::atomic<int> mode_steps{0};
  KeyThread keys{signals, mode_steps};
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
  DisplayMode mode = DisplayMode::window;
  int width = Presenter::width;
  int height = Presenter::height;
  int window_x = 0, window_y = 0;  // where the window was before full screen
  bool redraw_all = true;
  std::uint64_t title_version = 0;
  std::chrono::steady_clock::time_point busy_until{};
  bool busy_ticks_running = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

App* app = nullptr;
thread_local bool on_program_thread = false;

[[noreturn]] void fail(const std::string& reason) {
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
Atom wm_protocols = None;
Atom wm_delete_window = None;
Bool (*next_client_message_converter)(Display*, XEvent*, xEvent*) = nullptr;

Bool convert_client_message(Display* display, XEvent* event, xEvent* wire) {
  const Bool keep = next_client_message_converter(display, event, wire);
  if (keep && event->type == ClientMessage && event->xclient.message_type == wm_protocols &&
      static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_window && event->xclient.window == app->window) {
    app->signals.post_close(rt::close_button);
    return False;
  }
  return keep;
}

// Fixed 640x400 in the window mode; free in the full-screen modes.
void set_size_hints(bool fixed) {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = fixed ? PMinSize | PMaxSize : 0;
  hints->min_width = hints->max_width = Presenter::width;
  hints->min_height = hints->max_height = Presenter::height;
  XSetWMNormalHints(app->display, app->window, hints);
  XFree(hints);
}

bool blink_on() {
  const auto phase = (std::chrono::steady_clock::now() - app->started) / blink_phase;
  return phase % 2 == 0;
}

void render(bool everything) {
  app->presenter.update(everything, blink_on());
  app->presenter.present(app->width, app->height, app->mode);
  if (app->hooks.frame_swapped) app->hooks.frame_swapped(app->presenter.frame_version());
}

void step_display_mode() {
  const bool was_full = app->mode != DisplayMode::window;
  app->mode = static_cast<DisplayMode>((static_cast<int>(app->mode) + 1) % display_mode_count);
  const bool full = app->mode != DisplayMode::window;
  if (full && !was_full) {
    app->window_x = glutGet(GLUT_WINDOW_X);
    app->window_y = glutGet(GLUT_WINDOW_Y);
    set_size_hints(false);
    glutFullScreen();
    if (!glutGet(GLUT_FULL_SCREEN)) {
      // No window manager to ask: cover the screen ourselves.
      glutPositionWindow(0, 0);
      glutReshapeWindow(glutGet(GLUT_SCREEN_WIDTH), glutGet(GLUT_SCREEN_HEIGHT));
    }
  } else if (!full && was_full) {
    if (glutGet(GLUT_FULL_SCREEN)) glutLeaveFullScreen();
    glutReshapeWindow(Presenter::width, Presenter::height);
    glutPositionWindow(app->window_x, app->window_y);
    set_size_hints(true);
  }
  app->redraw_all = true;
}

void on_display() {
  render(true);
  app->redraw_all = false;
}

void on_reshape(int width, int height) {
  app->width = width;
  app->height = height;
  // The window keeps its size: a forced resize snaps back.
  if (app->mode == DisplayMode::window && (width != Presenter::width || height != Presenter::height))
    glutReshapeWindow(Presenter::width, Presenter::height);
  app->redraw_all = true;
}

void on_tick(int chain);

// Checks often from now on for a while. The main chain of ticks runs at the
// idle pace throughout; a second chain runs at the busy pace while busy.
void stay_busy() {
  app->busy_until = std::chrono::steady_clock::now() + busy_time;
  if (!app->busy_ticks_running) {
    app->busy_ticks_running = true;
    glutTimerFunc(busy_interval_ms, on_tick, 1);
  }
}

// The keys themselves go to the key thread; here they only announce that
// the page is likely to change soon.
void on_key(unsigned char, int, int) { stay_busy(); }
void on_special_key(int, int, int) { stay_busy(); }

void on_tick(int chain) {
  if (app->program_done.load(std::memory_order_acquire)) {
    glutLeaveMainLoop();
    return;
  }
  if (app->runtime.title.version() != app->title_version) {
    app->title_version = app->runtime.title.version();
    glutSetWindowTitle(app->runtime.title.get().c_str());
  }
  for (int steps = app->mode_steps.exchange(0, std::memory_order_acq_rel); steps > 0; --steps) step_display_mode();
  if (app->redraw_all || app->presenter.needs_update(blink_on())) {
    // A program that has just drawn is likely to draw again soon; blinking
    // alone is slow.
    if (app->runtime.page.version() != app->presenter.frame_version()) stay_busy();
    render(app->redraw_all);
    app->redraw_all = false;
  }
  if (chain == 0) {
    glutTimerFunc(idle_interval_ms, on_tick, 0);
  } else if (std::chrono::steady_clock::now() < app->busy_until) {
    glutTimerFunc(busy_interval_ms, on_tick, 1);
  } else {
    app->busy_ticks_running = false;
  }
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
  // Three threads use Xlib, each on its own connection.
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
  runtime.on_empty_key_queue = [] { app->signals.wait_for_input(); };
  app->signals.on_key_pushed = app->hooks.key_pushed;

  // SIGINT, SIGTERM and SIGHUP are close requests; a lost display or a
  // window destroyed from outside ends the game through its shut-down too.
  // Both before any thread starts.
  app->stop_signals.start([] { app->signals.post_close(rt::close_button); });
  // (After the event loop, with `app` gone, only the end is left to do.)
  handle_x_failures({[] {
                       if (app != nullptr) app->signals.post_close(rt::close_button);
                     },
                     []() -> std::optional<int> {
                       if (app == nullptr) return 0;
                       if (!app->program_done.load(std::memory_order_acquire)) return std::nullopt;
                       return app->exit_code.load(std::memory_order_relaxed);
                     },
                     [] { return on_program_thread; }});

  app->program = std::thread([entry] {
    on_program_thread = true;
    const int code = rt::run_program(app->runtime, entry);
    app->exit_code.store(code, std::memory_order_relaxed);
    app->program_done.store(true, std::memory_order_release);
  });

  bool placed = false;  // by the user, with FreeGLUT's -geometry option
  for (int i = 1; i < argc; ++i) placed = placed || std::string_view(argv[i]) == "-geometry";
  glutInitErrorFunc(on_glut_error);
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
  glutCreateWindow(runtime.title.get().c_str());
  app->display = glXGetCurrentDisplay();
  app->window = glXGetCurrentDrawable();
  if (app->display == nullptr || app->window == 0) fail("no OpenGL context");
  // Before anything reads events of the new window.
  next_client_message_converter = XESetWireToEvent(app->display, ClientMessage, convert_client_message);
  wm_protocols = XInternAtom(app->display, "WM_PROTOCOLS", False);
  wm_delete_window = XInternAtom(app->display, "WM_DELETE_WINDOW", False);
  // FreeGLUT destroys the window itself once the program has ended.
  watch_window(app->display, app->window, [] {
    if (!app->program_done.load(std::memory_order_acquire)) app->signals.post_close(rt::close_button);
  });
  // Keys count from here on; the first frame is drawn after this.
  std::string error;
  if (!app->keys.start(DisplayString(app->display), app->window, error)) fail(error);
  set_size_hints(true);
  app->boxes.set_owner(DisplayString(app->display), app->window);

  if (const GLenum status = glewInit(); status != GLEW_OK)
    app->boxes.alert("Alert", reinterpret_cast<const char*>(glewGetErrorString(status)));

  app->presenter.init_gl();
  glutDisplayFunc(on_display);
  glutReshapeFunc(on_reshape);
  glutKeyboardFunc(on_key);
  glutKeyboardUpFunc(on_key);
  glutSpecialFunc(on_special_key);
  glutSpecialUpFunc(on_special_key);
  glutTimerFunc(idle_interval_ms, on_tick, 0);
  stay_busy();
  glutMainLoop();

  app->keys.stop();
  app->program.join();
  const int code = app->exit_code.load(std::memory_order_relaxed);
  delete app;
  app = nullptr;
  return code;
}

}  // namespace win
