#include "game/game.h"
#include "platform/runtime.h"

void init_game() {
  game_state.stage = 1;
  set_text_width(40);
  set_control_chars_mode(false);

  // The wall ring around the board.
  for (int c = -1; c <= 30; ++c) {
    board.set(-1, c, tile_wall);
    board.set(22, c, tile_wall);
  }
  for (int r = -1; r <= 22; ++r) {
    board.set(r, -1, tile_wall);
    board.set(r, 30, tile_wall);
  }

  // The tile table: glyph code, foreground, background for each tile code.
  // Each read and each cell is a step of its own: after a failure that the
  // error dialog lets pass, the next item or cell follows.
  for (int t = 0; t <= 5; ++t) {
    std::int16_t glyph = 0, foreground = 0, background = 0;
    rt::run_step(line_unnumbered, [&] { read_data_number(glyph); });
    rt::run_step(line_unnumbered, [&] { read_data_number(foreground); });
    rt::run_step(line_unnumbered, [&] { read_data_number(background); });
    rt::run_step(line_unnumbered, [&] { tile_table[t].glyph = chr_string(glyph); });
    tile_table[t].colors = static_cast<std::uint8_t>(background * 32 + foreground);
  }

  // The stages: each character holds two horizontally adjacent cells.
  std::string packed;
  for (int s = 1; s <= stage_count; ++s) {
    rt::run_step(line_unnumbered, [&] { read_data_string(packed); });
    for (int j = 0; j <= 329; ++j) {
      rt::run_step(line_unnumbered, [&] {
        const std::int16_t packed_value = static_cast<std::int16_t>(char_code_at(packed, j + 1) - 64);
        const int row = j / 15;
        const int column = (j % 15) * 2;
        stage_set.set(s, row, column, packed_value / 8);      // C++ division truncates toward zero
        stage_set.set(s, row, column + 1, packed_value % 8);
      });
    }
  }
}
