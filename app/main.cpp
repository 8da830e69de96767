// The executable: the game in its window.
#include "game/game.h"
#include "platform/window/window_app.h"

int main(int argc, char** argv) { return win::run_window_app(argc, argv, run_game, builtin_data_text); }
