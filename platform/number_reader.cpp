#include "platform/number_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace rt {

namespace {

constexpr std::size_t max_significant_digits = 256;
constexpr int max_exponent_digits = 18;

// The byte at `i`, or -1 where the data has ended (its end, or a byte 26).
struct MemoryBytes {
  std::string_view data;
  int at(std::size_t i) const {
    if (i >= data.size()) return -1;
    const int c = static_cast<unsigned char>(data[i]);
    return c == 26 ? -1 : c;
  }
  std::string_view held_from(std::size_t i) const { return data.substr(i); }
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int digit_in_base(int c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d >= 0 && d < base ? d : -1;
}

// Moves from the end of a number past the rest of its field, the spaces
// after it and one comma or one line end.
template <class Bytes>
std::size_t skip_to_next_field(Bytes& b, std::size_t i) {
  // Everything up to a space, comma, line end or the end of the data, a
  // run of held bytes at a time (a field may be as long as the file).
  while (b.at(i) != -1) {
    const std::string_view held = b.held_from(i);
    std::size_t k = 0;
    while (k < held.size() && held[k] != ' ' && held[k] != ',' && held[k] != '\r' && held[k] != '\n' && held[k] != 26)
      ++k;
    i += k;
    if (k < held.size()) break;
  }
  while (b.at(i) == ' ') ++i;
  const int c = b.at(i);
  if (c == ',') return i + 1;
  if (c == '\r') return b.at(i + 1) == '\n' ? i + 2 : i + 1;
  if (c == '\n') return b.at(i + 1) == '\r' ? i + 2 : i + 1;
  return i;
}

// The result of the number part of a field: its magnitude rounded to an
// integer, capped so that it cannot wrap.
struct Magnitude {
  std::int64_t value = 0;
  bool too_long = false;
};

constexpr std::int64_t magnitude_cap = std::int64_t{1} << 40;

// Digits after "&H", "&O" or "&B".
template <class Bytes>
Magnitude read_based(Bytes& b, std::size_t& i, int base) {
  Magnitude m;
  for (int d = digit_in_base(b.at(i), base); d >= 0; d = digit_in_base(b.at(i), base)) {
    if (m.value < magnitude_cap) m.value = m.value * base + d;
    ++i;
  }
  return m;
}

// A decimal number: digits with at most one point, then an optional
// exponent. `any_digit` tells whether a digit of the number was read.
template <class Bytes>
Magnitude read_decimal(Bytes& b, std::size_t& i, bool& any_digit) {
  // From the first non-zero digit on, at most one more than allowed; kept
  // in place so that reading allocates nothing.
  struct {
    std::array<char, max_significant_digits + 1> digits;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    char operator[](std::size_t k) const { return digits[k]; }
    void push(char c) { digits[count++] = c; }
    bool any_non_zero_from(std::size_t k) const {
      for (; k < count; ++k)
        if (digits[k] != '0') return true;
      return false;
    }
  } significant;
  std::size_t significant_count = 0;
  std::int64_t whole_digits = 0;  // significant digits before the point
  std::int64_t zeros_after_point = 0;  // zeros between the point and the first significant digit
  bool point = false;
  for (int c = b.at(i);; c = b.at(i)) {
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      any_digit = true;
      if (significant_count == 0 && c == '0') {
        if (point) ++zeros_after_point;
      } else {
        ++significant_count;
        if (significant.size() <= max_significant_digits) significant.push(static_cast<char>(c));
        if (!point) ++whole_digits;
      }
    } else {
      break;
    }
    ++i;
  }
  Magnitude m;
  if (!any_digit) return m;

  std::int64_t exponent = 0;
  const int e = b.at(i);
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    ++i;
    bool negative = false;
    if (b.at(i) == '+' || b.at(i) == '-') negative = b.at(i++) == '-';
    int digits = 0;
    for (; is_digit(b.at(i)); ++i) {
      if (++digits <= max_exponent_digits) exponent = exponent * 10 + (b.at(i) - '0');
    }
    if (digits > max_exponent_digits) m.too_long = true;
    if (negative) exponent = -exponent;
  }
  if (significant_count > max_significant_digits) m.too_long = true;
  if (m.too_long || significant.empty()) return m;

  // The value is 0.<significant> times ten to the power `scale`.
  const std::int64_t scale = (whole_digits > 0 ? whole_digits : -zeros_after_point) + exponent;
  if (scale > 12) {
    m.value = magnitude_cap;
    return m;
  }
  if (scale < 0) return m;  // below 0.1: rounds to 0
  const auto whole = static_cast<std::size_t>(scale);
  for (std::size_t k = 0; k < whole; ++k) m.value = m.value * 10 + (k < significant.size() ? significant[k] - '0' : 0);
  if (whole < significant.size()) {
    const char first = significant[whole];
    bool above_half = first > '5';
    if (first == '5') above_half = significant.any_non_zero_from(whole + 1);
    if (above_half || (first == '5' && m.value % 2 == 1)) ++m.value;
  }
  return m;
}

template <class Bytes>
NumberField read_field(Bytes& b, std::size_t pos, std::int32_t min, std::int32_t max) {
  std::size_t i = pos;
  while (b.at(i) == ' ') ++i;
  if (b.at(i) == -1) return {err_input_past_end, 0, i};

  bool negative = false;
  bool any_digit = false;
  Magnitude m;
  const int c = b.at(i);
  const int letter = c == '&' ? b.at(i + 1) : -1;
  const int base = letter == 'H' || letter == 'h' ? 16 : letter == 'O' || letter == 'o' ? 8 : letter == 'B' || letter == 'b' ? 2 : 0;
  if (base != 0) {
    i += 2;
    m = read_based(b, i, base);
  } else {
    if (c == '+' || c == '-') {
      negative = c == '-';
      ++i;
    }
    m = read_decimal(b, i, any_digit);
  }
  const std::size_t next = skip_to_next_field(b, i);

  const std::int64_t value = negative ? -m.value : m.value;
  if (m.too_long || value < min || value > max) return {err_overflow, 0, next};
  return {0, static_cast<std::int32_t>(value), next};
}

}  // namespace

NumberField read_number_field(std::string_view bytes, std::size_t pos, std::int32_t min, std::int32_t max) {
  MemoryBytes b{bytes};
  return read_field(b, pos, min, max);
}

NumberField read_number_field(StreamedBytes& bytes, std::size_t pos, std::int32_t min, std::int32_t max) {
  return read_field(bytes, pos, min, max);
}

bool StreamedBytes::fill(std::size_t i) {
  if (i < base_) return false;  // behind what is kept: the reader never asks for it
  while (i - base_ >= length_) {
    if (ended_) return false;
    // Keep the last two bytes held (the reader may look one back), drop the rest.
    const std::size_t end = base_ + length_;
    const std::size_t keep_from = std::max(base_, std::min(end, i >= 2 ? i - 2 : 0));
    const std::size_t kept = end - keep_from;
    std::memmove(buffer_, buffer_ + (keep_from - base_), kept);
    base_ = keep_from;
    length_ = kept;
    const ssize_t n = ::read(fd_, buffer_ + length_, size_ - length_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      if (n < 0) error_ = errno;
      return false;
    }
    length_ += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace rt
