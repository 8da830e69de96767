/*
 * Keeps a text page: a fixed 25x80 array of cells whatever the width, plus a cursor and the
 * current colours. print writes each character through put. put holds the line end after the last
 * column until the next character arrives, and line_end scrolls rows 1..24. The mutex guards the
 * cells and the width against snapshot() and cell(), while the cursor and colour fields change
 * without it. touch() runs after the lock is released: it bumps the version and calls the change
 * listener.
 */
#include "platform/text_page.h"

#include "platform/errors.h"

namespace rt {

std::uint8_t make_attribute(int foreground, int background) {
  // Example: foreground 20 on background 1 gives 1*16 + (20&15) + 128 = 148, where the top bit
  // marks blinking.
  return static_cast<std::uint8_t>((background & 7) * 16 + (foreground & 15) + (foreground >= 16 ? 128 : 0));
}

std::string format_using_integer(std::string_view pattern, long value) {
  // Only the first run of '#' is filled in. " ###" with 7 gives "   7", and with 12345 it gives "
  // %12345", because a number wider than the field keeps all its digits behind a '%'.
  auto first = pattern.find('#');
  if (first == std::string_view::npos) return std::string(pattern);
  auto last = pattern.find_first_not_of('#', first);
  if (last == std::string_view::npos) last = pattern.size();
  const std::size_t width = last - first;
  std::string number = std::to_string(value);
  std::string field;
  if (number.size() > width) {
    field = "%" + number;
  } else {
    field = std::string(width - number.size(), ' ') + number;
  }
  return std::string(pattern.substr(0, first)) + field + std::string(pattern.substr(last));
}

TextPage::TextPage() {
  // A fresh page is blank, with foreground 7 on background 0.
  for (auto& c : cells_) c = Cell{' ', make_attribute(7, 0)};
}

void TextPage::touch() {
  version_.fetch_add(1, std::memory_order_release);
  if (on_change_) on_change_();
}

void TextPage::set_width(int columns) {
  // Any other width raises error 5 before anything changes.
  if (columns != 40 && columns != 80) throw RuntimeError(err_illegal_function_call);
  {
    std::lock_guard lock(mutex_);
    columns_ = columns;
    // The whole array is blanked in the current colours, including the columns past 40, and the
    // cursor goes home.
    for (auto& c : cells_) c = Cell{' ', make_attribute(foreground_, background_)};
  }
  row_ = 1;
  column_ = 1;
  held_line_end_ = false;
  touch();
}

void TextPage::set_color(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
    throw RuntimeError(err_illegal_function_call);
  foreground_ = foreground;
  // Only the low three bits of the background are stored, so 9 becomes 1.
  background_ = background & 7;
}

void TextPage::set_foreground(int foreground) { set_color(foreground, background_); }
void TextPage::set_background(int background) { set_color(foreground_, background); }

void TextPage::locate(int row, int column) {
  // The column limit follows the current width, 40 or 80.
  if (row < 1 || row > page_rows || column < 1 || column > columns_)
    throw RuntimeError(err_illegal_function_call);
  row_ = row;
  column_ = column;
  held_line_end_ = false;
}

void TextPage::clear() {
  {
    std::lock_guard lock(mutex_);
    const Cell blank{' ', make_attribute(foreground_, background_)};
    for (auto& c : cells_) c = blank;
  }
  row_ = 1;
  column_ = 1;
  held_line_end_ = false;
  touch();
}

// Called with mutex_ held.
void TextPage::line_end() {
  held_line_end_ = false;
  column_ = 1;
  if (row_ < scroll_rows) {
    ++row_;
    return;
  }
  // From row 24 or 25: rows 1..24 move up, row 24 is blanked, row 25 stays.
  for (int r = 1; r < scroll_rows; ++r)
    for (int c = 1; c <= max_columns; ++c) at(r, c) = at(r + 1, c);
  const Cell blank{' ', make_attribute(foreground_, background_)};
  for (int c = 1; c <= max_columns; ++c) at(scroll_rows, c) = blank;
  row_ = scroll_rows;
}

// Called with mutex_ held.
void TextPage::put(std::uint8_t ch) {
  // A character in the last column does not advance the row by itself. The row changes only when
  // another character is written here, or when print or a line end arrives.
  if (held_line_end_) line_end();
  const Cell cell{ch, make_attribute(foreground_, background_)};
  at(row_, column_) = cell;
  // The entry records where the character landed, before the cursor moves on.
  if (write_log) write_log->push_back({row_, column_, cell});
  if (column_ == columns_) {
    held_line_end_ = true;
  } else {
    ++column_;
  }
}

void TextPage::print(std::string_view text, bool with_line_end) {
  {
    std::lock_guard lock(mutex_);
    if (!text.empty()) {
      if (held_line_end_) line_end();
      // A text that would run past the last column starts on a new row,
      // unless it already starts in column 1.
      if (column_ > 1 && column_ + static_cast<long>(text.size()) - 1 > columns_) line_end();
      for (char ch : text) put(static_cast<std::uint8_t>(ch));
    }
    // The line end is applied even when the text is empty.
    if (with_line_end) line_end();
  }
  // It runs outside the lock, even when nothing was written.
  touch();
}

Cell TextPage::cell(int row, int column) const {
  std::lock_guard lock(mutex_);
  // The row must be 1..25 and the column 1..80. Each row takes 80 cells, so a 40-column page uses
  // only the first half of each row.
  return cells_[(row - 1) * max_columns + (column - 1)];
}

PageSnapshot TextPage::snapshot() const {
  PageSnapshot s;
  std::lock_guard lock(mutex_);
  s.columns = columns_;
  // The width and every cell are copied under one lock, so the presenter never sees a half-changed
  // page.
  s.cells = cells_;
  return s;
}

}  // namespace rt
