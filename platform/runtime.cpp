/*
 * Holds the runtime that every stateful operation acts on, and the free functions the game calls
 * on it. Most of those functions reach the runtime through active(), which also ends the program
 * once a close request has set end_now. run_program installs the runtime, runs the entry, and
 * turns a ProgramEnd into the exit code. Runtime errors go to report_error, which ignores them
 * while the error handler is on and otherwise asks through the message boxes. take_key_event keeps
 * its memory in the Runtime, so two empty takes in a row with nothing new between them put the
 * program thread to sleep on the wake counter.
 */
#include "platform/runtime.h"

#include <new>

namespace rt {

namespace {
// The release store and acquire loads let another thread see a runtime that was fully built before
// it was set. It must be set before any operation runs.
std::atomic<Runtime*> current{nullptr};

// The runtime of the program thread; a close request that must end the
// program at once ends it here.
Runtime& active() {
  Runtime& r = *current.load(std::memory_order_acquire);
  // The thrown ProgramEnd unwinds to run_program, which then returns 0.
  if (r.end_now.load(std::memory_order_acquire)) throw ProgramEnd{0};
  return r;
}
}  // namespace

Runtime::Runtime(std::string_view builtin_data) : data(builtin_data) {
  // Both share the wake counter, so a key or a close request wakes a take_key_event that is
  // sleeping on it.
  keys.set_wake(&wake);
  close_requests.set_wake(&wake);
}

void set_current_runtime(Runtime* runtime) { current.store(runtime, std::memory_order_release); }
Runtime& current_runtime() { return *current.load(std::memory_order_acquire); }

void end_program_at_next_operation(Runtime& runtime) {
  // The lambda keeps a reference to the runtime, so the runtime must outlive the close requests.
  // It only sets the flag, and the next active() call throws.
  runtime.close_requests.set_immediate_exit([&runtime] { runtime.end_now.store(true, std::memory_order_release); });
}

void report_error(int line, int number) {
  Runtime& r = current_runtime();
  // While the error handler is on, the error is dropped and only the failing step ends.
  if (r.error_handler_on) return;
  // With no message boxes there is no one to ask, so the program ends, just as it does when the
  // answer is No.
  const bool go_on = r.boxes != nullptr &&
                     r.boxes->ask_yes_no(error_dialog_caption(number, r.program_name), error_dialog_text(line, number));
  if (!go_on) throw ProgramEnd{0};
}

int run_program(Runtime& runtime, const std::function<void()>& entry) {
  set_current_runtime(&runtime);
  int exit_code = 0;
  try {
    // The nested try lets a ProgramEnd thrown by report_error inside the inner catch reach the
    // outer handler.
    try {
      entry();
    } catch (const RuntimeError& error) {
      // An error outside every step: report it, then the program cannot go on.
      report_error(0, error.number);
    } catch (const std::bad_alloc&) {
      if (runtime.boxes) runtime.boxes->alert("Fatal Error", std::string(error_message(err_out_of_memory)));
    }
  } catch (const ProgramEnd& end) {
    exit_code = end.exit_code;
  }
  // This runs after a normal return, a ProgramEnd, or a handled error or out-of-memory case.
  runtime.files.close_all();
  return exit_code;
}

}  // namespace rt

using rt::active;

void set_window_title(std::string_view title) { active().title.set(title); }

void set_text_width(int columns) { active().page.set_width(columns); }
void set_control_chars_mode(bool on) { active().page.set_control_chars(on); }
void set_text_color(int foreground, int background) { active().page.set_color(foreground, background); }
void set_text_color(int foreground) { active().page.set_foreground(foreground); }
void clear_screen() { active().page.clear(); }
void locate_cursor(int row, int column) { active().page.locate(row, column); }
void print_string(std::string_view text, bool line_end) { active().page.print(text, line_end); }
void print_using_integer(std::string_view pattern, long value) {
  active().page.print(rt::format_using_integer(pattern, value), false);
}

std::string chr_string(int code) {
  // A code outside 0..255 raises error 5, which is then handled like any other runtime error.
  if (code < 0 || code > 255) throw rt::RuntimeError(rt::err_illegal_function_call);
  return std::string(1, static_cast<char>(code));
}
std::string repeat_char_string(int count, int code) {
  if (count < 0 || code < 0 || code > 255) throw rt::RuntimeError(rt::err_illegal_function_call);
  return std::string(static_cast<std::size_t>(count), static_cast<char>(code));
}
std::string space_string(int count) { return repeat_char_string(count, ' '); }
std::string string_concat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}
int char_code_at(std::string_view text, int position) {
  // Positions count from 1, so char_code_at("AB", 2) reads 'B'. The cast to unsigned char makes
  // bytes above 127 come back as 128..255.
  if (position < 1 || static_cast<std::size_t>(position) > text.size())
    throw rt::RuntimeError(rt::err_illegal_function_call);
  return static_cast<unsigned char>(text[static_cast<std::size_t>(position) - 1]);
}
// It widens to int16 so that both types share one sign rule.
std::string int8_to_text(std::int8_t value) { return int16_to_text(value); }
std::string int16_to_text(std::int16_t value) {
  // A non-negative number takes a space where the sign would be: 5 gives " 5" and -5 gives "-5".
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::int32_t take_key_event() {
  rt::Runtime* r = &active();
  // Pause halts the program here until the next key or a close request.
  if (r->wake.paused()) {
    r->wake.wait_while_paused();
    // The runtime is fetched again because a close request that ended the pause may have set
    // end_now.
    r = &active();
  }
  // The counter is read before the take, so a key that arrives after the take changes the counter
  // and keeps the next call from sleeping.
  std::uint32_t seen = r->wake.events();
  std::int32_t event = r->keys.take();
  if (event == 0 && r->on_empty_key_queue) {
    r->on_empty_key_queue();
    // The second take is returned as it is, and the empty-take memory is left unchanged.
    return active().keys.take();
  }
  // Example: an empty take records the counter at N and returns 0. If the next call finds the
  // queue empty and the counter still at N, it waits until the counter changes.
  if (event == 0 && r->last_take_empty && seen == r->events_at_empty_take) {
    r->wake.wait_for_change(seen);
    r = &active();  // a close request may have to end the program now
    seen = r->wake.events();
    event = r->keys.take();
  }
  r->last_take_empty = event == 0;
  r->events_at_empty_take = seen;
  return event;
}
int take_exit_request() {
  rt::Runtime& r = active();
  const int requests = r.close_requests.take();
  // Taking a request counts as something new, so the next empty key take returns at once instead
  // of sleeping.
  if (requests != 0) r.last_take_empty = false;
  return requests;
}

void read_data_number(std::int16_t& target) { target = active().data.read_number(); }
void read_data_string(std::string& target) { target = active().data.read_string(); }

void open_file(std::string_view name, rt::FileMode mode, int number) { active().files.open(name, mode, number); }
void input_file_number(int number, std::int8_t& target) { active().files.input_number(number, target); }
void input_file_number(int number, std::int16_t& target) { active().files.input_number(number, target); }
void print_to_file(int number, std::string_view text, rt::FileSeparator separator) {
  active().files.print(number, text, separator);
}
void close_file(int number) { active().files.close(number); }

void set_error_handler(bool on) { active().error_handler_on = on; }
// The ProgramEnd is caught by run_program, which returns its code.
void stop_program_thread(int exit_code) { throw rt::ProgramEnd{exit_code}; }
