#include "platform/data_reader.h"

#include "platform/errors.h"

namespace rt {

// The raw text of the next item, up to (not including) its comma; the
// position moves past the comma. Past the end: Out of DATA.
std::string_view DataReader::next_item() {
  if (pos_ >= text_.size()) throw RuntimeError(err_out_of_data);
  const std::size_t start = pos_;
  std::size_t end;
  if (text_[start] == '"') {
    const auto close = text_.find('"', start + 1);
    if (close == std::string_view::npos) {
      pos_ = text_.size();
      throw RuntimeError(err_out_of_data);
    }
    end = close + 1;
    if (end < text_.size() && text_[end] != ',') {
      // Skip the malformed item so that the position still only moves on.
      const auto comma = text_.find(',', end);
      pos_ = comma == std::string_view::npos ? text_.size() : comma + 1;
      throw RuntimeError(err_out_of_data);
    }
  } else {
    const auto comma = text_.find(',', start);
    end = comma == std::string_view::npos ? text_.size() : comma;
  }
  pos_ = end < text_.size() ? end + 1 : text_.size();
  return text_.substr(start, end - start);
}

std::int16_t DataReader::read_number() {
  const std::string_view item = next_item();
  std::size_t i = 0;
  while (i < item.size() && item[i] == ' ') ++i;
  bool negative = false;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) negative = item[i++] == '-';
  if (i >= item.size()) throw RuntimeError(err_syntax);
  long value = 0;
  bool too_big = false;
  for (; i < item.size() && item[i] != ' '; ++i) {
    const char ch = item[i];
    if (ch < '0' || ch > '9') throw RuntimeError(err_syntax);
    value = value * 10 + (ch - '0');
    if (value > 32768) too_big = true, value = 32768;
  }
  while (i < item.size() && item[i] == ' ') ++i;
  if (i != item.size()) throw RuntimeError(err_syntax);
  if (negative) value = -value;
  if (too_big || value > 32767 || value < -32768) throw RuntimeError(err_overflow);
  return static_cast<std::int16_t>(value);
}

std::string DataReader::read_string() {
  const std::string_view item = next_item();
  if (!item.empty() && item.front() == '"') return std::string(item.substr(1, item.size() - 2));
  return std::string(item);
}

}  // namespace rt
