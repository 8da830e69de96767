// Numbered text files: the records file is opened as file number 1, for
// reading or writing, numbers are read from it and text lines written to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rt {

enum class FileMode { input, output };
// What follows a text written to a file: the spaces up to the next 14-column
// zone (after one space and one more), or one space and CR LF.
enum class FileSeparator { zone, line_end };

class NumberedFiles {
 public:
  NumberedFiles();
  ~NumberedFiles();
  NumberedFiles(const NumberedFiles&) = delete;
  NumberedFiles& operator=(const NumberedFiles&) = delete;

  // Every failure throws RuntimeError with the number the runtime reports.
  void open(std::string_view name, FileMode mode, int number);
  // The next number of the file; the target is 0 when the read fails.
  void input_number(int number, std::int8_t& target);
  void input_number(int number, std::int16_t& target);
  void print(int number, std::string_view text, FileSeparator separator);
  // Closing a file that is not open does nothing; closing never fails.
  void close(int number);
  void close_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rt
