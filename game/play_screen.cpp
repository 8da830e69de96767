/*
 * Draws the whole play screen for state.stage: a key-help bar on row 25, a frame around the board,
 * a side panel of labels with the stage and best counts, and every cell of the stage. The box and
 * goal counts are left blank for the caller to fill in, and the move count is printed as 0. The
 * cells come from the stage set itself, not from the live board.
 */
#include "game/game.h"
#include "platform/runtime.h"

// One step: a cell with no tile is reported and left undrawn, and after a
// Yes in the error dialog the next cell follows.
void draw_tile(std::int16_t cell_code, int row, int column) {
  rt::run_step(line_unnumbered, [&] {
    // Codes outside 0..5 would read past tile_table, so they raise the error before any colour or
    // cursor change.
    if (cell_code < 0 || cell_code > 5) throw rt::RuntimeError(rt::err_subscript_out_of_range);
    const Tile& tile = tile_table[cell_code];
    // The low five bits of colors are the foreground and the rest the background: 78 gives
    // foreground 14 and background 2.
    set_text_color(tile.colors & 31, tile.colors / 32);
    locate_cursor(row, column);
    print_string(tile.glyph);
  });
}

std::string frame_line(int left, int fill, int count, int right) {
  // Gives count+2 characters: left, then count copies of fill, then right. With count 30 the line
  // fills columns 1 to 32.
  return string_concat(string_concat(chr_string(left), repeat_char_string(count, fill)), chr_string(right));
}

void draw_play_screen(GameState& state) {
  set_text_color(7, 0);
  clear_screen();

  locate_cursor(25, 1);
  set_text_color(0, 7);
  print_string("  Arrow: Move / R: Restart / ESC: Exit  ");

  locate_cursor(2, 34);
  set_text_color(15, 0);
  print_string(chr_string(3));

  set_text_color(7, 0);

  // The frame around the board.
  locate_cursor(1, 1);
  print_string(frame_line(218, 196, 30, 183));
  for (std::int16_t row = 2; row <= 24; ++row) {
    locate_cursor(row, 1);
    print_string(frame_line(179, 32, 30, 186));
  }
  // The loop drew row 24 as a side row, and it is overwritten here with the bottom edge. That
  // leaves rows 2 to 23 inside the frame for the board.
  locate_cursor(24, 1);
  print_string(frame_line(212, 205, 30, 188));

  locate_cursor(2, 36);
  print_string("Delvo");
  locate_cursor(3, 33);
  print_string("Haulmere");

  // The side panel.
  locate_cursor(5, 33);
  print_string(frame_line(218, 196, 6, 183));
  for (std::int16_t row = 6; row <= 19; ++row) {
    locate_cursor(row, 33);
    // Rows 8, 11, 14 and 17 become dividers, which split the panel into five label and value
    // pairs.
    if (row % 3 == 2) {
      print_string(frame_line(195, 196, 6, 182));
    } else {
      print_string(frame_line(179, 32, 6, 186));
    }
  }
  locate_cursor(20, 33);
  print_string(frame_line(212, 205, 6, 188));

  locate_cursor(6, 34);
  set_text_color(15);
  print_string("Stage");
  locate_cursor(7, 34);
  set_text_color(12);
  print_using_integer("   ###", state.stage);

  locate_cursor(9, 34);
  set_text_color(15);
  print_string("Boxes");

  locate_cursor(12, 34);
  set_text_color(15);
  print_string("Goals");

  locate_cursor(15, 34);
  set_text_color(15);
  print_string("Moves");
  locate_cursor(16, 34);
  set_text_color(11);
  print_string("     0");

  locate_cursor(18, 34);
  set_text_color(15);
  print_string("Best");
  locate_cursor(19, 34);
  const StageRecord& record = stage_records[state.stage];
  if (record.cleared != 0) {
    set_text_color(9);
    print_using_integer(" #####", record.best_moves);
  } else {
    set_text_color(8);
    print_string(" -----");
  }

  // The stage's cells, drawn from the stage set.
  for (std::int16_t row = 0; row <= 21; ++row) {
    for (std::int16_t column = 0; column <= 29; ++column) {
      const std::int16_t cell_code = stage_set.get(state.stage, row, column);
      // Rows 0..21 and columns 0..29 land on screen rows 2..23 and columns 2..31, just inside the
      // frame.
      draw_tile(cell_code, row + 2, column + 2);
    }
  }

  set_text_color(7, 0);
}
