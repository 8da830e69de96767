/*
 * Shows the stage-select screen: a grid of 60 stage numbers with cleared ones in another colour, a
 * cursor frame around game_state.stage, and an info line giving its cleared flag and best count.
 * Arrow keys move the cursor with wrap-around. Enter plays the chosen stage and then redraws the
 * whole screen, and Escape or an exit request returns.
 */
#include "game/game.h"
#include "platform/runtime.h"

// The maker's home page shown on the stage-select screen (21 characters).
static constexpr const char home_page_address[] = "www.haulmere.example/";
static_assert(sizeof home_page_address - 1 == 21);

void stage_select() {
  std::int16_t grid_index = 0, grid_left = 0, grid_top = 0;
  std::int16_t cursor_step = 0;

  auto place_grid_cell = [&] {
    // The grid has ten cells to a row, each four columns wide and three rows high. For example,
    // index 23 (stage 24) gives left 13 and top 9.
    grid_left = static_cast<std::int16_t>((grid_index % 10) * 4 + 1);
    grid_top = static_cast<std::int16_t>((grid_index / 10 + 1) * 3);
  };

  auto draw_cursor = [&] {
    grid_index = static_cast<std::int16_t>(game_state.stage - 1);
    place_grid_cell();
    set_text_color(15);
    locate_cursor(grid_top, grid_left);
    print_string(frame_line(201, 205, 2, 187));
    locate_cursor(grid_top + 1, grid_left);
    print_string(chr_string(186));
    locate_cursor(grid_top + 1, grid_left + 3);
    print_string(chr_string(186));
    locate_cursor(grid_top + 2, grid_left);
    print_string(frame_line(200, 205, 2, 188));

    // Also refreshes the info line. It leaves colour 14 or 8 set, and erase_cursor prints in that
    // colour.
    locate_cursor(21, 9);
    print_using_integer("##", game_state.stage);
    const StageRecord& record = stage_records[game_state.stage];
    if (record.cleared != 0) {
      set_text_color(14);
      locate_cursor(21, 21);
      print_string("Yes");
      locate_cursor(21, 34);
      print_using_integer("#####", record.best_moves);
    } else {
      set_text_color(8);
      locate_cursor(21, 21);
      print_string(" No");
      locate_cursor(21, 34);
      print_string("-----");
    }
  };

  // Prints in the colours the last draw_cursor left.
  auto erase_cursor = [&] {
    grid_index = static_cast<std::int16_t>(game_state.stage - 1);
    place_grid_cell();
    locate_cursor(grid_top, grid_left);
    print_string("    ");
    locate_cursor(grid_top + 1, grid_left);
    print_string(" ");
    locate_cursor(grid_top + 1, grid_left + 3);
    print_string(" ");
    locate_cursor(grid_top + 2, grid_left);
    print_string("    ");
  };

  auto move_cursor = [&] {
    erase_cursor();
    std::int16_t& stage = game_state.stage;
    stage = static_cast<std::int16_t>(stage + cursor_step);
    // Up and down are steps of 10. Wrapping them by 59 rather than 60 moves to the next or
    // previous column: 55+10 gives 65 and then 6, while 5-10 gives -5 and then 54.
    if (cursor_step > 9 || cursor_step < -9) {
      // Past the corners the cursor jumps to the other end: 60+10 is 70, giving stage 1, and 1-10
      // is -9, giving stage 60.
      if (stage > 69) {
        stage = 1;
      } else if (stage > 60) {
        stage = static_cast<std::int16_t>(stage - 59);
      } else if (stage < -8) {
        stage = 60;
      } else if (stage < 1) {
        stage = static_cast<std::int16_t>(stage + 59);
      }
    } else {
      // Left and right wrap across the whole list, so 60+1 becomes 1 and 1-1 becomes 60.
      if (stage > 60) {
        stage = static_cast<std::int16_t>(stage - 60);
      } else if (stage < 1) {
        stage = static_cast<std::int16_t>(stage + 60);
      }
    }
    draw_cursor();
  };

  for (;;) {
    // select_start: the whole screen.
    set_text_color(7, 0);
    clear_screen();
    locate_cursor(21, 3);
    print_string("Stage ..   Comp.: ...   Moves: #####", true);
    set_text_color(13);
    locate_cursor(23, 5);
    print_string("Home Page");
    set_text_color(11);
    locate_cursor(23, 16);
    print_string(home_page_address);
    set_text_color(0, 7);
    locate_cursor(25, 1);
    print_string(" Arrow: Move / Ent.: Select / ESC: Quit ");
    set_text_color(11, 0);
    locate_cursor(2, 2);
    print_string("Delvo Haulmere", true);
    set_text_color(15);
    locate_cursor(2, 28);
    print_string("Stage Select", true);
    for (grid_index = 0; grid_index <= 59; ++grid_index) {
      place_grid_cell();
      // Records are indexed by stage number, which is one more than the grid index.
      set_text_color(stage_records[grid_index + 1].cleared != 0 ? 14 : 7);
      locate_cursor(grid_top + 1, grid_left + 1);
      print_using_integer("##", grid_index + 1);
    }
    set_text_color(15);
    draw_cursor();

    // The key loop.
    bool rebuild = false;
    while (!rebuild) {
      if (take_exit_request() != 0) return;
      const std::int32_t key = take_key_event();
      if (key == rt::key_up) {
        cursor_step = -10;
        move_cursor();
      } else if (key == rt::key_down) {
        cursor_step = 10;
        move_cursor();
      } else if (key == rt::key_left) {
        cursor_step = -1;
        move_cursor();
      } else if (key == rt::key_right) {
        cursor_step = 1;
        move_cursor();
      } else if (key == rt::key_enter) {
        play_stage(game_state);
        // The play screen replaced this one, so the outer loop draws it again before reading more
        // keys.
        rebuild = true;
        continue;
      } else if (key == rt::key_escape) {
        return;
      }
      if (quit_requested != 0) return;
    }
  }
}
