// Runtime errors, the end of the program and the message boxes that report them.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace rt {

// Error numbers of the runtime layer.
enum ErrorNumber : int {
  err_syntax = 2,
  err_out_of_data = 4,
  err_illegal_function_call = 5,
  err_overflow = 6,
  err_out_of_memory = 7,
  err_subscript_out_of_range = 9,
  err_bad_file_number = 52,
  err_file_not_found = 53,
  err_input_past_end = 62,
  err_device_unavailable = 68,
  err_permission_denied = 70,
  err_path_file_access = 75,
  err_path_not_found = 76,
};

// The message shown for an error number ("Illegal function call" for 5).
std::string_view error_message(int number);

// A failing runtime operation throws this; the step that ran the operation
// decides what happens next (see run_step in runtime.h).
struct RuntimeError : std::exception {
  explicit RuntimeError(int number_) : number(number_) {}
  int number;
  const char* what() const noexcept override;
};

// Thrown by stop_program_thread: unwinds the program thread to its entry,
// which then ends the program with this code.
struct ProgramEnd {
  int exit_code;
};

// The system message boxes the runtime layer shows. The window supplies the
// real ones; tests supply scripted answers.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A modal box with the buttons Yes and No; true for Yes.
  virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
  // A modal box with one button.
  virtual void alert(const std::string& caption, const std::string& text) = 0;
};

// Caption and text of the error dialog for an error raised by the step
// numbered `line`, in a program started as `program_name`.
std::string error_dialog_caption(int number, std::string_view program_name);
std::string error_dialog_text(int line, int number);

// The name a program was started with: argv[0] from after its last '/' or '\'.
std::string program_name_from_argv0(std::string_view argv0);

}  // namespace rt
