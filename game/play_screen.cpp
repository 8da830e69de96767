#include "game/game.h"
#include "platform/runtime.h"
void draw_play_screen(GameState&) {}
