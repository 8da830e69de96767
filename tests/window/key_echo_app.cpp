// A small program in the real window for the window tests: it prints every
// key event it takes as a number, and acts on a few keys:
//   s  starts asking for close requests (until then one ends the process
//      at once); each request taken is printed as C<kind>
//   b  shows a Yes/No box, then prints Y or N
//   a  shows an "Alert" box, then prints A
//   k  prints a blinking B (yellow on blue)
//   w  switches to 80 columns (which clears the page) and goes on there
//   q  ends the program with exit code 3
#include <string>

#include "platform/runtime.h"
#include "platform/window/window_app.h"

namespace {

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
    } else if (event == 'q') {
      stop_program_thread(3);
    }
    print_string(std::to_string(event) + " ");
  }
}

}  // namespace

int main(int argc, char** argv) { return win::run_window_app(argc, argv, echo_keys, {}); }
