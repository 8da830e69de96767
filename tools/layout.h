// Stage layouts: the text notation of the layout file, the fixed 30 by 22
// stage area, and the packing of a stage into the built-in data text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stages {

inline constexpr int area_columns = 30;
inline constexpr int area_rows = 22;
inline constexpr int stage_total = 60;

enum Cell : std::int8_t { floor_cell = 0, goal_cell = 1, box_cell = 2, box_on_goal_cell = 3, wall_cell = 4, player_cell = 5 };

// A rectangle of tile codes 0..5, row by row.
struct Layout {
  int width = 0;
  int height = 0;
  std::vector<std::int8_t> cells;

  Layout() = default;
  Layout(int w, int h, std::int8_t fill = floor_cell) : width(w), height(h), cells(static_cast<size_t>(w * h), fill) {}
  std::int8_t at(int row, int column) const { return cells[static_cast<size_t>(row * width + column)]; }
  std::int8_t& at(int row, int column) { return cells[static_cast<size_t>(row * width + column)]; }
  bool operator==(const Layout&) const = default;
};

// '#' wall, ' ' (or '-', '_') floor, '.' goal, '$' box, '*' box on goal,
// '@' player. Short rows are padded with floor. Throws std::runtime_error on
// any other character.
Layout parse_rows(const std::vector<std::string>& rows);
// The rows in the same notation, trailing floor dropped.
std::vector<std::string> to_rows(const Layout& layout);
std::string to_text(const Layout& layout);  // rows joined by '\n', with a final '\n'

// The smallest rectangle holding every cell that is not floor.
Layout trimmed(const Layout& layout);
// The trimmed layout placed in the middle of the 30 by 22 area (the odd
// cell, if any, on the right or bottom). Throws when it does not fit.
Layout centred(const Layout& layout);

// The layout file: stages separated by lines beginning with ';' (the
// comment line may hold anything); empty lines are ignored.
std::vector<Layout> parse_stage_file(std::string_view text);
std::vector<Layout> read_stage_file(const std::string& path);
std::string stage_file_text(const std::vector<Layout>& layouts);

// Packs a 30 by 22 layout into the 330 characters of its stage string: two
// horizontally adjacent cells per character, code 64 + 8 * left + right.
std::string pack_stage(const Layout& area);
// The reverse; throws on a character outside the 36 valid ones.
Layout unpack_stage(std::string_view packed);

// The whole built-in data text: the tile table numbers, then the sixty
// stage strings, each item ended by a comma. `layouts` must hold sixty
// layouts; each is centred in the area.
std::string builtin_data_text_for(const std::vector<Layout>& layouts);
inline constexpr std::string_view tile_table_items = "32,7,0,250,14,0,254,7,0,254,12,0,177,6,0,2,14,0,";
inline constexpr std::size_t builtin_data_length = 48 + 60 * 333;

}  // namespace stages
