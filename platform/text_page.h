// The text page: a grid of character cells with a cursor and the current
// colours, and the print rules that write into it. It knows nothing of
// windows; the presenter reads it through snapshot().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

struct Cell {
  std::uint8_t ch = ' ';
  // background * 16 + (foreground & 15), + 128 when the foreground is 16..31
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
  int foreground() const { return attr & 15; }
  int background() const { return (attr >> 4) & 7; }
  bool blinks() const { return (attr & 128) != 0; }
};

inline constexpr int page_rows = 25;
inline constexpr int max_columns = 80;
inline constexpr int scroll_rows = 24;  // rows 1..24 scroll; row 25 never does

// A copy of the visible page, as the presenter and the tests see it.
struct PageSnapshot {
  int columns = 80;
  std::array<Cell, page_rows * max_columns> cells{};
  const Cell& at(int row, int column) const { return cells[(row - 1) * max_columns + (column - 1)]; }
};

std::uint8_t make_attribute(int foreground, int background);

// An integer formatted through a template such as " #####".
std::string format_using_integer(std::string_view pattern, long value);

// One character written to the page, for tests that check what a routine
// repaints.
struct CellWrite {
  int row, column;
  Cell cell;
  bool operator==(const CellWrite&) const = default;
};

class TextPage {
 public:
  TextPage();

  // Columns: 40 or 80; the row count stays 25.
  void set_width(int columns);
  int columns() const { return columns_; }
  void set_control_chars(bool on) { control_chars_ = on; }
  bool control_chars() const { return control_chars_; }

  // Foreground 0..31, background 0..15 (low three bits count); error 5 outside.
  void set_color(int foreground, int background);
  void set_foreground(int foreground);
  void set_background(int background);
  int foreground() const { return foreground_; }
  int background() const { return background_; }

  // Row 1..25, column 1..columns; error 5 outside. Cancels a held line end.
  void locate(int row, int column);
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  bool line_end_held() const { return held_line_end_; }

  void clear();
  void print(std::string_view text, bool line_end);

  // Cell access for the program thread and the tests (row, column from 1).
  Cell cell(int row, int column) const;
  PageSnapshot snapshot() const;
  // Counts every change of the page; the presenter compares it.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // Called on the writing thread after every change (set before the threads
  // start): the window wakes its main thread here.
  void set_change_listener(std::function<void()> listener) { on_change_ = std::move(listener); }

  // When set, every character printed is also appended here (program thread only).
  std::vector<CellWrite>* write_log = nullptr;

 private:
  void line_end();
  void put(std::uint8_t ch);
  void touch();
  Cell& at(int row, int column) { return cells_[(row - 1) * max_columns + (column - 1)]; }

  mutable std::mutex mutex_;  // guards cells_ and columns_ against snapshot()
  std::array<Cell, page_rows * max_columns> cells_{};
  int columns_ = 80;
  bool control_chars_ = true;
  int foreground_ = 7;
  int background_ = 0;
  int row_ = 1;
  int column_ = 1;
  bool held_line_end_ = false;
  std::atomic<std::uint64_t> version_{0};
  std::function<void()> on_change_;
};

}  // namespace rt
