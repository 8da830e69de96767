// What the process does when its X connections fail: the server goes away
// (or drops us), or someone else destroys the game window.
//
// Xlib's own answer to a lost connection is to run exit() on the thread that
// noticed it; with three threads on three connections, two of them may do
// so at once and deadlock in the OpenGL library's teardown. Instead, the
// first thread to notice starts the game's ordinary shut-down with a close
// request, waits a short while for the program to finish it (so that the
// run's records are saved when that needs no dialog), and ends the process
// with _exit: once, with no teardown. A dialog that the program waits for
// can no longer be answered: that counts as No, which ends the program at
// once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace win {

struct LostDisplayActions {
  // Called first when the display is lost while the window is being made
  // (while the start-up guard below is on): ends the process.
  std::function<void()> during_start_up;
  // Posts a close request, as the window's close button does.
  std::function<void()> post_close;
  // The program's exit code once it has ended, else nullopt.
  std::function<std::optional<int>()> program_ended;
  // Whether the calling thread is the program thread.
  std::function<bool()> on_program_thread;
};

// How long a lost display gives the program to finish its shut-down.
inline constexpr std::chrono::milliseconds shut_down_allowance{1500};

// Installs the handlers for every connection of the process (Xlib's are
// process-wide): a lost connection as above, and protocol errors, which are
// written to standard error instead of ending the process. Call once, before
// the first connection is opened.
void handle_x_failures(LostDisplayActions actions);

// While the window is being made. The OpenGL library reads the server's
// answers through XCB itself, without Xlib's check for a lost connection:
// a server lost in the middle of its set-up reaches it as a missing answer
// that it does not check for, and it crashes. From guard_start_up_faults()
// until end_start_up_guard(), a SIGSEGV, SIGBUS or SIGABRT met after an X
// connection of the process has failed ends the process with exit code 1
// and `message` on standard error. Any other of these signals gets the
// action it had before the guard, which ends the process by the signal (with
// its core dump) unless that action was changed: a fault where it happened,
// a signal sent from outside (kill, raise, abort) as it is sent again.
// The guard ends once the window is made and the OpenGL library set up,
// before anything is drawn: a window never drawn (iconified, covered) meets
// faults and a lost display as a running game does. Call it before the
// process starts a thread: it notes which descriptors are open.
void guard_start_up_faults(const std::string& message);
void end_start_up_guard();

// Protocol errors on `display` are dropped without a word (one connection).
void drop_errors_of(Display* display);

// True once a connection was lost: message boxes then answer No at once.
bool display_lost();

// True once the watched window was destroyed by someone else.
bool window_gone_from_outside();

// `window` on `display` (the connection whose events FreeGLUT reads): when
// it is destroyed by someone else, `on_destroyed` is called once, on the
// thread that learns it, and errors about the window are dropped from then on.
void watch_window(Display* display, unsigned long window, void (*on_destroyed)());

}  // namespace win
