// A small program in the real window for the window tests: it prints every
// key event it takes as a number, and acts on a few keys:
//   s  starts asking for close requests (until then one ends the process
//      at once); each request taken is printed as C<kind>
//   b  shows a Yes/No box, then prints Y or N
//   a  shows an "Alert" box, then prints A
//   k  prints a blinking B (yellow on blue)
//   w  switches to 80 columns (which clears the page) and goes on there
//   q  ends the program with exit code 3
//   z  makes a wake message meet the event loop as it goes to sleep, then
//      prints R (the frame must still come)
//   e  the same with the end of the program (exit code 4) for the message
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/runtime.h"
#include "platform/window/window_app.h"

namespace {

// The race of a wake message with the event loop's sleep, on purpose: the
// program arms it and changes the page; the frame that follows, at its end
// on the main thread, lets the program make its change and holds the main
// thread until the wake message for it lies unread on the main connection.
// Going back to its loop, FreeGLUT finds no work, and Xlib reads the message
// in the very call with which FreeGLUT looks for events before it sleeps.
enum : int { race_idle, race_armed, race_go };
std::atomic<int> race{race_idle};

void hold_main_thread_until_the_wake_arrives(std::uint64_t, std::int64_t) {
  int expected = race_armed;
  if (!race.compare_exchange_strong(expected, race_go)) return;
  const int fd = ConnectionNumber(glXGetCurrentDisplay());
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return;
  unsigned char head[32];
  // An event is 32 bytes; its first gives the type (the high bit: sent by a
  // client). The message must be the first thing there, so that nothing
  // else wakes the loop.
  if (recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) >= 1 && (head[0] & 0x7F) == ClientMessage)
    std::fprintf(stderr, "wake message held back\n");
}

// Program thread: arms the race once the X events of the key (its release)
// have come and gone, then makes the change (prints R, or ends with 4).
void race_the_wake(bool end) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  race = race_armed;
  print_string("Z ");
  while (race.load() != race_go) std::this_thread::yield();
  race = race_idle;
  if (end) stop_program_thread(4);
  print_string("R ");
}

void echo_keys() {
  set_window_title("Key Echo");
  set_text_width(40);
  set_control_chars_mode(false);
  clear_screen();
  print_string("ready ");
  bool asking = false;
  for (;;) {
    if (asking) {
      if (const int kind = take_exit_request()) print_string("C" + std::to_string(kind) + " ");
    }
    const std::int32_t event = take_key_event();
    if (event == 0) continue;
    if (event == 's') {
      asking = true;
    } else if (event == 'b') {
      const bool yes = rt::current_runtime().boxes->ask_yes_no("Box Test", "Line one\nContinue?");
      print_string(yes ? "Y " : "N ");
      continue;
    } else if (event == 'a') {
      rt::current_runtime().boxes->alert("Alert", "Something to know");
      print_string("A ");
      continue;
    } else if (event == 'k') {
      set_text_color(30, 1);
      print_string("B");
      set_text_color(7, 0);
      print_string(" ");
      continue;
    } else if (event == 'w') {
      set_text_width(80);
      continue;
    } else if (event == 'z' || event == 'e') {
      race_the_wake(event == 'e');
      continue;
    } else if (event == 'q') {
      stop_program_thread(3);
    }
    print_string(std::to_string(event) + " ");
  }
}

}  // namespace

int main(int argc, char** argv) {
  win::AppHooks hooks;
  hooks.frame_swapped = hold_main_thread_until_the_wake_arrives;
  return win::run_window_app(argc, argv, echo_keys, {}, hooks);
}
