// Reader of the program's built-in data text: comma-ended items, numbers or
// double-quoted strings, read front to back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

class DataReader {
 public:
  explicit DataReader(std::string_view text = {}) : text_(text) {}

  // The next item as a 16-bit signed number. Errors: Out of DATA past the
  // last item, Syntax error for an item that is not a number, Overflow
  // outside -32768..32767.
  std::int16_t read_number();
  // The next item as a string: the characters between its double quotes (an
  // unquoted item is taken as it stands). Out of DATA past the last item or
  // when a closing quote is followed by anything but a comma.
  std::string read_string();

  std::size_t position() const { return pos_; }

 private:
  std::string_view next_item();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace rt
