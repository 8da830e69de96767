// FreeGLUT's glutCreateWindow does not return until the new window has been
// mapped. A window that starts iconified (the -iconic option under a window
// manager), or one that the window manager keeps hidden, is not mapped until
// the user opens it, and until then the main thread can neither take a close
// request nor end the program.
//
// MapWaitEnd ends that wait as soon as the window has its name: a thread of
// its own, on a connection of its own, watches the root window for new
// top-level windows, and to the one that gets the name the window is made
// with (FreeGLUT names it before it maps it) it sends a MapNotify addressed
// to its creator alone (an event sent with no event mask goes to the client
// that made the window): FreeGLUT's connection, whose wait it ends. No other
// client sees it, and the window's real state is left to the window manager.
#pragma once

#include <string>
#include <thread>

typedef struct _XDisplay Display;

namespace win {

class MapWaitEnd {
 public:
  MapWaitEnd() = default;
  ~MapWaitEnd() { stop(); }
  MapWaitEnd(const MapWaitEnd&) = delete;
  MapWaitEnd& operator=(const MapWaitEnd&) = delete;

  // Connects to `display_name` (empty: $DISPLAY) and watches the root
  // window, from the moment this returns, for a window named `title` (so
  // call it before the window is made). False when it cannot connect; the
  // window is then made as before.
  bool start(const std::string& display_name, const std::string& title);
  // Ends the thread (after the window was made) and closes the connection.
  void stop();

 private:
  void run();

  std::string title_;
  Display* display_ = nullptr;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace win
