/*
 * Converts stage layouts between the text notation, the Layout grid of tile codes 0..5 and the
 * packed stage strings. Text rows go through code_for into a Layout and come back through
 * symbol_for, whose order matches the Cell codes, so a code indexes its character directly.
 * trimmed and centred move a layout into the fixed 30 by 22 area that pack_stage requires, and
 * builtin_data_text_for runs that chain for each of the sixty stages. The stage file functions
 * split text at ';' lines and hand each block of rows to parse_rows. Every error is reported by
 * throwing std::runtime_error.
 */
#include "tools/layout.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace stages {

namespace {

// Three characters give floor, and any character outside the table stops the whole parse.
std::int8_t code_for(char ch) {
  switch (ch) {
    case ' ': case '-': case '_': return floor_cell;
    case '.': return goal_cell;
    case '$': return box_cell;
    case '*': return box_on_goal_cell;
    case '#': return wall_cell;
    case '@': return player_cell;
    default: throw std::runtime_error(std::string("unknown layout character '") + ch + "'");
  }
}

// Indexed by Cell code, from floor at 0 to player at 5, in the enum's order.
constexpr char symbol_for[] = {' ', '.', '$', '*', '#', '@'};

}  // namespace

// The width is that of the longest row, and shorter rows keep the floor the Layout was filled
// with: rows "#" and "###" give a 3 by 2 layout whose first row ends in two floor cells.
Layout parse_rows(const std::vector<std::string>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  Layout layout(static_cast<int>(width), static_cast<int>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) layout.at(static_cast<int>(r), static_cast<int>(c)) = code_for(rows[r][c]);
  return layout;
}

std::vector<std::string> to_rows(const Layout& layout) {
  std::vector<std::string> rows;
  for (int r = 0; r < layout.height; ++r) {
    std::string row;
    for (int c = 0; c < layout.width; ++c) {
      const int v = layout.at(r, c);
      if (v < 0 || v > 5) throw std::runtime_error("cell value outside 0..5");
      row += symbol_for[v];
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

std::string to_text(const Layout& layout) {
  std::string text;
  for (const auto& row : to_rows(layout)) text += row + "\n";
  return text;
}

// Goals, boxes and the player count as well as walls, so the result is the bounding rectangle of
// every cell that is not floor. A layout of only floor gives an empty 0 by 0 Layout.
Layout trimmed(const Layout& layout) {
  int top = layout.height, bottom = -1, left = layout.width, right = -1;
  for (int r = 0; r < layout.height; ++r)
    for (int c = 0; c < layout.width; ++c)
      if (layout.at(r, c) != floor_cell) {
        top = std::min(top, r);
        bottom = std::max(bottom, r);
        left = std::min(left, c);
        right = std::max(right, c);
      }
  if (bottom < 0) return Layout();
  Layout out(right - left + 1, bottom - top + 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) out.at(r - top, c - left) = layout.at(r, c);
  return out;
}

Layout centred(const Layout& layout) {
  const Layout t = trimmed(layout);
  if (t.width > area_columns || t.height > area_rows) throw std::runtime_error("layout larger than the stage area");
  Layout area(area_columns, area_rows);
  // Integer halving puts the odd cell on the right or at the bottom: a width of 7 gives left = 11,
  // leaving 11 columns before it and 12 after.
  const int left = (area_columns - t.width) / 2, top = (area_rows - t.height) / 2;
  for (int r = 0; r < t.height; ++r)
    for (int c = 0; c < t.width; ++c) area.at(top + r, left + c) = t.at(r, c);
  return area;
}

std::vector<Layout> parse_stage_file(std::string_view text) {
  std::vector<Layout> layouts;
  std::vector<std::string> rows;
  bool in_stage = false;
  // Closes the stage being collected. Before the first ';' no stage is open, so nothing is pushed.
  auto finish = [&] {
    if (in_stage) layouts.push_back(parse_rows(rows));
    rows.clear();
  };
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return of CRLF line endings so that it is not read as an unknown
    // character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') {
      finish();
      in_stage = true;
      continue;
    }
    // Lines of spaces only are skipped everywhere, so they neither end a stage nor add a row.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    if (!in_stage) throw std::runtime_error("layout rows before the first ';' line");
    rows.push_back(line);
  }
  finish();
  return layouts;
}

std::vector<Layout> read_stage_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_stage_file(text.str());
}

std::string stage_file_text(const std::vector<Layout>& layouts) {
  std::string text;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    text += "; " + std::to_string(i + 1) + "\n";
    // Each stage is trimmed before writing, so some row reaches the rightmost column with a cell
    // that is not floor, and parse_rows reads back the same width.
    text += to_text(trimmed(layouts[i]));
    text += "\n";
  }
  return text;
}

std::string pack_stage(const Layout& area) {
  if (area.width != area_columns || area.height != area_rows) throw std::runtime_error("a stage string packs a 30 by 22 area");
  std::string packed;
  for (int r = 0; r < area_rows; ++r)
    for (int c = 0; c < area_columns; c += 2) {
      const int left = area.at(r, c), right = area.at(r, c + 1);
      if (left < 0 || left > 5 || right < 0 || right > 5) throw std::runtime_error("cell value outside 0..5");
      // The left cell fills the high bits and the right cell the low three: a wall followed by
      // floor gives 64 + 32 + 0 = 96. Fifteen characters cover a row, and 22 rows give 330.
      packed += static_cast<char>(64 + 8 * left + right);
    }
  return packed;
}

Layout unpack_stage(std::string_view packed) {
  if (packed.size() != 330) throw std::runtime_error("a stage string holds 330 characters");
  Layout area(area_columns, area_rows);
  for (int j = 0; j < 330; ++j) {
    // Character j holds row j / 15, columns 2 * (j % 15) and the one after it; j = 17 fills row 1,
    // columns 4 and 5. A half of 6 or 7 is rejected.
    const int v = static_cast<unsigned char>(packed[static_cast<size_t>(j)]) - 64;
    if (v < 0 || v / 8 > 5 || v % 8 > 5) throw std::runtime_error("invalid stage character");
    area.at(j / 15, (j % 15) * 2) = static_cast<std::int8_t>(v / 8);
    area.at(j / 15, (j % 15) * 2 + 1) = static_cast<std::int8_t>(v % 8);
  }
  return area;
}

std::string builtin_data_text_for(const std::vector<Layout>& layouts) {
  if (layouts.size() != stage_total) throw std::runtime_error("the built-in data holds sixty stages");
  std::string text(tile_table_items);
  // Each item adds a quote, 330 characters, a quote and a comma, 333 in all, so the 48-character
  // table plus sixty stages comes to builtin_data_length.
  for (const auto& layout : layouts) text += "\"" + pack_stage(centred(layout)) + "\",";
  return text;
}

}  // namespace stages
