/*
 * Plays one stage until the player leaves. A small state machine sets the stage up, reads one key
 * per pass, and moves the player or pushes a box. On a clear it updates the stage record and
 * waits: Enter sets up the next stage, wrapping 60 to 1, and Escape returns to the caller. An exit
 * request also returns and sets quit_requested.
 */
#include "game/game.h"
#include "platform/runtime.h"

void play_stage(GameState& state) {
  // These are shared by the lambdas below. try_move reads the direction the key handler set and
  // fills from_x/from_y, which push_box and step_player then use, so those two are only called
  // through try_move.
  std::int16_t step_dx = 0, step_dy = 0;
  std::int16_t from_x = 0, from_y = 0;
  std::int16_t cell_code = 0;

  auto push_box = [&] {
    const int ahead_y = from_y + step_dy, ahead_x = from_x + step_dx;
    const int beyond_y = from_y + 2 * step_dy, beyond_x = from_x + 2 * step_dx;
    // Each count is adjusted before its cell changes, while the old code still shows whether a
    // goal is being uncovered or covered.
    if (board.get(ahead_y, ahead_x) == tile_box_on_goal) --state.boxes_on_goals;
    // Taking 2 off one cell and adding 2 to the next moves the box, so this relies on a box cell
    // holding the code of the cell beneath it plus 2.
    board.set(ahead_y, ahead_x, board.get(ahead_y, ahead_x) - 2);
    if (board.get(beyond_y, beyond_x) == tile_goal) ++state.boxes_on_goals;
    board.set(beyond_y, beyond_x, board.get(beyond_y, beyond_x) + 2);

    cell_code = board.get(beyond_y, beyond_x);
    draw_tile(cell_code, beyond_y + 2, beyond_x + 2);

    locate_cursor(13, 34);
    set_text_color(10, 0);
    print_using_integer(" #####", state.boxes_on_goals);
  };

  auto step_player = [&] {
    // The board never holds the player, so the cell being left is redrawn from its own code.
    cell_code = board.get(from_y, from_x);
    draw_tile(cell_code, from_y + 2, from_x + 2);
    draw_tile(tile_player, from_y + step_dy + 2, from_x + step_dx + 2);

    state.player_x = static_cast<std::int8_t>(from_x + step_dx);
    state.player_y = static_cast<std::int8_t>(from_y + step_dy);
    // The count stops at the largest value of its field rather than wrap
    // round to a negative number.
    if (state.moves < 32767) ++state.moves;

    locate_cursor(16, 34);
    set_text_color(11);
    print_using_integer(" #####", state.moves);
  };

  auto try_move = [&] {
    from_x = state.player_x;
    from_y = state.player_y;
    const std::int16_t ahead = board.get(from_y + step_dy, from_x + step_dx);
    if (ahead == tile_floor || ahead == tile_goal) {
      step_player();
    } else if (ahead == tile_box || ahead == tile_box_on_goal) {
      // Only cells with codes below 2 take a box. Anything else behind the box blocks both the
      // push and the move.
      if (board.get(from_y + 2 * step_dy, from_x + 2 * step_dx) < 2) {
        push_box();
        step_player();
      }
    }
  };

  enum class Next { play_start, key_loop, stage_cleared };
  Next next = Next::play_start;

  for (;;) {
    if (next == Next::play_start) {
      setup_stage(state);
      locate_cursor(10, 34);
      set_text_color(14);
      print_using_integer(" #####", state.box_count);
      locate_cursor(13, 34);
      set_text_color(10);
      print_using_integer(" #####", state.boxes_on_goals);
      next = Next::key_loop;
    }

    if (next == Next::key_loop) {
      if (take_exit_request() != 0) {
        quit_requested = -1;
        return;
      }
      const std::int32_t key = take_key_event();
      if (key == rt::key_up) {
        step_dx = 0, step_dy = -1;
        try_move();
      } else if (key == rt::key_down) {
        step_dx = 0, step_dy = 1;
        try_move();
      } else if (key == rt::key_left) {
        step_dx = -1, step_dy = 0;
        try_move();
      } else if (key == rt::key_right) {
        step_dx = 1, step_dy = 0;
        try_move();
      } else if (key == rt::key_r_upper || key == rt::key_r_lower) {
        next = Next::play_start;
        continue;
      } else if (key == rt::key_escape) {
        return;
      }
      // This is checked after every key except R, including keys that changed nothing.
      if (state.box_count == state.boxes_on_goals) next = Next::stage_cleared;
      continue;
    }

    // stage_cleared
    locate_cursor(22, 34);
    set_text_color(13);
    print_string("Great!");

    StageRecord& record = stage_records[state.stage];
    // -1 stored in the signed flag reads as 255. Only a stage already marked that way keeps its
    // best unless beaten; any other flag is set to -1 and this move count becomes the best.
    if (static_cast<std::uint8_t>(record.cleared) != 255) {
      record.cleared = -1;
      record.best_moves = state.moves;
      // records_changed is what makes run_game save the records on the way out.
      records_changed = -1;
    } else if (record.best_moves > state.moves) {
      record.best_moves = state.moves;
      records_changed = -1;
    }

    locate_cursor(19, 34);
    set_text_color(9, 0);
    print_using_integer(" #####", record.best_moves);
    locate_cursor(25, 1);
    set_text_color(15, 1);
    print_string("  Ent.: Next Stage / ESC: Stage Select  ");

    // stage_clear_prompt
    for (;;) {
      if (take_exit_request() != 0) {
        quit_requested = -1;
        return;
      }
      const std::int32_t key = take_key_event();
      if (key == rt::key_enter) {
        ++state.stage;
        if (state.stage > 60) state.stage = 1;
        next = Next::play_start;
        break;
      }
      if (key == rt::key_escape) return;
    }
  }
}
