// The runtime layer as the game sees it: one Runtime object holding the text
// page, the key queue, the close requests, the built-in data, the numbered
// files, the window title and the message boxes, and the operations the game
// calls on the current one. The window and the tests each set one up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "platform/close_requests.h"
#include "platform/data_reader.h"
#include "platform/errors.h"
#include "platform/input_wake.h"
#include "platform/key_queue.h"
#include "platform/numbered_file.h"
#include "platform/text_page.h"
#include "platform/window_title.h"

namespace rt {

struct Runtime {
  explicit Runtime(std::string_view builtin_data = {});

  TextPage page;
  InputWake wake;  // counts keys, close requests and the ends of pauses
  KeyQueue keys;
  CloseRequests close_requests;
  DataReader data;
  NumberedFiles files;
  WindowTitle title;
  MessageBoxes* boxes = nullptr;
  std::string program_name = "haulmere";

  // Called by take_key_event when the queue is empty, in place of waiting:
  // tests feed their script here. Without it, take_key_event returns 0 at
  // once when the queue is empty, except right after another empty take
  // with nothing new in between (no key, close request or end of a pause
  // counted, no close request taken): then it sleeps until something comes.
  // So each loop still makes one pass with no key (the game's stage-clear
  // test) before the program thread sleeps.
  std::function<void()> on_empty_key_queue;

  // take_key_event's memory, program thread only: the last take found the
  // queue empty, with the wake counter then at `events_at_empty_take`.
  bool last_take_empty = false;
  std::uint32_t events_at_empty_take = 0;

  // Set when a close request must end the program at once; every operation
  // of the program thread then ends it (see immediate_exit()).
  std::atomic<bool> end_now{false};
  bool error_handler_on = false;
};

// The runtime that the operations below act on.
void set_current_runtime(Runtime* runtime);
Runtime& current_runtime();

// Runs `entry` as the program: returns the exit code it ended with.
// ProgramEnd gives its code; an error no step took shows the error dialog
// and ends with 0; out of memory shows a message box and ends with 0. Every
// open file is closed.
int run_program(Runtime& runtime, const std::function<void()>& entry);

// The default close-request action for a headless runtime: the program
// thread ends at its next runtime operation.
void end_program_at_next_operation(Runtime& runtime);

// Acts on an error raised by the step numbered `line`: nothing while the
// error handler is on, otherwise the error dialog (No ends the program).
void report_error(int line, int number);

// Runs one step of the program: a runtime error ends the step, and is then
// handled by report_error. Running out of memory is one too while the error
// handler is on; otherwise it stays fatal.
template <class Step>
void run_step(int line, Step&& step) {
  try {
    step();
  } catch (const RuntimeError& error) {
    report_error(line, error.number);
  } catch (const std::bad_alloc&) {
    if (!current_runtime().error_handler_on) throw;
  }
}

}  // namespace rt

// ---------------------------------------------------------------------------
// Operations the game calls. They act on rt::current_runtime().

void set_window_title(std::string_view title);

// Text screen.
void set_text_width(int columns);
void set_control_chars_mode(bool on);
void set_text_color(int foreground, int background);
void set_text_color(int foreground);  // the foreground alone
void clear_screen();
void locate_cursor(int row, int column);
void print_string(std::string_view text, bool line_end = false);
void print_using_integer(std::string_view pattern, long value);

// Strings.
std::string chr_string(int code);
std::string repeat_char_string(int count, int code);
std::string space_string(int count);
std::string string_concat(std::string_view a, std::string_view b);
int char_code_at(std::string_view text, int position);  // position from 1
std::string int8_to_text(std::int8_t value);
std::string int16_to_text(std::int16_t value);

// Keys and close requests.
std::int32_t take_key_event();
int take_exit_request();

// Built-in data.
void read_data_number(std::int16_t& target);
void read_data_string(std::string& target);

// Numbered text files.
void open_file(std::string_view name, rt::FileMode mode, int number);
void input_file_number(int number, std::int8_t& target);
void input_file_number(int number, std::int16_t& target);
void print_to_file(int number, std::string_view text, rt::FileSeparator separator);
void close_file(int number);

// Errors and the end of the program.
void set_error_handler(bool on);
[[noreturn]] void stop_program_thread(int exit_code);
