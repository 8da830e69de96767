// The number reader of the numbered text files: reads one number field from
// the bytes of a file and tells where the next field starts, either from
// bytes in memory or from a file read a piece at a time through a small
// buffer. The rules are the same for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rt {

struct NumberField {
  int error = 0;           // 0, err_input_past_end or err_overflow
  std::int32_t value = 0;  // 0 whenever error is set
  std::size_t next = 0;    // where the following read starts
};

// Reads the field that starts at `pos` into a signed field of range
// `min`..`max` (-128..127 or -32768..32767):
//  - spaces before the number are passed over, nothing else is;
//  - the data ends at the end of `bytes` or at the first byte 26; a read
//    that meets the end before any other byte fails with
//    err_input_past_end and stays there;
//  - the number: an optional sign, digits with at most one point, then an
//    optional exponent letter E or D (either case) with an optional sign and
//    digits; "&H", "&O" and "&B" start a hexadecimal, octal or binary
//    number instead (no sign, not negative); a field without a digit
//    reads 0 and does not fail;
//  - then the rest of the field up to a space, comma or line end is passed
//    over, then spaces, then one comma or one line end (CR LF, LF CR, CR
//    or LF);
//  - the value is rounded to the nearest integer, halves to even; outside
//    `min`..`max`, or with more than 256 significant digits or an exponent
//    of more than 18 digits, the read fails with err_overflow, and the
//    field has been passed over all the same.
NumberField read_number_field(std::string_view bytes, std::size_t pos, std::int32_t min, std::int32_t max);

// The bytes of an open file, read front to back through a buffer of the
// caller's; positions count from where the file stood when this was made.
// A field is read with a look-ahead of one byte and never moves back, so
// only the last two bytes read stay in the buffer when it is refilled: the
// memory used does not grow with the file.
class StreamedBytes {
 public:
  // `size` must be at least 3.
  StreamedBytes(int fd, char* buffer, std::size_t size) : fd_(fd), buffer_(buffer), size_(size) {}

  // The byte at `i`, or -1 where the data has ended (the end of the file, a
  // byte 26, or a failed read).
  int at(std::size_t i) {
    if (i - base_ >= length_ && !fill(i)) return -1;
    const int c = static_cast<unsigned char>(buffer_[i - base_]);
    return c == 26 ? -1 : c;
  }
  // The bytes held from `i` on, right after at(i) gave a byte.
  std::string_view held_from(std::size_t i) const { return {buffer_ + (i - base_), length_ - (i - base_)}; }
  // The system error number of a read that failed, else 0.
  int error() const { return error_; }

 private:
  bool fill(std::size_t i);

  int fd_;
  char* buffer_;
  std::size_t size_;
  std::size_t base_ = 0;    // the file position of buffer_[0]
  std::size_t length_ = 0;  // bytes held
  bool ended_ = false;
  int error_ = 0;
};

// The same reader over a streamed file. A failed read of the file ends the
// data there: the field then fails with err_input_past_end, and error()
// tells why.
NumberField read_number_field(StreamedBytes& bytes, std::size_t pos, std::int32_t min, std::int32_t max);

}  // namespace rt
