// Placeholder until the numbered files land: every open fails as if the
// file were missing, every other operation as if the file were not open.
#include "platform/numbered_file.h"

#include "platform/errors.h"

namespace rt {

struct NumberedFiles::Impl {};

NumberedFiles::NumberedFiles() : impl_(std::make_unique<Impl>()) {}
NumberedFiles::~NumberedFiles() = default;
void NumberedFiles::open(std::string_view, FileMode, int) { throw RuntimeError(err_file_not_found); }
void NumberedFiles::input_number(int, std::int8_t& target) {
  target = 0;
  throw RuntimeError(err_bad_file_number);
}
void NumberedFiles::input_number(int, std::int16_t& target) {
  target = 0;
  throw RuntimeError(err_bad_file_number);
}
void NumberedFiles::print(int, std::string_view, FileSeparator) { throw RuntimeError(err_bad_file_number); }
void NumberedFiles::close(int) {}
void NumberedFiles::close_all() {}

}  // namespace rt
