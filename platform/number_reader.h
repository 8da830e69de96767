// The number reader of the numbered text files: reads one number field from
// the bytes of a file and tells where the next field starts. A pure function
// of its input, so the file layer and the tests share it.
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

}  // namespace rt
