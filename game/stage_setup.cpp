/*
 * Copies the current stage from the stage set into the board, counting boxes and those already on
 * goals. It then records the player's start and draws the play screen.
 */
#include "game/game.h"

void setup_stage(GameState& state) {
  state.moves = 0;
  state.box_count = 0;
  state.boxes_on_goals = 0;

  for (std::int16_t row = 0; row <= 21; ++row) {
    for (std::int16_t column = 0; column <= 29; ++column) {
      const std::int16_t v = stage_set.get(state.stage, row, column);
      switch (v) {
        case tile_box:
          board.set(row, column, tile_box);
          ++state.box_count;
          break;
        case tile_box_on_goal:
          board.set(row, column, tile_box_on_goal);
          ++state.box_count;
          ++state.boxes_on_goals;
          break;
        case tile_player:
          // The player's cell is stored as floor so the board never holds the player; the position
          // lives in state only.
          board.set(row, column, tile_floor);
          state.player_x = static_cast<std::int8_t>(column);
          state.player_y = static_cast<std::int8_t>(row);
          break;
        default:
          board.set(row, column, v);
          break;
      }
    }
  }

  draw_play_screen(state);
}
