/*
 * Loads the records, runs the stage select, then saves changed records and exits with code 0.
 */
#include "game/game.h"
#include "platform/runtime.h"

void run_game() {
  set_window_title("Delvo Haulmere");
  load_records();
  init_game();
  stage_select();
  clear_screen();
  if (records_changed != 0) save_records();
  stop_program_thread(0);
}
