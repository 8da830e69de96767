/*
 * Turns error numbers into their messages and builds the caption and text of the error dialog. A
 * number without a message of its own gets a generic one.
 */
#include "platform/errors.h"

#include <cstdio>

namespace rt {

std::string_view error_message(int number) {
  switch (number) {
    case err_syntax: return "Syntax error";
    case err_out_of_data: return "Out of DATA";
    case err_illegal_function_call: return "Illegal function call";
    case err_overflow: return "Overflow";
    case err_out_of_memory: return "Out of memory";
    case err_subscript_out_of_range: return "Subscript out of range";
    case err_bad_file_number: return "Bad file name or number";
    case err_file_not_found: return "File not found";
    case err_input_past_end: return "Input past end of file";
    case err_device_unavailable: return "Device unavailable";
    case err_permission_denied: return "Permission denied";
    case err_path_file_access: return "Path/File access error";
    case err_path_not_found: return "Path not found";
    default: return "Unprintable error";
  }
}

// Every message is a string literal, so the view's data() is null-terminated and stays valid.
const char* RuntimeError::what() const noexcept { return error_message(number).data(); }

std::string error_dialog_caption(int number, std::string_view program_name) {
  return "Unhandled Error #" + std::to_string(static_cast<unsigned>(number)) + " - " +
         std::string(program_name);
}

std::string error_dialog_text(int line, int number) {
  return "Line: " + std::to_string(static_cast<unsigned>(line)) + " (in main module)\n" +
         std::string(error_message(number)) + "\nContinue?";
}

std::string program_name_from_argv0(std::string_view argv0) {
  // Either separator counts, so "dir\game" and "dir/game" both give "game". With no separator the
  // whole argument is kept.
  auto cut = argv0.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? argv0 : argv0.substr(cut + 1));
}

}  // namespace rt
